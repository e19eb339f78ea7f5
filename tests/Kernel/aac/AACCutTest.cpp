// Cutting time ranges out of the sound track by whole access units, and the
// controller's writers built on it.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>

#include "Kernel/aac/AACController.h"
#include "platform/TextUtils.h"
#include "mp4/Mp4File.h"
#include "mp4/Mp4Rewrite.h"
#include "tests/support/Mp4TestUtil.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;

namespace {

std::vector<std::vector<uint8_t>> Units(const std::string& path) {
  mp4::File file;
  EXPECT_TRUE(file.Open(path)) << file.Error();
  std::vector<std::vector<uint8_t>> units;
  const mp4::Track* t = file.FindSoundTrack();
  if (t == nullptr) return units;
  for (uint32_t i = 0; i < t->SampleCount(); ++i) {
    units.emplace_back();
    file.ReadSample(*t, i, units.back());
  }
  return units;
}

// The runs of `original` that are missing from `cut`, which must be
// `original` with some runs taken out, in order.
std::vector<std::pair<size_t, size_t>> MissingRuns(const std::vector<std::vector<uint8_t>>& original,
                                                   const std::vector<std::vector<uint8_t>>& cut) {
  std::vector<std::pair<size_t, size_t>> runs;
  size_t j = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    if (j < cut.size() && original[i] == cut[j]) {
      ++j;
      continue;
    }
    if (!runs.empty() && runs.back().second == i)
      runs.back().second = i + 1;
    else
      runs.push_back({i, i + 1});
  }
  EXPECT_EQ(j, cut.size()) << "the cut file holds units that are not in the original";
  return runs;
}

double ProbeDuration(const std::string& path) {
  std::string out;
  testsupport::RunCommand(
      "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + testsupport::ShellQuote(path), &out);
  return out.empty() ? -1 : std::stod(out);
}

constexpr double kUnitMs = 1024 * 1000.0 / 44100;

TEST(CutTimeRanges, RemovesWholeUnitsAndKeepsTheRest) {
  testsupport::ScratchDir dir;
  std::string source = Fixture("mp4/tagged.m4a");
  std::string target = dir.File("cut.m4a");
  std::string error;
  ASSERT_TRUE(mp4::CutTimeRanges(source, target, {{100, 100}}, &error)) << error;

  std::vector<std::vector<uint8_t>> before = Units(source), after = Units(target);
  auto runs = MissingRuns(before, after);
  ASSERT_EQ(runs.size(), 1u);
  // Units whose presentation starts in [100, 200) ms; unit k starts at (k - 1) units (priming first).
  EXPECT_EQ(runs[0].first, static_cast<size_t>(std::ceil(100 / kUnitMs)) + 1);
  EXPECT_EQ(runs[0].second, static_cast<size_t>(std::ceil(200 / kUnitMs)) + 1);

  EXPECT_NEAR(ProbeDuration(target), ProbeDuration(source) - 0.1, 0.03);
  EXPECT_FALSE(mp4test::DecodeWithFfmpeg(target).empty());
  for (const char* tag : {"title", "artist", "album"})
    EXPECT_EQ(mp4test::ProbeTag(target, tag), mp4test::ProbeTag(source, tag)) << tag;

  // The priming stays trimmed: the controller draws the shortened audio.
  AACController whole, cut;
  ASSERT_TRUE(whole.OpenFile(UTF82WSTR(source), true, nullptr));
  ASSERT_TRUE(cut.OpenFile(UTF82WSTR(target), true, nullptr));
  EXPECT_NEAR(static_cast<double>(cut.GetFileInfo()->Length), whole.GetFileInfo()->Length - 100.0, kUnitMs + 1);
  EXPECT_EQ(cut.GetSamples()[0].Max, whole.GetSamples()[0].Max);
}

TEST(CutTimeRanges, Refusals) {
  testsupport::ScratchDir dir;
  std::string target = dir.File("cut.m4a");
  std::string error;
  EXPECT_FALSE(mp4::CutTimeRanges(Fixture("mp4/two_tracks.m4a"), target, {{0, 100}}, &error));
  EXPECT_NE(error.find("exactly one track"), std::string::npos) << error;
  EXPECT_FALSE(mp4::CutTimeRanges(Fixture("mp4/mono44.m4a"), target, {{-1000, 100000}}, &error));
  EXPECT_FALSE(mp4::CutTimeRanges(Fixture("mp4/truncated_moov.m4a"), target, {{0, 100}}, &error));
  EXPECT_FALSE(boost::filesystem::exists(target));
}

TEST(AACControllerWriters, SaveFilePartKeepsTheSpan) {
  testsupport::ScratchDir dir;
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(testsupport::WFixture("mp4/stereo44.m4a"), true, nullptr));
  FileInfoStruct target;
  target.FilePath = dir.WFile("part.m4a");
  boost::filesystem::fstream unused;
  ASSERT_TRUE(ctrlr.SaveFilePart(100, 200, unused, target, nullptr));
  EXPECT_NEAR(ProbeDuration(dir.File("part.m4a")), 0.2, 0.03);
  target.FilePath.clear();
  EXPECT_FALSE(ctrlr.SaveFilePart(100, 200, unused, target, nullptr));
}

TEST(AACControllerWriters, RemoveFragmentsCountsStartsInTheShortenedFile) {
  testsupport::ScratchDir dir;
  std::string source = Fixture("mp4/stereo44.m4a");
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(UTF82WSTR(source), true, nullptr));
  // [100, 200) goes, then [200, 300) of what is left: [300, 400) of the source.
  std::string target = dir.File("removed.m4a");
  ASSERT_TRUE(ctrlr.RemoveFragments({{100, 100}, {200, 100}}, UTF82WSTR(target)));
  auto runs = MissingRuns(Units(source), Units(target));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, static_cast<size_t>(std::ceil(100 / kUnitMs)) + 1);
  EXPECT_EQ(runs[1].first, static_cast<size_t>(std::ceil(300 / kUnitMs)) + 1);
  EXPECT_EQ(runs[1].second, static_cast<size_t>(std::ceil(400 / kUnitMs)) + 1);
  EXPECT_NEAR(ProbeDuration(target), ProbeDuration(source) - 0.2, 0.03);
  EXPECT_FALSE(ctrlr.RemoveFragments({{0, 100}}, L""));

  AACController two;
  ASSERT_TRUE(two.OpenFile(testsupport::WFixture("mp4/two_tracks.m4a"), true, nullptr));
  EXPECT_FALSE(two.RemoveFragments({{0, 100}}, UTF82WSTR(dir.File("two.m4a"))));
}

}  // namespace
