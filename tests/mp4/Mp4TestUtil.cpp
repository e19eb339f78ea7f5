/*
 * Runs the ffprobe and ffmpeg command-line tools through RunCommand and turns their text output
 * into values tests can compare: packet sizes and positions of the first audio stream, that stream
 * decoded to raw signed 16-bit little-endian PCM, and the value of one format tag. Paths are
 * shell-quoted before they go into each command line.
 */
#include "tests/mp4/Mp4TestUtil.h"

#include <sstream>

#include "tests/support/TestSupport.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace mp4test {

// With default=nw=1 each packet prints key=value lines. A packet is stored when its "pos=" line
// arrives, carrying the last "size=" value read before it.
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
    // rfind with start 0 only matches at the beginning, so this works as a prefix test.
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
  // -nostdin stops ffmpeg from reading the terminal, and -y lets it overwrite the file it writes.
  // Only the first audio stream is decoded.
  RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(path) + " -map 0:a:0 -f s16le " + ShellQuote(pcm));
  return testsupport::ReadBytes(pcm);
}

std::string ProbeTag(const std::string& path, const std::string& tag) {
  std::string out;
  // nk=1 prints the value without its key. Trailing line ends are stripped below, so the result
  // compares as plain text.
  RunCommand("ffprobe -v error -show_entries format_tags=" + tag + " -of default=nw=1:nk=1 " + ShellQuote(path),
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace mp4test
