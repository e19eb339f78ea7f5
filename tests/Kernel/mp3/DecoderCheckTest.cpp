// What independent decoders make of rewritten frames: the level moves by
// 2^(1/4) per step, and protected frames pass ffmpeg's CRC check.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>

#include "Kernel/mp3/MP3Gain.h"
#include "Kernel/mp3/MP3Info.h"
#include "platform/TextUtils.h"
#include "tests/Kernel/mp3/GainTestUtil.h"
#include "tests/support/TestSupport.h"

namespace fs = boost::filesystem;

namespace {

const char* const kFixtures[] = {
    "mpeg1_stereo_crc.mp3",  "mpeg1_mono_plain.mp3",  "mpeg2_stereo_plain.mp3", "mpeg2_mono_crc.mp3",
    "mpeg25_stereo_crc.mp3", "mpeg25_mono_plain.mp3", "vbr_tagged.mp3",
};

// A copy of the fixture with every frame's gains moved by `steps`.
std::string Rewritten(const testsupport::ScratchDir& dir, const std::string& fixture, int steps) {
  const std::string source = testsupport::Fixture("mp3gain/" + fixture);
  const std::string copy = dir.CopyFixture("mp3gain/" + fixture, std::to_string(steps) + "_" + fixture);
  CMP3Info table;
  EXPECT_TRUE(table.Open(UTF82WSTR(source), 0, true, nullptr));
  fs::fstream in(source, std::ios::in | std::ios::binary);
  fs::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
  MP3Gain gain;
  EXPECT_EQ(gain.WalkFrames(
                in, table, out, [steps](int) { return steps; }, nullptr),
            L"");
  out.close();
  return copy;
}

}  // namespace

class Mp3GainLevels : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp3GainLevels, LevelMovesByTheStepsFactor) {
  testsupport::ScratchDir dir;
  {
    const char* fixture = GetParam();
    const std::string original = testsupport::Fixture(std::string("mp3gain/") + fixture);
    const double before[2] = {gaintest::DecodedRms("mpg123", original), gaintest::DecodedRms("ffmpeg", original)};
    for (int steps : {4, 1, -4, -9}) {
      const std::string changed = Rewritten(dir, fixture, steps);
      // ffmpeg starts slowly: it checks one gain per file.
      for (int tool = 0; tool < (steps == -9 ? 2 : 1); ++tool) {
        const char* name = tool == 0 ? "mpg123" : "ffmpeg";
        SCOPED_TRACE(std::string(fixture) + " " + name + " steps " + std::to_string(steps));
        ASSERT_GT(before[tool], 100.0);
        double after = gaintest::DecodedRms(name, changed);
        // The last frame keeps its gain, so the whole-file ratio is a little off.
        EXPECT_NEAR(after / before[tool], std::pow(2.0, steps / 4.0), 0.02 * std::pow(2.0, steps / 4.0));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3GainLevels, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(Mp3GainDecoders, ProtectedFramesPassTheCrcCheck) {
  testsupport::ScratchDir dir;
  for (const char* fixture :
       {"mpeg1_mono_crc.mp3", "mpeg1_stereo_crc.mp3", "mpeg2_mono_crc.mp3", "mpeg2_stereo_crc.mp3",
        "mpeg25_mono_crc.mp3", "mpeg25_stereo_crc.mp3", "silence_then_tone_crc.mp3"}) {
    SCOPED_TRACE(fixture);
    EXPECT_EQ(gaintest::CrcMismatches(Rewritten(dir, fixture, 5)), 0);
  }
  EXPECT_EQ(gaintest::CrcMismatches(Rewritten(dir, "mpeg1_stereo_crc.mp3", -7)), 0);
  // The check does see a frame whose CRC word no longer fits.
  const std::string broken = dir.CopyFixture("mp3gain/mpeg1_stereo_crc.mp3", "broken.mp3");
  CMP3Info table;
  ASSERT_TRUE(table.Open(UTF82WSTR(broken), 0, true, nullptr));
  gaintest::Bytes bytes = testsupport::ReadBytes(broken);
  bytes[static_cast<size_t>(table.GetFramePointer(10) + 12)] ^= 0x10;
  testsupport::WriteBytes(broken, bytes);
  EXPECT_GT(gaintest::CrcMismatches(broken), 0);
}
