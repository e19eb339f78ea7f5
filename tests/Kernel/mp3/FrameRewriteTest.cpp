// Rewriting the global gains of single frames and walking a frame table,
// checked against the side-information layout of the standard and against
// what lame wrote.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstring>
#include <random>

#include "Kernel/mp3/MP3Gain.h"
#include "Kernel/mp3/MP3Info.h"
#include "base/Paths.h"
#include "platform/TextUtils.h"
#include "tests/support/Mp3TestUtil.h"
#include "tests/Kernel/mp3/GainTestUtil.h"
#include "tests/support/TestSupport.h"

using gaintest::Bytes;
using gaintest::FrameTable;
namespace fs = boost::filesystem;

namespace {

// The twelve layouts: MPEG-1, MPEG-2 and MPEG-2.5, one and two channels,
// with and without the CRC word.
const char* const kLayoutFixtures[] = {
    "mpeg1_mono_crc.mp3",  "mpeg1_mono_plain.mp3",  "mpeg1_stereo_crc.mp3",  "mpeg1_stereo_plain.mp3",
    "mpeg2_mono_crc.mp3",  "mpeg2_mono_plain.mp3",  "mpeg2_stereo_crc.mp3",  "mpeg2_stereo_plain.mp3",
    "mpeg25_mono_crc.mp3", "mpeg25_mono_plain.mp3", "mpeg25_stereo_crc.mp3", "mpeg25_stereo_plain.mp3",
};

// Progress stub that starts at a given position and records every SetPosition call, failing the
// test if the flag is false.
class RecordingProgress : public IProgress {
 public:
  explicit RecordingProgress(int position) : m_nPosition(position) {}
  int GetPosition() override { return m_nPosition; }
  void SetPosition(int position, bool flag) override {
    // Each report also becomes the current position, so later GetPosition calls return the last
    // reported value.
    m_nPosition = position;
    EXPECT_TRUE(flag);
    Reports.push_back(position);
  }
  std::vector<int> Reports;

 private:
  int m_nPosition;
};

// Walks the frame table of `sourcePath` with constant steps, writing into
// `destinationPath` (a copy of the source).
std::wstring Walk(const std::string& sourcePath, const std::string& destinationPath, int steps,
                  IProgress* progress = nullptr) {
  CMP3Info table;
  // Returns "scan failed" when the frame table cannot be built; otherwise WalkFrames' message,
  // which the tests expect to be empty on success.
  if (!table.Open(UTF82WSTR(sourcePath), 0, true, nullptr)) return L"scan failed";
  fs::fstream source(sourcePath, std::ios::in | std::ios::binary);
  // Opened for input and output without truncation, so the existing bytes of the copy are
  // rewritten in place.
  fs::fstream destination(destinationPath, std::ios::in | std::ios::out | std::ios::binary);
  MP3Gain gain;
  // The lambda ignores its argument and gives every frame the same step count.
  std::wstring text = gain.WalkFrames(
      source, table, destination, [steps](int) { return steps; }, progress);
  // Closing flushes the copy before the caller reads it back.
  destination.close();
  return text;
}

}  // namespace

// Every bit offset 0 to 7 is tried over three bytes, with fills of all zeros, all ones and a mixed
// pattern, so any stray bit written next to the 8-bit field shows up against gaintest::SetBits.
TEST(Mp3GainBits, PeekAndSetKeepTheBitsAround) {
  MP3Gain gain;
  for (unsigned long offset = 0; offset < 8; ++offset) {
    for (unsigned value : {0u, 1u, 0x80u, 0xA5u, 0xFFu}) {
      for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
        unsigned char bytes[3] = {fill, fill, fill};
        unsigned char expected[3] = {fill, fill, fill};
        gaintest::SetBits(expected, static_cast<long>(offset), 8, value);
        gain.set8Bits(static_cast<unsigned short>(value), bytes, offset);
        EXPECT_EQ(0, std::memcmp(bytes, expected, 3)) << "offset " << offset << " value " << value;
        EXPECT_EQ(gain.peek8Bits(bytes, offset), static_cast<int>(value));
      }
    }
  }
  // Starting at bit 5 and skipping 21 bits reaches bit 26, which is 3 whole bytes and bit 2.
  unsigned long bit = 5;
  EXPECT_EQ(gain.skipBits(21, bit), 3);
  EXPECT_EQ(bit, 2u);
}

TEST(Mp3GainBits, StepsRoundHalvesUpward) {
  // The cases fit dB/1.5 rounded with halves upward: 0.75 gives 0.5, which rounds to 1; -0.75
  // gives -0.5, which rounds to 0; 3.74 gives 2.49, which rounds to 2. Results clamp to ±1000, and
  // NaN gives 0.
  const std::pair<double, int> cases[] = {{0.0, 0},        {-0.75, 0},         {0.75, 1}, {-2.25, -1},  {1.5, 1},
                                          {-1.5, -1},      {3.74, 2},          {3.75, 3}, {-19.5, -13}, {1e9, 1000},
                                          {-1e300, -1000}, {-HUGE_VAL, -1000}, {NAN, 0}};
  for (auto [dB, steps] : cases) EXPECT_EQ(IGain::StepsForGain(dB), steps) << dB;
}

TEST(Mp3GainCrc, UnchangedLameFramesKeepTheirCrcWord) {
  // lame's CRC words are the independent reference: rewriting by 0 steps
  // recomputes each one over the same bytes and must find the same word.
  MP3Gain gain;
  for (const char* name : kLayoutFixtures) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::Fixture(std::string("mp3gain/") + name);
    Bytes bytes = testsupport::ReadBytes(path);
    std::vector<int> offsets = FrameTable(path);
    ASSERT_GT(offsets.size(), 10u);
    int protectedFrames = 0;
    // Frame 0 is skipped, and the last frame has no following offset to end it, so it is left out
    // too.
    for (size_t i = 1; i + 1 < offsets.size(); ++i) {  // frame 0 is lame's Info frame
      Bytes frame(bytes.begin() + offsets[i], bytes.begin() + offsets[i + 1]);
      Bytes before = frame;
      // Zero steps must still be accepted, and the recomputed CRC word must equal lame's.
      ASSERT_TRUE(gain.RewriteFrame(frame.data(), static_cast<long>(frame.size()), 0));
      EXPECT_EQ(frame, before) << "frame " << i;
      protectedFrames += gaintest::LayoutOf(frame.data()).Crc;
    }
    // Only the _crc fixtures may contain protected frames, and each of them must contain at least
    // one.
    EXPECT_EQ(protectedFrames > 0, std::string(name).find("_crc") != std::string::npos);
  }
}

TEST(Mp3GainFrames, OnlyTheGainFieldsAndTheCrcWordChange) {
  MP3Gain gain;
  for (const char* name : kLayoutFixtures) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::Fixture(std::string("mp3gain/") + name);
    Bytes bytes = testsupport::ReadBytes(path);
    std::vector<int> offsets = FrameTable(path);
    for (int steps : {3, -5}) {
      Bytes result = bytes;
      // The loop stops before the last offset, so the final frame is not rewritten, just as
      // WalkFrames leaves it.
      for (size_t i = 0; i + 1 < offsets.size(); ++i)
        gain.RewriteFrame(&result[static_cast<size_t>(offsets[i])], offsets[i + 1] - offsets[i], steps);
      EXPECT_EQ(result, gaintest::ExpectedAfterSteps(bytes, offsets, steps, result)) << steps;
      // Guards against the expected bytes matching only because nothing changed.
      EXPECT_NE(result, bytes);
    }
  }
}

TEST(Mp3GainFrames, GainsClampAndZeroStays) {
  MP3Gain gain;
  // A protected MPEG-1 stereo frame: four gains; random bits everywhere else.
  mp3test::HeaderFields spec;
  spec.Crc = true;
  Bytes frame = mp3test::Frame(spec);
  std::mt19937 random(7);
  // Bytes after the 4-byte header are randomised, so any write outside the gain fields and the CRC
  // word is detected.
  for (size_t i = 4; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(random());
  gaintest::FrameLayout layout = gaintest::LayoutOf(frame.data());
  // MPEG-1 stereo carries two granules for each of two channels, which gives four global gains.
  ASSERT_EQ(layout.GainBits.size(), 4u);
  const unsigned start[4] = {255, 1, 0, 128};
  for (int k = 0; k < 4; ++k) gaintest::SetBits(frame.data(), layout.GainBits[k], 8, start[k]);

  struct Case {
    int steps;
    unsigned expected[4];
  } const cases[] = {{1, {255, 2, 0, 129}}, {-2, {253, 0, 0, 126}}, {300, {255, 255, 0, 255}}, {-300, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    Bytes changed = frame;
    ASSERT_TRUE(gain.RewriteFrame(changed.data(), static_cast<long>(changed.size()), c.steps));
    Bytes expected = frame;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(gaintest::GetBits(changed.data(), layout.GainBits[k], 8), c.expected[k]) << c.steps << " " << k;
      gaintest::SetBits(expected.data(), layout.GainBits[k], 8, c.expected[k]);
    }
    // Bytes 4 and 5 are the CRC word, which is allowed to change with the gains.
    expected[4] = changed[4];
    expected[5] = changed[5];
    EXPECT_EQ(changed, expected) << c.steps;
  }

  // A gain brought down to 0 is never raised again.
  Bytes down = frame;
  gain.RewriteFrame(down.data(), static_cast<long>(down.size()), -300);
  Bytes again = down;
  // Raising by 40 after the -300 rewrite must leave every zeroed gain at 0.
  gain.RewriteFrame(again.data(), static_cast<long>(again.size()), 40);
  EXPECT_EQ(again, down);
}

TEST(Mp3GainFrames, FramesThatAreNotAudioOrTooShortStayAsTheyAre) {
  MP3Gain gain;
  mp3test::HeaderFields good;
  good.Crc = true;
  struct Case {
    const char* name;
    mp3test::HeaderFields spec;
    int size;
  };
  std::vector<Case> cases;
  mp3test::HeaderFields s = good;
  s.BitRateIndex = 15;
  cases.push_back({"bit-rate index 15", s, 400});
  s = good;
  s.SampleRateIndex = 3;
  cases.push_back({"sample-rate index 3", s, 400});
  s = good;
  s.LayerBits = 2;  // Layer II
  cases.push_back({"layer II", s, 400});
  s = good;
  s.VersionBits = 1;
  cases.push_back({"reserved version", s, 400});
  // MPEG-1 stereo with CRC needs 4 header bytes, 2 CRC bytes and 32 side-information bytes, which
  // is 38, so 37 is one short.
  cases.push_back({"MPEG-1 stereo, CRC, 37 bytes", good, 37});
  s = good;
  s.Crc = false;
  // Without CRC it needs 4+32=36 bytes, so 35 is one short.
  cases.push_back({"MPEG-1 stereo, 35 bytes", s, 35});
  s = good;
  s.VersionBits = 2;
  s.ChannelMode = 3;
  // MPEG-2 mono with CRC needs 4+2+9=15 bytes, so 14 is one short.
  cases.push_back({"MPEG-2 mono, CRC, 14 bytes", s, 14});
  cases.push_back({"header only", good, 4});
  for (const Case& c : cases) {
    Bytes frame = mp3test::Frame(c.spec, c.size);
    for (size_t i = 4; i < frame.size(); ++i) frame[i] = 0x77;
    Bytes before = frame;
    // Each rejected frame must return false and stay byte for byte as it was.
    EXPECT_FALSE(gain.RewriteFrame(frame.data(), static_cast<long>(frame.size()), 4)) << c.name;
    EXPECT_EQ(frame, before) << c.name;
  }

  // At exactly its least length a frame is rewritten.
  Bytes least = mp3test::Frame(good, 38);
  for (size_t i = 4; i < least.size(); ++i) least[i] = 0x77;
  EXPECT_TRUE(gain.RewriteFrame(least.data(), 38, 4));
}

TEST(Mp3GainWalk, EveryFrameButTheLastAndNothingElse) {
  testsupport::ScratchDir dir;
  for (const char* name : kLayoutFixtures) {
    SCOPED_TRACE(name);
    const std::string source = testsupport::Fixture(std::string("mp3gain/") + name);
    const std::string copy = dir.CopyFixture(std::string("mp3gain/") + name);
    // Four steps applied to every frame of each layout; the comparison below checks that nothing
    // else changed.
    ASSERT_EQ(Walk(source, copy, 4), L"");
    Bytes original = testsupport::ReadBytes(source), result = testsupport::ReadBytes(copy);
    std::vector<int> offsets = FrameTable(source);
    EXPECT_EQ(result, gaintest::ExpectedAfterSteps(original, offsets, 4, result));
    // The last frame, and whatever follows it, is untouched.
    EXPECT_TRUE(std::equal(original.begin() + offsets.back(), original.end(), result.begin() + offsets.back()));
  }
}

TEST(Mp3GainWalk, ReportsProgressOncePerThousandFrames) {
  testsupport::ScratchDir dir;
  mp3test::HeaderFields spec;
  const std::string path = dir.File("frames.mp3");
  // Three thousand frames built with the default header fields, used below both for progress and
  // for unchanged output.
  testsupport::WriteBytes(path, mp3test::Frames(spec, 3000));
  const std::string copy = dir.File("copy.mp3");
  testsupport::WriteBytes(copy, testsupport::ReadBytes(path));
  RecordingProgress progress(250);
  ASSERT_EQ(Walk(path, copy, 2, &progress), L"");
  // The expected list is what four reports look like for this 3000-frame walk when the stub starts
  // at 250.
  EXPECT_EQ(progress.Reports, (std::vector<int>{200, 233, 266, 300}));
  // The generated frames' gains are all 0, and a zero gain is never raised, so the copy must equal
  // the source.
  EXPECT_EQ(testsupport::ReadBytes(copy), testsupport::ReadBytes(path));  // every gain is 0
}

TEST(Mp3GainWalk, UnusableFramesInTheMiddleAreLeftAlone) {
  testsupport::ScratchDir dir;
  const std::string source = dir.CopyFixture("mp3gain/mpeg1_stereo_crc.mp3", "damaged.mp3");
  Bytes bytes = testsupport::ReadBytes(source);
  std::vector<int> offsets = FrameTable(source);
  // Bit-rate index 15 in one frame's header, sample-rate index 3 in another's.
  bytes[static_cast<size_t>(offsets[20] + 2)] |= 0xF0;
  bytes[static_cast<size_t>(offsets[30] + 2)] |= 0x0C;
  testsupport::WriteBytes(source, bytes);
  std::vector<int> damaged = FrameTable(source);
  // The damaged frames keep their table entries, so the walk still reaches them and must skip them
  // itself.
  ASSERT_EQ(damaged, offsets);  // the scanner keeps their entries

  const std::string copy = dir.File("copy.mp3");
  testsupport::WriteBytes(copy, bytes);
  ASSERT_EQ(Walk(source, copy, 4), L"");
  Bytes result = testsupport::ReadBytes(copy);
  for (int i : {20, 30})
    EXPECT_TRUE(std::equal(bytes.begin() + offsets[i], bytes.begin() + offsets[i + 1], result.begin() + offsets[i]));
  // Every other frame is still rewritten, and the damaged ones are not.
  EXPECT_EQ(result, gaintest::ExpectedAfterSteps(bytes, offsets, 4, result));
  EXPECT_NE(result, bytes);
}

TEST(Mp3GainWalk, StreamsMustBeOpen) {
  CMP3Info table;
  fs::fstream closed, alsoClosed;
  MP3Gain gain;
  // With both streams unopened, WalkFrames returns its parameter error before reading the table.
  EXPECT_EQ(gain.WalkFrames(
                closed, table, alsoClosed, [](int) { return 1; }, nullptr),
            L"Invalid gain parameters.");
}

TEST(Mp3GainWalk, AWriteThatFailsIsReported) {
  // Every write to /dev/full fails for want of space.
  const std::string source = testsupport::Fixture("mp3gain/mpeg1_mono_plain.mp3");
  CMP3Info table;
  ASSERT_TRUE(table.Open(UTF82WSTR(source), 0, true, nullptr));
  fs::fstream in(source, std::ios::in | std::ios::binary);
  fs::fstream full("/dev/full", std::ios::in | std::ios::out | std::ios::binary);
  // On systems without /dev/full this assertion stops the test instead of testing a different
  // failure.
  ASSERT_TRUE(full.is_open());
  RecordingProgress progress(0);
  MP3Gain gain;
  EXPECT_EQ(gain.WalkFrames(
                in, table, full, [](int) { return 1; }, &progress),
            L"Error writing data to the file. Perhaps not enough free space or you do not have sufficient "
            L"permissions.");
  ASSERT_FALSE(progress.Reports.empty());
  // Even when a write fails, the final progress report is 100.
  EXPECT_EQ(progress.Reports.back(), 100);
}
