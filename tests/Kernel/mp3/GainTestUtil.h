// What the MP3 gain tests know of Layer III frames on their own: where the
// global gains lie by the field widths of the standard's side information,
// bit access, and levels measured by an independent decoder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gaintest {

using Bytes = std::vector<unsigned char>;

unsigned GetBits(const unsigned char* bytes, long bit, int count);
void SetBits(unsigned char* bytes, long bit, int count, unsigned value);

// The frame's layout read from its header.
struct FrameLayout {
  bool Usable = false;  // a Layer III header a decoder accepts
  bool Crc = false;
  int CoveredBytes = 0;        // header, CRC word when present, side information
  std::vector<long> GainBits;  // bit positions of the global gains, from the frame's first bit
};
FrameLayout LayoutOf(const unsigned char* header);

// The file as it must be after every frame of `offsets` but the last had
// its global gains moved by `steps` (0 stays 0, limits 0 and 255). CRC words
// of changed frames are taken from `result`, which owns them.
Bytes ExpectedAfterSteps(const Bytes& original, const std::vector<int>& offsets, int steps, const Bytes& result);
// The same with the steps of each frame.
Bytes ExpectedAfterSteps(const Bytes& original, const std::vector<int>& offsets,
                         const std::function<int(int frame)>& steps, const Bytes& result);

// The frame table that the project's scanner makes of a file.
std::vector<int> FrameTable(const std::string& path);

// Root mean square of the samples that `tool` ("ffmpeg" or "mpg123")
// decodes from the file, as 16-bit mono; negative when it decodes nothing.
double DecodedRms(const std::string& tool, const std::string& path);
// The peak level in dBFS of the middle half of what ffmpeg decodes, as
// 16-bit mono made by the filter `mono` ("pan=mono|c0=c0" for the left
// channel): for a steady tone its level, whatever the encoder did at the
// edges. Positive when nothing decodes.
double MiddlePeakDb(const std::string& path, const std::string& mono);
// ffmpeg's CRC check of every protected frame: the mismatches it reports.
int CrcMismatches(const std::string& path);

}  // namespace gaintest
