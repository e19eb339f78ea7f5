/*
 * Asks ffprobe and ffmpeg, through the shell, what they make of an MP4 file, and builds one
 * malformed variant of a file. The probing and decoding calls ignore the tools' exit status, so a
 * run that produces nothing gives an empty result. WithNestedEdits walks the box tree with
 * FindBox, which reads big-endian sizes through Get32, and patches sizes with Set32.
 */
#include "tests/support/Mp4TestUtil.h"

#include <cstring>
#include <sstream>

#include "tests/support/TestSupport.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace mp4test {

std::vector<ProbedPacket> ProbePackets(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos -of default=nw=1 " + ShellQuote(path),
             &out);
  std::vector<ProbedPacket> packets;
  std::istringstream lines(out);
  std::string line;
  ProbedPacket p;
  // A packet is stored when its pos line arrives, carrying the last size seen, so each block must
  // print its size line before its pos line.
  while (std::getline(lines, line)) {
    if (line.rfind("size=", 0) == 0) p.size = static_cast<uint32_t>(std::stoul(line.substr(5)));
    if (line.rfind("pos=", 0) == 0) {
      p.pos = std::stoull(line.substr(4));
      packets.push_back(p);
    }
  }
  return packets;
}

std::vector<uint8_t> DecodeWithFfmpeg(const std::string& path) {
  testsupport::ScratchDir dir;
  std::string pcm = dir.File("out.pcm");
  RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -map 0:a:0 -f s16le " + ShellQuote(pcm));
  return testsupport::ReadBytes(pcm);
}

std::vector<float> DecodeMonoWithFfmpeg(const std::string& path, int channels) {
  testsupport::ScratchDir dir;
  std::string pcm = dir.File("out.f32");
  RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -map 0:a:0 -f f32le " + ShellQuote(pcm));
  std::vector<uint8_t> bytes = testsupport::ReadBytes(pcm);
  // A trailing partial frame is dropped: 20 bytes of stereo floats give 20 / 4 / 2 = 2 frames.
  size_t frames = bytes.size() / sizeof(float) / static_cast<size_t>(channels);
  std::vector<float> mono(frames);
  const auto* x = reinterpret_cast<const float*>(bytes.data());
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += x[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    mono[f] = sum / static_cast<float>(channels);
  }
  return mono;
}

std::string ProbeTag(const std::string& path, const std::string& tag) {
  std::string out;
  // Values come one per line with no key, and the trailing line break is trimmed below.
  RunCommand("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 " + ShellQuote(path), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The offset of the first box of `type` in [from, to), or `to`.
size_t FindBox(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type) {
  // Walks siblings only and never descends into children. A size under 8, as in boxes whose size
  // field is 0 or 1, or a size that runs past `to`, ends the search as not found.
  while (from + 8 <= to) {
    const uint32_t size = Get32(b, from);
    if (size < 8 || from + size > to) return to;
    if (std::memcmp(&b[from + 4], type, 4) == 0) return from;
    from += size;
  }
  return to;
}

}  // namespace

std::vector<uint8_t> WithNestedEdits(const std::vector<uint8_t>& file, int depth) {
  const size_t moov = FindBox(file, 0, file.size(), "moov");
  // The bytes are inserted inside the movie box and shift everything after it. With no media data
  // after the movie box, the sample offsets still point at the right bytes.
  if (moov == file.size() || FindBox(file, moov, file.size(), "mdat") != file.size()) return {};
  const size_t trak = FindBox(file, moov + 8, moov + Get32(file, moov), "trak");
  if (trak == moov + Get32(file, moov)) return {};
  // Each box encloses the ones after it: a depth of 3 gives sizes 24, 16 and 8, and the innermost
  // box is empty.
  std::vector<uint8_t> nested(static_cast<size_t>(depth) * 8);
  for (int level = 0; level < depth; ++level) {
    Set32(nested, static_cast<size_t>(level) * 8, static_cast<uint32_t>((depth - level) * 8));
    std::memcpy(&nested[static_cast<size_t>(level) * 8 + 4], "edts", 4);
  }
  std::vector<uint8_t> out = file;
  // The boxes go right after the track box's 8-byte header, and then the track and movie sizes
  // both grow by depth * 8 bytes.
  out.insert(out.begin() + static_cast<long>(trak + 8), nested.begin(), nested.end());
  Set32(out, moov, Get32(out, moov) + static_cast<uint32_t>(nested.size()));
  Set32(out, trak, Get32(out, trak) + static_cast<uint32_t>(nested.size()));
  return out;
}

}  // namespace mp4test
