/*
 * Builds RIFF/WAVE files byte by byte in little-endian order, gets an independent decoding of a
 * file from the ffmpeg command, and walks a file's chunks to find where its samples lie.
 */
#include "tests/support/WavTestUtil.h"

#include <algorithm>
#include <cstring>

#include "tests/support/TestSupport.h"

namespace wavtest {

// Least significant byte first: 0x1234 with 2 bytes appends 0x34, 0x12.
void PutLe(Bytes& to, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

Bytes Chunk(const std::string& id, const Bytes& body) {
  Bytes c(id.begin(), id.end());
  PutLe(c, static_cast<uint32_t>(body.size()), 4);
  c.insert(c.end(), body.begin(), body.end());
  // An odd body gets a pad byte, which its declared size leaves out.
  if (body.size() % 2) c.push_back(0);
  return c;
}

Bytes MakeWav(const Format& f, const Bytes& data, const Bytes& before, const Bytes& after, int64_t declared) {
  // Zero fields are derived: 2 channels of 16 bits give align 4 and byte rate 44100 * 4 = 176400.
  const uint16_t align = f.BlockAlign ? f.BlockAlign : static_cast<uint16_t>(f.Channels * f.Bits / 8);
  const uint32_t byteRate = f.ByteRate ? f.ByteRate : f.Rate * align;
  Bytes w = {'R', 'I', 'F', 'F'};
  // Placeholder, patched once the total length is known.
  PutLe(w, 0, 4);
  for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<unsigned char>(c));
  PutLe(w, 16, 4);
  PutLe(w, f.Tag, 2);
  PutLe(w, f.Channels, 2);
  PutLe(w, f.Rate, 4);
  PutLe(w, byteRate, 4);
  PutLe(w, align, 2);
  PutLe(w, f.Bits, 2);
  w.insert(w.end(), before.begin(), before.end());
  for (char c : std::string("data")) w.push_back(static_cast<unsigned char>(c));
  // A non-negative `declared` may differ from the data's real size.
  PutLe(w, static_cast<uint32_t>(declared < 0 ? static_cast<int64_t>(data.size()) : declared), 4);
  w.insert(w.end(), data.begin(), data.end());
  w.insert(w.end(), after.begin(), after.end());
  const uint32_t riff = static_cast<uint32_t>(w.size() - 8);
  for (int i = 0; i < 4; ++i) w[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
  return w;
}

Bytes Decode(const std::string& path, const std::string& format) {
  std::string out;
  const std::string codec = format == "u8" ? "pcm_u8" : "pcm_" + format;
  // A nonzero exit status yields empty bytes.
  if (testsupport::RunCommand(
          "ffmpeg -nostdin -v error -i " + testsupport::ShellQuote(path) + " -f " + format + " -c:a " + codec + " -",
          &out) != 0)
    return {};
  return Bytes(out.begin(), out.end());
}

DataSpan FindData(const Bytes& file) {
  DataSpan span;
  // Skips "RIFF", its size and "WAVE".
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const uint32_t size = file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | uint32_t{file[pos + 7]} << 24;
    if (std::memcmp(&file[pos], "data", 4) == 0) {
      span.Begin = static_cast<int64_t>(pos + 8);
      // A declared size running past the file is cut at its end.
      span.End = std::min<int64_t>(span.Begin + size, static_cast<int64_t>(file.size()));
      return span;
    }
    // Header, body, and the pad byte of an odd size.
    pos += 8 + size + (size & 1);
  }
  return span;
}

}  // namespace wavtest
