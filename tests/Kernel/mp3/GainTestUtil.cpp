/*
 * Helpers for the gain tests: bit access into MPEG audio frames, a model of where each granule's
 * global_gain lies in Layer III side information, the file bytes a gain in steps should produce,
 * and measurements taken through mpg123 or ffmpeg. ExpectedAfterSteps walks the offsets FrameTable
 * gives, finds the gain fields with LayoutOf and rewrites them with GetBits and SetBits. The other
 * helpers run an external tool and read its 16-bit PCM or text output.
 */
#include "tests/Kernel/mp3/GainTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Kernel/mp3/MP3Info.h"
#include "platform/TextUtils.h"
#include "tests/support/TestSupport.h"

namespace gaintest {

// Bits are read most significant first, counting from the top bit of bytes[0]; e.g. bit 9 with
// count 3 takes bits 6, 5 and 4 of bytes[1].
unsigned GetBits(const unsigned char* bytes, long bit, int count) {
  unsigned v = 0;
  for (int k = 0; k < count; ++k, ++bit) v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

// Only the count bits starting at `bit` change; the others in the touched bytes keep their values.
void SetBits(unsigned char* bytes, long bit, int count, unsigned value) {
  for (int k = count - 1; k >= 0; --k, ++bit) {
    unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    if ((value >> k) & 1u)
      bytes[bit / 8] |= mask;
    else
      bytes[bit / 8] &= static_cast<unsigned char>(~mask);
  }
}

FrameLayout LayoutOf(const unsigned char* h) {
  FrameLayout l;
  const unsigned version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  // Usable needs the sync bits, a version code other than the reserved 1, layer code 1 (Layer
  // III), a bit-rate index other than 15 and a sample-rate index other than 3.
  l.Usable = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && version != 1 && layer == 1 && (h[2] >> 4) != 15 &&
             ((h[2] >> 2) & 3) != 3;
  const bool mpeg1 = version == 3;
  const int channels = (h[3] >> 6) == 3 ? 1 : 2;
  // A protection bit of 0 puts a 16-bit CRC after the 4-byte header.
  l.Crc = (h[1] & 1) == 0;
  // ISO/IEC 11172-3 2.4.1.7 and ISO/IEC 13818-3 2.4.1.7, Layer III side information.
  const int mainDataBegin = mpeg1 ? 9 : 8;
  const int privateBits = mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2);
  const int scfsi = mpeg1 ? 4 * channels : 0;
  const int granules = mpeg1 ? 2 : 1;
  // part2_3_length, big_values, global_gain, scalefac_compress,
  // window_switching_flag, the 22 bits of either branch, then preflag (MPEG-1
  // only), scalefac_scale, count1table_select.
  const int blockBits = 12 + 9 + 8 + (mpeg1 ? 4 : 9) + 1 + 22 + (mpeg1 ? 3 : 2);
  // global_gain starts 21 bits into each block, after part2_3_length (12) and big_values (9); e.g.
  // MPEG-1 stereo with CRC: 32+16+9+3+8 = 68, so the gains sit at bits 89, 148, 207 and 266.
  long bit = 32 + (l.Crc ? 16 : 0) + mainDataBegin + privateBits + scfsi;
  for (int g = 0; g < granules; ++g)
    for (int c = 0; c < channels; ++c, bit += blockBits) l.GainBits.push_back(bit + 21);
  const int sideInfoBits = mainDataBegin + privateBits + scfsi + granules * channels * blockBits;
  // Side information is rounded up to whole bytes: MPEG-1 stereo has 9+3+8+4*59 = 256 bits, 32
  // bytes, so 38 bytes with header and CRC.
  l.CoveredBytes = 4 + (l.Crc ? 2 : 0) + (sideInfoBits + 7) / 8;
  return l;
}

Bytes ExpectedAfterSteps(const Bytes& original, const std::vector<int>& offsets, int steps, const Bytes& result) {
  return ExpectedAfterSteps(
      original, offsets, [steps](int) { return steps; }, result);
}

Bytes ExpectedAfterSteps(const Bytes& original, const std::vector<int>& offsets,
                         const std::function<int(int frame)>& stepsOf, const Bytes& result) {
  Bytes out = original;
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    const long off = offsets[i], length = offsets[i + 1] - offsets[i];
    // Frames too short to hold their header or side information are left as they were.
    if (length < 4) continue;
    FrameLayout l = LayoutOf(&out[static_cast<size_t>(off)]);
    if (!l.Usable || length < l.CoveredBytes) continue;
    unsigned char* f = &out[static_cast<size_t>(off)];
    const int steps = stepsOf(static_cast<int>(i));
    for (long bit : l.GainBits) {
      int g = static_cast<int>(GetBits(f, bit, 8));
      // A gain of 0 stays 0; the others are clamped to 0..255.
      if (g != 0) g = std::clamp(g + steps, 0, 255);
      SetBits(f, bit, 8, static_cast<unsigned>(g));
    }
    // The CRC is taken from the result, so the comparison checks every other byte; CrcMismatches
    // checks the CRC itself.
    if (l.Crc && result.size() >= static_cast<size_t>(off + 6)) {
      f[4] = result[static_cast<size_t>(off + 4)];
      f[5] = result[static_cast<size_t>(off + 5)];
    }
  }
  return out;
}

std::vector<int> FrameTable(const std::string& path) {
  CMP3Info info;
  info.Open(UTF82WSTR(path), 0, true, nullptr);
  return info.m_FrameOffsets;
}

double DecodedRms(const std::string& tool, const std::string& path) {
  const std::string q = testsupport::ShellQuote(path);
  const std::string command = tool == "mpg123" ? "mpg123 -q -m -s " + q + " 2>/dev/null"
                                               : "ffmpeg -v quiet -nostdin -i " + q + " -ac 1 -f s16le - 2>/dev/null";
  std::string pcm;
  // -1 marks a failed command.
  if (testsupport::RunCommand(command, &pcm) != 0) return -1.0;
  return testsupport::S16Rms(pcm);
}

double MiddlePeakDb(const std::string& path, const std::string& mono) {
  std::string pcm;
  if (testsupport::RunCommand("ffmpeg -v quiet -nostdin -i " + testsupport::ShellQuote(path) + " -af " +
                                  testsupport::ShellQuote(mono) + " -f s16le - 2>/dev/null",
                              &pcm) != 0 ||
      pcm.size() < 8)
    return 1.0;
  const size_t n = pcm.size() / 2;
  int peak = 0;
  // Only the middle half of the samples counts.
  for (size_t i = n / 4; i < 3 * n / 4; ++i) {
    int16_t s;
    std::memcpy(&s, pcm.data() + 2 * i, 2);
    peak = std::max(peak, std::abs(int(s)));
  }
  return peak == 0 ? -200.0 : 20.0 * std::log10(peak / 32768.0);
}

int CrcMismatches(const std::string& path) {
  std::string out;
  // The exit status is ignored; the diagnostics on stderr are what gets counted.
  testsupport::RunCommand(
      "ffmpeg -hide_banner -nostdin -err_detect crccheck -i " + testsupport::ShellQuote(path) + " -f null - 2>&1",
      &out);
  int count = 0;
  for (size_t at = out.find("CRC mismatch"); at != std::string::npos; at = out.find("CRC mismatch", at + 1)) ++count;
  return count;
}

}  // namespace gaintest
