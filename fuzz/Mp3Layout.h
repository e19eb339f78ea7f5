// What the MP3 targets need to know of a Layer III frame header, written
// from ISO/IEC 11172-3 and 13818-3 independently of the scanner, so that
// the checks do not repeat the code they check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

struct Layer3Header {
  bool usable = false;  // sync, a version, Layer III, a bit rate and rate that exist
  bool mpeg1 = false;
  bool mono = false;
  bool crc = false;
  int length = 0;  // whole frame in bytes; 0 for free format
};

// `streamVersion` (the version bits of a stream's first frame), when given,
// measures the frame's length: a stream's frames are all measured by its
// first frame's version, whatever version bits a later header carries.
inline Layer3Header ParseLayer3Header(const uint8_t* h, size_t available, int streamVersion = -1) {
  Layer3Header r;
  if (available < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return r;
  const int ownVersion = (h[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  const int layer = (h[1] >> 1) & 3;       // 1 Layer III
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  if (ownVersion == 1 || layer != 1 || bitrateIndex == 15 || rateIndex == 3) return r;
  const int version = streamVersion == 0 || streamVersion == 2 || streamVersion == 3 ? streamVersion : ownVersion;
  static const int kMpeg1Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kMpeg2Kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRates[3] = {44100, 48000, 32000};
  r.usable = true;
  r.mpeg1 = ownVersion == 3;
  r.mono = (h[3] & 0xC0) == 0xC0;
  r.crc = (h[1] & 1) == 0;
  const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = (version == 3 ? kMpeg1Kbps : kMpeg2Kbps)[bitrateIndex];
  const int padding = (h[2] >> 1) & 1;
  if (kbps > 0) r.length = (version == 3 ? 144000 : 72000) * kbps / rate + padding;
  return r;
}

// Calls `mark(byte, bitMask)` for every bit a gain change may touch in the
// frame at `frame` of `length` bytes: the global_gain fields of the side
// information and the CRC word. Nothing for a frame too short to hold them.
template <typename Mark>
void ForEachGainBit(const uint8_t* frame, size_t length, Mark mark) {
  const Layer3Header h = ParseLayer3Header(frame, length);
  if (!h.usable) return;
  // Side information: bits before the first granule's channel blocks, each
  // block's size, and where global_gain lies in it.
  const int channels = h.mono ? 1 : 2;
  const int headBits = h.mpeg1 ? (h.mono ? 18 : 20) : (h.mono ? 9 : 10);
  const int blockBits = h.mpeg1 ? 59 : 63;
  const int blocks = (h.mpeg1 ? 2 : 1) * channels;
  const int sideBytes = (headBits + blocks * blockBits + 7) / 8;
  const size_t start = h.crc ? 6 : 4;
  if (length < start + static_cast<size_t>(sideBytes)) return;
  for (int block = 0; block < blocks; ++block) {
    const int first = headBits + block * blockBits + 21;  // after part2_3_length and big_values
    for (int bit = first; bit < first + 8; ++bit) mark(start + bit / 8, static_cast<uint8_t>(0x80 >> (bit % 8)));
  }
  if (h.crc) {
    mark(4, 0xFF);
    mark(5, 0xFF);
  }
}

}  // namespace fuzz
