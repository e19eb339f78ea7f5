#include "tests/support/Mp4TestUtil.h"

#include <sstream>

#include "tests/support/TestSupport.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace mp4test {

std::vector<ProbedPacket> ProbePackets(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos -of default=nw=1 " +
                 ShellQuote(path),
             &out);
  std::vector<ProbedPacket> packets;
  std::istringstream lines(out);
  std::string line;
  ProbedPacket p;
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
  RunCommand("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 " + ShellQuote(path),
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace mp4test
