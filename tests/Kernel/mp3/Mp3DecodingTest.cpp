// Decoding batches of frames into 8-bit PCM, the quarter-rate mode, and the
// reduction of PCM to waveform columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <numeric>
#include <vector>

#include <boost/filesystem/fstream.hpp>

#include "Kernel/mp3/MP3Info.h"
#include "Kernel/mp3/Mp3Controller.h"
#include "base/Paths.h"
#include "tests/support/TestSupport.h"

using testsupport::Fixture;
using testsupport::WFixture;

namespace {

struct Decoder {
  explicit Decoder(int k) : owner(Mp3Controller::CreateMP3Decoder(k)), d(owner.get()) {}
  std::unique_ptr<Mpg123Decoder> owner;
  Mpg123Decoder* d;
};

struct Scanned {
  explicit Scanned(const std::string& fixture) : stream(Fixture(fixture), std::ios::binary) {
    info.Open(WFixture(fixture), 0, true, nullptr);
  }
  CMP3Info info;
  boost::filesystem::ifstream stream;
};

std::list<int> Range(int first, int count) {
  std::list<int> frames(static_cast<size_t>(count));
  std::iota(frames.begin(), frames.end(), first);
  return frames;
}

std::vector<unsigned char> Decode(Scanned& s, Mpg123Decoder* d, const std::list<int>& frames) {
  std::vector<unsigned char> out(
      static_cast<size_t>(Mp3Controller::CalculateDecodedDataSize(std::max<int>(1, static_cast<int>(frames.size())))));
  int got = Mp3Controller::DecodeFrames(out.data(), static_cast<int>(out.size()), frames, true, s.info, s.stream, d);
  out.resize(static_cast<size_t>(std::max(got, 0)));
  return out;
}

}  // namespace

TEST(Mp3Decoder, InstancesZeroToThreeOnly) {
  for (int k = 0; k < 4; ++k) {
    Decoder d(k);
    ASSERT_NE(d.d, nullptr) << k;
    EXPECT_NE(d.d->pHandle, nullptr) << k;
    EXPECT_EQ(d.d->nQuarterRate, 0) << k;
  }
  for (int k : {-1, 4, 100}) EXPECT_EQ(Mp3Controller::CreateMP3Decoder(k).get(), nullptr) << k;
}

// Every decoded frame adds a fixed number of bytes: a quarter in the
// quarter-rate mode, 1152 or 576 at full rate.
TEST(Mp3Decoder, BytesPerFrame) {
  struct Case {
    const char* fixture;
    int full;
  } cases[] = {{"mp3/stereo_cbr128.mp3", 1152}, {"mp3/joint_cbr128_notag.mp3", 1152}, {"mp3/mono_cbr64.mp3", 1152},
               {"mp3/mpeg2_22k.mp3", 576},      {"mp3/mpeg25_8k.mp3", 576},           {"mp3/crc_protected.mp3", 1152}};
  for (const Case& c : cases) {
    Scanned s(c.fixture);
    ASSERT_GT(s.info.GetFramesCount(), 21) << c.fixture;
    Decoder d(1);
    for (int first : {0, 5}) {
      EXPECT_EQ(Decode(s, d.d, Range(first, 15)).size(), 15u * c.full) << c.fixture << " from " << first;
      set_optimization_state(d.d, 1);
      EXPECT_EQ(Decode(s, d.d, Range(first, 15)).size(), 15u * c.full / 4) << c.fixture << " from " << first;
      set_optimization_state(d.d, 0);
    }
  }
}

// The quarter-rate output keeps the samples at 0, 2, ..., 14 of every 32.
TEST(Mp3Decoder, QuarterRateKeepsPositionsOfEvery32) {
  Scanned s("mp3/stereo_cbr128.mp3");
  Decoder d(2);
  std::list<int> frames = Range(3, 12);
  std::vector<unsigned char> full = Decode(s, d.d, frames);
  set_optimization_state(d.d, 7);
  std::vector<unsigned char> quarter = Decode(s, d.d, frames);
  ASSERT_EQ(full.size(), 12u * 1152);
  ASSERT_EQ(quarter.size(), 12u * 288);
  for (size_t j = 0; j < full.size() / 32; ++j)
    for (size_t m = 0; m < 8; ++m) ASSERT_EQ(quarter[8 * j + m], full[32 * j + 2 * m]) << j << " " << m;
  // The switch survives any number of batches.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Decode(s, d.d, frames).size(), 12u * 288);
  EXPECT_EQ(d.d->nQuarterRate, 7);
}

TEST(Mp3Decoder, LastFrameAndFramesBeyondTheTable) {
  Scanned s("mp3/stereo_cbr128.mp3");
  int n = s.info.GetFramesCount();
  Decoder d(0);
  EXPECT_TRUE(Decode(s, d.d, {n - 1}).empty());
  // One frame in, one frame out, also alone and right after a reset.
  for (int i : {0, 1, 5, n - 2}) EXPECT_EQ(Decode(s, d.d, {i}).size(), 1152u) << i;
  EXPECT_EQ(Decode(s, d.d, Range(n - 4, 10)).size(), 3u * 1152);
  EXPECT_TRUE(Decode(s, d.d, {}).empty());
}

TEST(Mp3Decoder, NothingWithoutDecoderOrBuffer) {
  Scanned s("mp3/stereo_cbr128.mp3");
  Decoder d(0);
  std::vector<unsigned char> out(5000);
  std::list<int> frames{1};
  EXPECT_EQ(Mp3Controller::DecodeFrames(nullptr, 5000, frames, true, s.info, s.stream, d.d), 0);
  EXPECT_EQ(Mp3Controller::DecodeFrames(out.data(), 0, frames, true, s.info, s.stream, d.d), 0);
  EXPECT_EQ(Mp3Controller::DecodeFrames(out.data(), 5000, frames, true, s.info, s.stream, nullptr), 0);
  Mpg123Decoder noHandle;
  EXPECT_EQ(Mp3Controller::DecodeFrames(out.data(), 5000, frames, true, s.info, s.stream, &noHandle), 0);
}

// Silence decodes to 128; a left channel that is silent stays silent
// however loud the right one is.
TEST(Mp3Decoder, SilenceIs128AndTheLeftChannelIsTaken) {
  Scanned s("mp3/left_silent.mp3");
  Decoder d(3);
  set_optimization_state(d.d, 1);
  std::vector<unsigned char> pcm = Decode(s, d.d, Range(0, s.info.GetFramesCount() - 1));
  ASSERT_EQ(pcm.size(), static_cast<size_t>(s.info.GetFramesCount() - 1) * 288);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](unsigned char b) { return b == 128; }));
}

// A short read feeds only the bytes that came: frames cut off by the end of
// the file yield what decodes and nothing read from uninitialised memory.
TEST(Mp3Decoder, TruncatedFileFeedsOnlyWhatWasRead) {
  for (const char* f : {"mp3/truncated_midframe.mp3", "mp3/truncated_midheader.mp3"}) {
    Scanned s(f);
    int n = s.info.GetFramesCount();
    Decoder d(1);
    std::vector<unsigned char> pcm = Decode(s, d.d, Range(0, n));
    EXPECT_LE(pcm.size(), static_cast<size_t>(n - 1) * 1152) << f;
    EXPECT_EQ(pcm.size() % 1152, 0u) << f;
  }
}

TEST(Mp3Samples, ColumnsOfBytes) {
  std::vector<unsigned char> bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  std::list<GraphSample> out;
  ASSERT_TRUE(Mp3Controller::CreateSamples(bytes.data(), 10, out, 3));
  std::vector<std::pair<int, int>> got;
  for (const GraphSample& g : out) {
    got.emplace_back(g.Min, g.Max);
    EXPECT_EQ(g.Reserved[0] | g.Reserved[1] | g.Reserved[2], 0);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{10, 40}, {50, 70}, {80, 100}}));

  ASSERT_TRUE(Mp3Controller::CreateSamples(bytes.data(), 3, out, 5));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.back().Min, 30);
  EXPECT_EQ(out.back().Max, 30);

  out.assign(2, MakeGraphSample(1, 2));
  EXPECT_FALSE(Mp3Controller::CreateSamples(bytes.data(), 0, out, 3));
  EXPECT_EQ(out.size(), 2u);
}

namespace {

bool AllSilent(const unsigned char* p, size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 128; });
}

}  // namespace

// Frames far apart decode in one batch when each is rebuilt without its
// bit reservoir: every frame gives its samples, where the frame fed alone
// lacks the main data that stand in the frames before it.
TEST(Mp3Decoder, SparseFramesAreRebuiltWithoutReservoir) {
  Scanned s("mp3/stereo_cbr128.mp3");
  Decoder d(0);
  std::list<int> frames{12, 25, 40};
  std::vector<unsigned char> out(5000 * 3);
  int got = Mp3Controller::DecodeFrames(out.data(), static_cast<int>(out.size()), frames, false, s.info, s.stream, d.d);
  ASSERT_EQ(got, 3 * 1152);
  // The second granule of each frame has the tone (the first one overlaps
  // with the silence before the batch).
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(AllSilent(out.data() + k * 1152 + 576, 576)) << k;
  for (int i : frames) {
    std::vector<unsigned char> alone = Decode(s, d.d, {i});
    ASSERT_EQ(alone.size(), 1152u);
    EXPECT_TRUE(AllSilent(alone.data(), alone.size())) << i;
  }

  // The rebuilt frame keeps the header and has main_data_begin 0.
  std::list<FrameFileInfo> infos;
  Mp3Controller::GetFramesOffsets(infos, Range(12, 30), s.info);
  std::unique_ptr<char[]> hold;
  int windowLength = 0;
  int windowStart = 0;
  ASSERT_TRUE(Mp3Controller::ReadRawData(infos, hold, windowLength, windowStart, s.stream));
  char* window = hold.get();
  auto mdbAt = [&](int offset) {
    return Mp3Controller::GetBitReservoirOffset(offset, window, windowLength, windowStart, s.info);
  };
  // A frame whose main data fit its own length (the others give the
  // following frame in their place).
  auto f = std::find_if(infos.begin(), infos.end(), [&](const FrameFileInfo& i) {
    return mdbAt(i.Offset) > 0 && mdbAt(i.Offset) <= mdbAt(i.Offset + i.Length);
  });
  ASSERT_NE(f, infos.end());
  EXPECT_EQ(Mp3Controller::GetHeaderInfoSize(f->Offset, s.info, window, windowLength, windowStart), 36);
  EXPECT_FALSE(Mp3Controller::FrameHasCRC(f->Offset, window, windowLength, windowStart));
  std::vector<char> rebuilt(6000);
  int n = Mp3Controller::GetNullReservoirFrame(*f, rebuilt.data(), 6000, window, windowLength, windowStart, s.info);
  ASSERT_EQ(n, f->Length);
  EXPECT_EQ(std::memcmp(rebuilt.data(), window + (f->Offset - windowStart), 4), 0);
  EXPECT_EQ(Mp3Controller::GetBitReservoirOffset(0, rebuilt.data(), n, 0, s.info), 0);
  // Too little space: nothing is written.
  EXPECT_EQ(Mp3Controller::GetNullReservoirFrame(*f, rebuilt.data(), 10, window, windowLength, windowStart, s.info),
            -1);
  char four[4];
  EXPECT_TRUE(Mp3Controller::ReadDataFromRawData(f->Offset, four, 4, window, windowLength, windowStart));
  EXPECT_FALSE(
      Mp3Controller::ReadDataFromRawData(windowStart + windowLength - 2, four, 4, window, windowLength, windowStart));
}

TEST(Mp3Decoder, SparseFramesWithCrcAndLowerSampleRates) {
  for (const char* fixture : {"mp3/crc_protected.mp3", "mp3/mpeg2_22k.mp3", "mp3/mono_cbr64.mp3"}) {
    Scanned s(fixture);
    Decoder d(0);
    std::list<int> frames{10, 20};
    std::vector<unsigned char> out(5000 * 2);
    int got =
        Mp3Controller::DecodeFrames(out.data(), static_cast<int>(out.size()), frames, false, s.info, s.stream, d.d);
    int perFrame = s.info.m_nVersionId == 3 ? 1152 : 576;
    ASSERT_EQ(got, 2 * perFrame) << fixture;
    EXPECT_FALSE(AllSilent(out.data() + perFrame + perFrame / 2, static_cast<size_t>(perFrame / 2))) << fixture;
  }
}
