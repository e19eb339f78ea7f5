// What ffprobe says about an MP4 file, for comparing with the MP4 layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4test {

struct ProbedPacket {
  uint64_t pos = 0;
  uint32_t size = 0;
};

// The packets of the first audio stream as ffprobe lists them.
std::vector<ProbedPacket> ProbePackets(const std::string& path);

// The first audio stream decoded by ffmpeg to 16-bit PCM, its own rate and
// channels, interleaved.
std::vector<uint8_t> DecodeWithFfmpeg(const std::string& path);

// The same as float samples mixed to mono ((sum of channels) / channels).
std::vector<float> DecodeMonoWithFfmpeg(const std::string& path, int channels);

// The value of one format tag as ffprobe reads it; empty when absent.
std::string ProbeTag(const std::string& path, const std::string& tag);

// `file` (an MP4 file whose movie box follows its media data) with `depth`
// 'edts' boxes nested one in the other at the start of its first track;
// empty when the file is not of that form.
std::vector<uint8_t> WithNestedEdits(const std::vector<uint8_t>& file, int depth);

}  // namespace mp4test
