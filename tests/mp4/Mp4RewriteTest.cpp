// The optimise rewrite: movie box first, every other box byte for byte,
// chunk offsets moved with the media, and ffmpeg hears the same audio.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "mp4/Mp4File.h"
#include "mp4/Mp4Rewrite.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using mp4::MakeFourCC;
using testsupport::Fixture;
using testsupport::ReadBytes;

namespace {

// Copies a box whole, header included, from its offset to its End(), so comparing two slices
// compares the boxes' sizes, types and payloads together.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, const mp4::Box& box) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(box.offset),
                              bytes.begin() + static_cast<long>(box.End()));
}

// Every sound track's samples read through both files are the same bytes.
void ExpectSameSamples(mp4::File& a, mp4::File& b) {
  // Tracks are paired by index, so a rewrite that reorders tracks fails here. The size tables are
  // asserted first, which keeps the sample loop from asking one file for an index the other lacks.
  ASSERT_EQ(a.Tracks().size(), b.Tracks().size());
  for (size_t t = 0; t < a.Tracks().size(); ++t) {
    const mp4::Track& ta = a.Tracks()[t];
    const mp4::Track& tb = b.Tracks()[t];
    ASSERT_EQ(ta.sampleSizes, tb.sampleSizes);
    EXPECT_EQ(ta.sampleDurations, tb.sampleDurations);
    std::vector<uint8_t> sa, sb;
    for (uint32_t i = 0; i < ta.SampleCount(); ++i) {
      ASSERT_TRUE(a.ReadSample(ta, i, sa));
      ASSERT_TRUE(b.ReadSample(tb, i, sb));
      ASSERT_EQ(sa, sb) << "track " << t << " sample " << i;
    }
  }
}

// The item codes and values of two files' metadata.
void ExpectSameItems(const mp4::File& a, const mp4::File& b) {
  // Items are paired by position rather than looked up by code, so reordering the metadata fails
  // just as a changed value does.
  ASSERT_EQ(a.MetadataItems().size(), b.MetadataItems().size());
  for (size_t i = 0; i < a.MetadataItems().size(); ++i) {
    EXPECT_EQ(a.MetadataItems()[i].code, b.MetadataItems()[i].code);
    ASSERT_EQ(a.MetadataItems()[i].values.size(), b.MetadataItems()[i].values.size());
    for (size_t v = 0; v < a.MetadataItems()[i].values.size(); ++v)
      EXPECT_EQ(a.MetadataItems()[i].values[v].bytes, b.MetadataItems()[i].values[v].bytes);
  }
}

// Each instance takes a fixture name under "mp4/" and runs the whole set of structural and
// decoding checks on it.
class OptimizeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OptimizeTest, MovieBoxFirstEverythingElseByteForByte) {
  testsupport::ScratchDir dir;
  std::string source = Fixture(std::string("mp4/") + GetParam());
  std::string target = dir.File("optimised.m4a");
  std::string error;
  // The error text is streamed on failure so a refused fixture shows why.
  ASSERT_TRUE(mp4::Optimize(source, target, &error)) << error;

  mp4::File before, after;
  ASSERT_TRUE(before.Open(source));
  ASSERT_TRUE(after.Open(target)) << after.Error();
  // Equal sizes hold because this path only reorders boxes and keeps each offset table's entry
  // width, unlike the 64-bit case below.
  EXPECT_EQ(after.FileSize(), before.FileSize());

  // The movie box now stands before the media data.
  const std::vector<mp4::Box>& out = after.TopLevelBoxes();
  // Both indices keep the last box of their type, so with several 'mdat' boxes the movie box must
  // come before the last one.
  size_t moovAt = 0, mdatAt = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].type == MakeFourCC("moov")) moovAt = i;
    if (out[i].type == MakeFourCC("mdat")) mdatAt = i;
  }
  EXPECT_LT(moovAt, mdatAt);

  // Every other top-level box, in its old order, is unchanged.
  std::vector<uint8_t> oldBytes = ReadBytes(source), newBytes = ReadBytes(target);
  // Every box other than 'moov' is collected as a byte slice in file order, so a dropped, added,
  // reordered or altered box makes the two lists differ.
  std::vector<std::vector<uint8_t>> oldOthers, newOthers;
  for (const mp4::Box& b : before.TopLevelBoxes())
    if (b.type != MakeFourCC("moov")) oldOthers.push_back(Slice(oldBytes, b));
  for (const mp4::Box& b : out)
    if (b.type != MakeFourCC("moov")) newOthers.push_back(Slice(newBytes, b));
  EXPECT_EQ(oldOthers, newOthers);

  // Inside the movie box only chunk offset entries changed.
  const std::vector<uint8_t>& oldMoov = before.MovieBytes();
  const std::vector<uint8_t>& newMoov = after.MovieBytes();
  ASSERT_EQ(oldMoov.size(), newMoov.size());
  // Scanning starts at 4 so the four size bytes before a matched type always lie inside the
  // buffer.
  std::vector<std::pair<size_t, size_t>> tables;  // [begin, end) of each 'stco' payload
  for (size_t i = 4; i + 4 <= oldMoov.size(); ++i) {
    if (std::equal(oldMoov.begin() + static_cast<long>(i), oldMoov.begin() + static_cast<long>(i) + 4, "stco")) {
      size_t size = (size_t(oldMoov[i - 4]) << 24) | (size_t(oldMoov[i - 3]) << 16) | (size_t(oldMoov[i - 2]) << 8) |
                    oldMoov[i - 1];
      // The payload range runs from just past the type to the box's end. For example, 'stco'
      // matched at i = 100 with size 24 starts its box at 96 and gives [104, 120).
      tables.emplace_back(i + 4, i - 4 + size);
    }
  }
  // The bytewise walk relies on the sizes asserted equal above. Any byte that differs must fall
  // inside one of the collected payload ranges.
  for (size_t i = 0; i < oldMoov.size(); ++i) {
    if (oldMoov[i] == newMoov[i]) continue;
    bool inTable = std::any_of(tables.begin(), tables.end(), [&](auto& t) { return i >= t.first && i < t.second; });
    EXPECT_TRUE(inTable) << "movie box byte " << i << " changed outside the chunk offsets";
  }

  // After the layout checks, content is compared four ways: raw sample bytes, metadata items,
  // ffmpeg's decoded PCM and the tags ffprobe reports.
  ExpectSameSamples(before, after);
  ExpectSameItems(before, after);
  EXPECT_EQ(mp4test::DecodeWithFfmpeg(target), mp4test::DecodeWithFfmpeg(source));
  for (const char* tag : {"title", "artist", "album", "comment"})
    EXPECT_EQ(mp4test::ProbeTag(target, tag), mp4test::ProbeTag(source, tag)) << tag;
}

// Instances are named by the fixture name up to its first dot, so "moov_last.m4a" runs as
// "moov_last".
INSTANTIATE_TEST_SUITE_P(Fixtures, OptimizeTest,
                         ::testing::Values("moov_last.m4a", "tagged.m4a", "two_tracks.m4a", "surround51.m4a"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// When the movie box already leads, no offset needs to move, and the output must equal the input
// byte for byte.
TEST(Optimize, MovieBoxAlreadyFirstIsCopiedUnchanged) {
  testsupport::ScratchDir dir;
  std::string target = dir.File("copy.m4a");
  ASSERT_TRUE(mp4::Optimize(Fixture("mp4/moov_first.m4a"), target));
  EXPECT_EQ(ReadBytes(target), ReadBytes(Fixture("mp4/moov_first.m4a")));
}

// Forcing a limit of 100 bytes turns every 32-bit chunk offset table into a 64-bit one without
// needing a file larger than 4 GiB.
TEST(Optimize, OffsetsBeyondTheLimitSwitchTo64Bits) {
  testsupport::ScratchDir dir;
  std::string source = Fixture("mp4/two_tracks.m4a");
  std::string target = dir.File("wide.m4a");
  std::string error;
  // Every offset is beyond 100 bytes, so every 'stco' becomes a 'co64'.
  ASSERT_TRUE(mp4::detail::OptimizeWithOffsetLimit(source, target, 100, &error)) << error;
  mp4::File before, after;
  ASSERT_TRUE(before.Open(source));
  ASSERT_TRUE(after.Open(target)) << after.Error();
  std::vector<uint8_t> moov = after.MovieBytes();
  // Counts every place the four-byte type occurs in the movie box, not only where a box begins.
  auto count = [&](const char* type) {
    int n = 0;
    for (size_t i = 0; i + 4 <= moov.size(); ++i)
      n += std::equal(moov.begin() + static_cast<long>(i), moov.begin() + static_cast<long>(i) + 4, type);
    return n;
  };
  EXPECT_EQ(count("stco"), 0);
  EXPECT_EQ(count("co64"), 2);
  // The movie box grows because each 64-bit entry takes 8 bytes where a 32-bit one took 4.
  EXPECT_GT(after.MovieBox().size, before.MovieBox().size);
  ExpectSameSamples(before, after);
  EXPECT_EQ(mp4test::DecodeWithFfmpeg(target), mp4test::DecodeWithFfmpeg(source));

  // And back: a file with 'co64' tables rewritten with the real limit keeps them.
  std::string again = dir.File("again.m4a");
  // The widened file already has its movie box first, so a normal optimise copies it unchanged,
  // and its 'co64' tables are not narrowed back.
  ASSERT_TRUE(mp4::Optimize(target, again, &error)) << error;
  EXPECT_EQ(ReadBytes(again), ReadBytes(target));
}

// Each refusal must leave an error message and no target file. Optimising a file onto itself, or
// into a folder that does not exist, must leave the source bytes untouched.
TEST(Optimize, RefusesDamagedInputAndItsOwnPath) {
  testsupport::ScratchDir dir;
  for (const char* bad : {"truncated_moov.m4a", "bad_stsz.m4a", "mpeg_inside.m4a", "adts.aac"}) {
    std::string target = dir.File("out.m4a");
    std::string error;
    EXPECT_FALSE(mp4::Optimize(Fixture(std::string("mp4/") + bad), target, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_FALSE(boost::filesystem::exists(target)) << bad;
  }
  std::string path = dir.CopyFixture("mp4/moov_last.m4a");
  std::vector<uint8_t> before = ReadBytes(path);
  std::string error;
  // The source and the target are the same path, so writing the output would destroy the input.
  EXPECT_FALSE(mp4::Optimize(path, path, &error));
  EXPECT_EQ(ReadBytes(path), before);
  // The target's folder is missing, so the output cannot be created.
  EXPECT_FALSE(mp4::Optimize(path, dir.File("no/such/folder/out.m4a"), &error));
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
