// RIFF/WAVE files built byte by byte for the WAV tests, and what ffmpeg
// decodes from a file, as an independent reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<unsigned char>;

struct Format {
  uint16_t Tag = 1;
  uint16_t Channels = 2;
  uint32_t Rate = 44100;
  uint16_t Bits = 16;
  // 0: the byte rate and block align that the fields above give.
  uint32_t ByteRate = 0;
  uint16_t BlockAlign = 0;
};

void PutLe(Bytes& to, uint32_t value, int bytes);
// RIFF, a 16-byte fmt chunk, the `before` bytes (whole chunks), the data
// chunk (declaring `declared` bytes, its own size when negative), `after`.
Bytes MakeWav(const Format& format, const Bytes& data, const Bytes& before = {}, const Bytes& after = {},
              int64_t declared = -1);
// A chunk with its padding byte.
Bytes Chunk(const std::string& id, const Bytes& body);

// The raw samples ffmpeg decodes from a file in `format` (u8, s16le,
// s32le, f32le), every channel interleaved; empty when it fails.
Bytes Decode(const std::string& path, const std::string& format);

// Where the samples of a RIFF/WAVE file lie, read independently of the
// controller: [Begin, End) of the data chunk, cut at the end of the file.
struct DataSpan {
  int64_t Begin = -1, End = -1;
};
DataSpan FindData(const Bytes& file);

}  // namespace wavtest
