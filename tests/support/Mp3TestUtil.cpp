/*
 * Builds MP3 streams byte by byte and reads what two outside decoders find in a file. HeaderWord
 * packs HeaderFields into the four header bytes, and FieldsOf unpacks bytes 1 to 3 back into
 * fields. FrameSize gives the length a header implies; Frame pads a header with zeros to that
 * length, and Frames repeats it. Id3v2Tag and ApeTagWithoutHeader build tags that Append and Put
 * place around frames. ProbePackets runs ffprobe through the shell and Mpg123Frames decodes with
 * libmpg123, so a test can compare their frame offsets with its own.
 */
#include "tests/support/Mp3TestUtil.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>

#include <mpg123.h>

#include "tests/support/TestSupport.h"

namespace mp3test {

// The top eleven bits are always set. Each field is masked to its width first, so an out-of-range
// value cannot spill into its neighbour. Crc true writes 0 in bit 16.
uint32_t HeaderWord(const HeaderFields& s) {
  return 0xFFE00000u | (uint32_t(s.VersionBits & 3) << 19) | (uint32_t(s.LayerBits & 3) << 17) |
         (uint32_t(s.Crc ? 0 : 1) << 16) | (uint32_t(s.BitRateIndex & 15) << 12) |
         (uint32_t(s.SampleRateIndex & 3) << 10) | (uint32_t(s.Padding & 1) << 9) | (uint32_t(s.ChannelMode & 3) << 6) |
         (uint32_t(s.Copyright) << 3) | (uint32_t(s.Original) << 2) | uint32_t(s.Emphasis & 3);
}

// Byte 0 is not read. Crc comes back true when its bit is clear, the inverse of HeaderWord.
HeaderFields FieldsOf(const unsigned char* h) {
  HeaderFields f;
  f.VersionBits = (h[1] >> 3) & 3;
  f.LayerBits = (h[1] >> 1) & 3;
  f.Crc = (h[1] & 1) == 0;
  f.BitRateIndex = h[2] >> 4;
  f.SampleRateIndex = (h[2] >> 2) & 3;
  f.Padding = (h[2] >> 1) & 1;
  f.ChannelMode = h[3] >> 6;
  f.Copyright = (h[3] >> 3) & 1;
  f.Original = (h[3] >> 2) & 1;
  f.Emphasis = h[3] & 3;
  return f;
}

// With the defaults, MPEG-1 at 128 kbit/s and 44100 Hz gives 144000 * 128 / 44100 = 417 by integer
// division, plus the padding byte. A bit-rate index of 0 or 15, version bits 1 or a sample-rate
// index of 3 all give 0. LayerBits is not read.
int FrameSize(const HeaderFields& s) {
  static const int kbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
  static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
  static const int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  bool mpeg1 = s.VersionBits == 3;
  int kbps = (mpeg1 ? kbps1 : kbps2)[s.BitRateIndex];
  int rate = s.SampleRateIndex < 3 ? rates[s.VersionBits][s.SampleRateIndex] : 0;
  if (kbps <= 0 || rate == 0) return 0;
  return (mpeg1 ? 144000 : 72000) * kbps / rate + s.Padding;
}

Bytes Frame(const HeaderFields& spec, int size) {
  if (size == 0) size = FrameSize(spec);
  // A header that FrameSize rejects gives 0 here, and this floor still leaves room for the four
  // header bytes.
  if (size < 4) size = 4;
  Bytes b(static_cast<size_t>(size), 0);
  uint32_t h = HeaderWord(spec);
  b[0] = static_cast<unsigned char>(h >> 24);
  b[1] = static_cast<unsigned char>(h >> 16);
  b[2] = static_cast<unsigned char>(h >> 8);
  b[3] = static_cast<unsigned char>(h);
  return b;
}

Bytes Frames(const HeaderFields& spec, int count) {
  Bytes out;
  // Every frame is a copy of the same bytes, so all `count` frames share one size.
  Bytes one = Frame(spec);
  for (int i = 0; i < count; ++i) Append(out, one);
  return out;
}

Bytes Id3v2Tag(int bodySize, int declaredSize) {
  if (declaredSize < 0) declaredSize = bodySize;
  // Sized once, then filled: growing a braced list trips a false array-bounds
  // warning in GCC 12's optimiser.
  Bytes b(10 + static_cast<size_t>(bodySize), 0);
  // An ID3v2.3 header with no flags. Each of the last four bytes keeps seven bits of declaredSize,
  // so 200 becomes 0, 0, 1, 72.
  const unsigned char header[10] = {'I',
                                    'D',
                                    '3',
                                    3,
                                    0,
                                    0,
                                    static_cast<unsigned char>((declaredSize >> 21) & 0x7F),
                                    static_cast<unsigned char>((declaredSize >> 14) & 0x7F),
                                    static_cast<unsigned char>((declaredSize >> 7) & 0x7F),
                                    static_cast<unsigned char>(declaredSize & 0x7F)};
  std::copy(std::begin(header), std::end(header), b.begin());
  return b;
}

Bytes ApeTagWithoutHeader(int sizeChange) {
  const std::string item = "Title";
  // The item is a four-byte little-endian value length of 5 and four flag bytes, then the key, a
  // terminating zero and the value, here the same word.
  Bytes tag = {static_cast<unsigned char>(item.size()), 0, 0, 0, 0, 0, 0, 0};
  tag.insert(tag.end(), item.begin(), item.end());
  tag.push_back(0);
  tag.insert(tag.end(), item.begin(), item.end());
  // The item takes 8 + 5 + 1 + 5 = 19 bytes and the footer 32, so an unchanged size is 51.
  const int size = static_cast<int>(tag.size()) + 32 + sizeChange;  // the items and the footer
  const std::string mark = "APETAGEX";
  tag.insert(tag.end(), mark.begin(), mark.end());
  // Only the low byte of `size` and of the item count are written. The 15 zero bytes after them
  // finish the count, the flags and the reserved space, so the footer is 8 + 9 + 15 = 32 bytes.
  Append(tag, {0xE8, 0x03, 0, 0, static_cast<unsigned char>(size), 0, 0, 0, 1});  // version 1000, one item
  tag.resize(tag.size() + 15, 0);                                                 // flags, reserved
  return tag;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

void Put(Bytes& to, size_t offset, const Bytes& what) {
  // When `what` runs past the end, `to` is first grown with zeros, so a write beyond the end also
  // zero-fills the gap.
  if (to.size() < offset + what.size()) to.resize(offset + what.size(), 0);
  std::copy(what.begin(), what.end(), to.begin() + static_cast<long>(offset));
}

bool ProbePackets(const std::string& path, std::vector<long>* positions, double* durationMs) {
  std::string out;
  int rc = testsupport::RunCommand(
      "ffprobe -v quiet -f mp3 -select_streams a:0 -show_entries packet=pos,duration_time"
      " -of csv=p=0 " +
          testsupport::ShellQuote(path),
      &out);
  // On a non-zero exit, `positions` and `durationMs` are left as they were.
  if (rc != 0) return false;
  std::istringstream lines(out);
  std::string line;
  double sum = 0;
  positions->clear();
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // The first field of each line is read as a duration in seconds and the second as a byte
    // offset; lines without a comma are skipped.
    sum += std::stod(line.substr(0, comma)) * 1000.0;
    positions->push_back(std::stol(line.substr(comma + 1)));
  }
  *durationMs = sum;
  return true;
}

bool Mpg123Frames(const std::string& path, std::vector<long>* positions) {
  positions->clear();
  // The library is initialised on every call. The handle is released by mpg123_delete on every
  // return path.
  if (mpg123_init() != MPG123_OK) return false;
  std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> handle(mpg123_new(nullptr, nullptr), mpg123_delete);
  if (!handle) return false;
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK) return false;
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    // mpg123_framepos gives the byte offset of the frame last parsed, and it is recorded only for
    // frames that produced samples.
    const int r = mpg123_decode_frame(handle.get(), &frame, &audio, &bytes);
    // A decoding error ends the walk, but the call still returns true with the frames found so
    // far.
    if (r == MPG123_DONE || r == MPG123_ERR) break;
    // A new format comes with the first frame, before its samples.
    if (r == MPG123_OK && bytes > 0) positions->push_back(static_cast<long>(mpg123_framepos(handle.get())));
  }
  mpg123_close(handle.get());
  return true;
}

}  // namespace mp3test
