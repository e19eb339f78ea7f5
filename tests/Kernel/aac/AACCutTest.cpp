// Cutting time ranges out of the sound track by whole access units, and the
// controller's writers built on it.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <sstream>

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

// Each packet of the first audio stream as ffprobe times it, in ms of the
// presented audio (the priming before 0).
struct TimedPacket {
  double ms, durationMs;
};

std::vector<TimedPacket> ProbeTimes(const std::string& path) {
  std::string out;
  testsupport::RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                              testsupport::ShellQuote(path),
                          &out);
  std::vector<TimedPacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos)
      packets.push_back({std::stod(line.substr(0, comma)) * 1000.0, std::stod(line.substr(comma + 1)) * 1000.0});
  }
  return packets;
}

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
  // [5, 15) holds no unit's start: the priming alone would be left.
  error.clear();
  EXPECT_FALSE(mp4::CutTimeRanges(Fixture("mp4/mono44.m4a"), target, {{0, 5}, {15, 100000}}, &error));
  EXPECT_EQ(error, "nothing of the track would be left");
  error.clear();
  EXPECT_FALSE(mp4::JoinTimeRanges({{Fixture("mp4/mono44.m4a"), 5, 10}, {Fixture("mp4/mono44.m4a"), 50, 10}}, target,
                                   &error));
  EXPECT_EQ(error, "nothing of the track would be left");
  // The edit list starts the presentation past the media's end: every unit
  // is priming, kept, and none would be heard.
  const std::string pastMedia = Fixture("mp4/edit_past_media.m4a");
  error.clear();
  EXPECT_FALSE(mp4::CutTimeRanges(pastMedia, target, {{100, 100}}, &error));
  EXPECT_EQ(error, "nothing of the track would be presented");
  error.clear();
  EXPECT_FALSE(mp4::JoinTimeRanges({{pastMedia, 0, 1000}}, target, &error));
  EXPECT_EQ(error, "nothing of the track would be presented");
  EXPECT_FALSE(boost::filesystem::exists(target));
}

// Cuts and joins present every unit they keep but the priming at their head,
// judged by ffprobe against the source's own packet times: a unit belongs
// to a part when ffprobe starts it there, a unit ahead of the presented
// start counting from 0, and the priming goes only to the head of the track.
TEST(CutAndJoin, PresentEveryKeptUnitButThePriming) {
  testsupport::ScratchDir dir;
  const std::string mono = Fixture("mp4/mono44.m4a"), late = Fixture("mp4/priming2112.m4a");
  struct Case {
    const char* what;
    bool join;
    std::vector<mp4::TimeRange> parts;
  } cases[] = {
      {"a cut keeping the middle", false, {{mono, 100, 200}}},
      {"a cut keeping the start", false, {{mono, 0, 200}}},
      {"a cut keeping the end", false, {{mono, 300, 1000}}},
      {"a cut keeping one unit", false, {{mono, 110, 10}}},
      {"a cut keeping the middle of a longer priming", false, {{late, 100, 200}}},
      {"a cut keeping the start of a longer priming", false, {{late, 0, 200}}},
      {"a join from the middle, then the start", true, {{mono, 100, 200}, {mono, 0, 100}}},
      {"a join from the start", true, {{mono, 0, 100}, {mono, 300, 100}}},
      {"a join of a longer priming", true, {{late, 100, 200}, {late, 0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.File("out.m4a");
    std::string error;
    if (c.join) {
      ASSERT_TRUE(mp4::JoinTimeRanges(c.parts, out, &error)) << error;
    } else {
      const mp4::TimeRange& keep = c.parts.front();
      std::map<int, int> ranges = {{keep.startMs + keep.lengthMs, 1000000}};
      if (keep.startMs > 0) ranges[0] = keep.startMs;
      ASSERT_TRUE(mp4::CutTimeRanges(keep.source, out, ranges, &error)) << error;
    }
    std::vector<std::vector<uint8_t>> expected;
    double presentedMs = 0;
    for (const mp4::TimeRange& part : c.parts) {
      const std::vector<TimedPacket> times = ProbeTimes(part.source);
      const std::vector<std::vector<uint8_t>> units = Units(part.source);
      ASSERT_EQ(times.size(), units.size());
      const bool head = expected.empty();
      for (size_t i = 0; i < units.size(); ++i) {
        const double from = times[i].ms, to = from + times[i].durationMs;
        if (std::max(from, 0.0) < part.startMs || std::max(from, 0.0) >= part.startMs + part.lengthMs ||
            (to <= 0 && !head))
          continue;
        // At the head of the track only what the source presents of a unit is heard.
        presentedMs += head ? std::max(to, 0.0) - std::max(from, 0.0) : to - from;
        expected.push_back(units[i]);
      }
    }
    EXPECT_EQ(Units(out), expected);
    EXPECT_NEAR(ProbeDuration(out) * 1000.0, presentedMs, 1.0);
  }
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

// A part presents its range within one unit, and its document shows it;
// a part that would present less than one waveform sample is refused.
TEST(AACControllerWriters, PartsPresentTheirRange) {
  testsupport::ScratchDir dir;
  AACController ctrlr;
  ASSERT_TRUE(ctrlr.OpenFile(testsupport::WFixture("mp4/mono44.m4a"), true, nullptr));
  struct Case {
    int start, length;
    bool written;
  } cases[] = {
      {0, 200, true},   {100, 200, true},   {300, 200, true},  // to the end, whose last unit is short
      {110, 10, true},                                          // one unit starts in it
      {5, 10, false},   {50, 10, false},                        // no unit starts in it
      {480, 10, false},                                         // the last unit: 12 ms
  };
  boost::filesystem::fstream unused;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.length << " ms");
    FileInfoStruct target;
    target.FilePath = dir.WFile("part.m4a");
    ASSERT_EQ(ctrlr.SaveFilePart(c.start, c.length, unused, target, nullptr), c.written);
    EXPECT_EQ(boost::filesystem::exists(dir.File("part.m4a")), c.written);
    if (!c.written) continue;
    const double presented = ProbeDuration(dir.File("part.m4a")) * 1000.0;
    EXPECT_NEAR(presented, c.length, kUnitMs);
    AACController part;
    ASSERT_TRUE(part.OpenFile(target.FilePath, true, nullptr));
    EXPECT_GT(part.GetFileInfo()->Length, 0u);
    EXPECT_NEAR(part.GetFileInfo()->Length, presented, kUnitMs);
    boost::filesystem::remove(dir.File("part.m4a"));
  }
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
