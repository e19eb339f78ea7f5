// Building MPEG audio Layer III streams byte by byte for the scanner's and
// decoders' tests, and reading what independent tools say about a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp3test {

using Bytes = std::vector<unsigned char>;

struct HeaderFields {
  int VersionBits = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  int LayerBits = 1;    // 1 Layer III, 2 Layer II, 3 Layer I
  bool Crc = false;
  int BitRateIndex = 9;     // 128 kbit/s for MPEG-1
  int SampleRateIndex = 0;  // 44100 Hz for MPEG-1
  int Padding = 0;
  int ChannelMode = 0;
  bool Copyright = false;
  bool Original = false;
  int Emphasis = 0;
};

uint32_t HeaderWord(const HeaderFields& spec);
// The fields of the four header bytes at `h`.
HeaderFields FieldsOf(const unsigned char* h);
// Frame size of a usable header by the usual formula, versions as they stand.
int FrameSize(const HeaderFields& spec);
// A frame: the header, then zeros (silent side information) up to `size`,
// FrameSize(spec) when `size` is 0.
Bytes Frame(const HeaderFields& spec, int size = 0);
// `count` frames of `spec` one after another.
Bytes Frames(const HeaderFields& spec, int count);
// An ID3v2 tag with a body of `bodySize` bytes (zeros) and the size bytes
// that say `declaredSize` (`bodySize` when negative).
Bytes Id3v2Tag(int bodySize, int declaredSize = -1);

// An APE v1 tag, which has no header: one item, then its footer, whose
// size field is moved by `sizeChange`.
Bytes ApeTagWithoutHeader(int sizeChange = 0);

void Append(Bytes& to, const Bytes& more);
void Put(Bytes& to, size_t offset, const Bytes& what);

// Packet positions and the sum of the packet durations (ms) that ffprobe
// reads from a file; false when ffprobe cannot read it as audio.
bool ProbePackets(const std::string& path, std::vector<long>* positions, double* durationMs);
// Header offsets of the frames that libmpg123 decodes from a file, read
// whole; false when it cannot open the file.
bool Mpg123Frames(const std::string& path, std::vector<long>* positions);

}  // namespace mp3test
