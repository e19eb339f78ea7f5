// Files made to break the MP4 layer: each is refused, or rewritten into a
// file that opens again with the same samples.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "mp4/Mp4File.h"
#include "mp4/Mp4Rewrite.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::ReadBytes;

namespace {

// The last sample runs past the end of its 'mdat': moving that box would
// leave the sample pointing past the end of the file.
TEST(Mp4Hostile, ASampleRunningPastTheBoxOfItsChunkIsRefused) {
  mp4::File file;
  EXPECT_FALSE(file.Open(Fixture("repro/aac-change-sample-crosses-mdat-end.m4a")));
  EXPECT_EQ(file.Error().Text(),
            "damaged sample table of track 1: sample 23 runs past the end of the box 'mdat' "
            "that holds its chunk");
}

// Sample 0 begins at the header of the last top-level box, whose size field
// is 0: the rewrite writes that box's real size there, into the sample.
TEST(Mp4Hostile, ASampleOnTheHeaderOfItsBoxIsRefused) {
  mp4::File file;
  EXPECT_FALSE(file.Open(Fixture("repro/mp4-optimize-rewrites-sample-bytes-size0-box.m4a")));
  EXPECT_EQ(file.Error().Text(),
            "damaged sample table of track 1: sample 1 overlaps the header of the box 'junk' that holds its chunk");
}

TEST(Mp4Hostile, DeeplyNestedBoxesAreRefusedByTheRewrites) {
  testsupport::ScratchDir dir;
  const std::vector<uint8_t> nested = mp4test::WithNestedEdits(ReadBytes(Fixture("mp4/stereo44.m4a")), 40000);
  ASSERT_FALSE(nested.empty());
  const std::string source = dir.File("nested.m4a");
  testsupport::WriteBytes(source, nested);
  mp4::File file;
  ASSERT_TRUE(file.Open(source)) << file.Error();

  const std::string target = dir.File("out.m4a");
  std::string error;
  EXPECT_FALSE(mp4::Optimize(source, target, &error));
  EXPECT_EQ(error, "boxes nested too deeply");
  EXPECT_FALSE(boost::filesystem::exists(target));
  error.clear();
  EXPECT_FALSE(mp4::CutTimeRanges(source, target, {{0, 100}}, &error));
  EXPECT_EQ(error, "boxes nested too deeply");
  EXPECT_FALSE(boost::filesystem::exists(target));

  // A few levels, as far as real files go, still rewrite.
  testsupport::WriteBytes(source, mp4test::WithNestedEdits(ReadBytes(Fixture("mp4/stereo44.m4a")), 8));
  EXPECT_TRUE(mp4::Optimize(source, target, &error)) << error;
}

// The media sit in a last box whose size field says "to the end of the
// file"; the cut puts that box ahead of its movie box with its real size.
TEST(Mp4Hostile, TheCutWritesTheRealSizeOfABoxRunningToTheEnd) {
  // At the top level, and inside the movie box, where the cut puts rebuilt
  // tables after such a box.
  for (const char* name : {"repro/mp4-cut-size0-box.m4a", "repro/mp4-cut-size0-box-in-movie-box.m4a"}) {
    SCOPED_TRACE(name);
    testsupport::ScratchDir dir;
    const std::string target = dir.File("cut.m4a");
    std::string error;
    ASSERT_TRUE(mp4::CutTimeRanges(Fixture(name), target, {{0, 100}}, &error)) << error;
    mp4::File cut;
    ASSERT_TRUE(cut.Open(target)) << cut.Error();
    const std::vector<uint8_t> bytes = ReadBytes(target);
    for (const mp4::Box& box : cut.TopLevelBoxes()) {
      const uint32_t field = (uint32_t(bytes[box.offset]) << 24) | (uint32_t(bytes[box.offset + 1]) << 16) |
                             (uint32_t(bytes[box.offset + 2]) << 8) | bytes[box.offset + 3];
      EXPECT_EQ(field, box.size) << mp4::FourCCText(box.type);
    }
    mp4::File source;
    ASSERT_TRUE(source.Open(Fixture(name)));
    EXPECT_LT(cut.FindSoundTrack()->SampleCount(), source.FindSoundTrack()->SampleCount());
    EXPECT_GT(cut.FindSoundTrack()->SampleCount(), 0u);
  }
}

TEST(Mp4Hostile, SameSamplesComparesTheStoredBytes) {
  testsupport::ScratchDir dir;
  const std::string optimised = dir.File("first.m4a");
  ASSERT_TRUE(mp4::Optimize(Fixture("mp4/moov_last.m4a"), optimised));
  mp4::File a, b;
  ASSERT_TRUE(a.Open(Fixture("mp4/moov_last.m4a")));
  ASSERT_TRUE(b.Open(optimised, true));
  std::string difference;
  EXPECT_TRUE(mp4::SameSamples(a, b, &difference)) << difference;
  const mp4::Track& track = *b.FindSoundTrack();
  std::vector<uint8_t> last;
  ASSERT_TRUE(b.ReadSample(track, track.SampleCount() - 1, last));
  const uint8_t changed = static_cast<uint8_t>(~last[0]);
  ASSERT_TRUE(b.WriteSampleBytes(track, track.SampleCount() - 1, 0, &changed, 1));
  EXPECT_FALSE(mp4::SameSamples(a, b, &difference));
  EXPECT_NE(difference.find("track 1: sample "), std::string::npos) << difference;
}

}  // namespace
