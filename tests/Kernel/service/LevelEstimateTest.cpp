/*
 * Checks how a graph's level is measured. ZQEnergyBuffer keeps the last N min/max samples and
 * reports the widest range that at least the limit's number of them reach, so lone peaks are
 * ignored. EstimateFurtherGain steps through a range at one-sample intervals, scales each sample
 * by the gain envelope at that time, feeds the result to such a buffer, and returns in dB how much
 * more gain the range could take.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Kernel/service/LevelEstimate.h"
#include "base/Multiplicator.h"

namespace {

std::vector<GraphSample> Constant(int count, uint8_t min, uint8_t max) {
  // Identical samples, each built from the given min and max.
  return std::vector<GraphSample>(static_cast<size_t>(count), MakeGraphSample(min, max));
}

constexpr double kMp3Frame = 1152 * 1000.0 / 44100;  // 26.122 ms: window 11, limit 5

}  // namespace

TEST(EnergyBuffer, LevelIsWhatEnoughSamplesReach) {
  ZQEnergyBuffer window;
  window.SetAnalyzeSampleCount(4);
  window.SetEnergyLimit(2);
  window.SetEnergyLimit(-1);  // ignored
  // With a window of 4 and a limit of 2, the level is the second-highest max and the second-lowest
  // min. Min values 56, 106, 76 and 116 give 76.
  for (uint8_t max : {200, 150, 180, 140}) window.Add(MakeGraphSample(static_cast<uint8_t>(256 - max), max));
  GraphSample level = window.CurrentLevel();
  EXPECT_EQ(level.Max, 180);  // 200 alone is not enough
  EXPECT_EQ(level.Min, 76);
  window.Add(MakeGraphSample(128, 128));  // drops 200
  EXPECT_EQ(window.CurrentLevel().Max, 150);

  ZQEnergyBuffer none;
  // With a limit of 0, the level is the full range 0..255.
  none.SetEnergyLimit(0);
  GraphSample any = none.CurrentLevel();
  EXPECT_EQ(any.Min, 0);
  EXPECT_EQ(any.Max, 255);

  ZQEnergyBuffer single;
  // A count of 0 acts as a window of one sample.
  single.SetAnalyzeSampleCount(0);
  single.SetEnergyLimit(1);
  single.Add(MakeGraphSample(10, 250));
  single.Add(MakeGraphSample(100, 150));
  EXPECT_EQ(single.CurrentLevel().Max, 150);  // holds the newest sample only
}

TEST(LevelEstimate, Cases) {
  Multiplicator flat;
  Multiplicator boosted;
  boosted.SetGainForFragment(0, 100000, 6.0);

  struct Case {
    const char* name;
    std::vector<GraphSample> samples;
    int start, length;
    const Multiplicator* envelope;
    double expected;
  };
  std::vector<GraphSample> clicky = Constant(100, 96, 160);
  clicky[50] = MakeGraphSample(0, 255);
  const Case cases[] = {
      {"silence", Constant(100, 128, 128), 0, 2600, &flat, 20 * std::log10(128.0)},
      {"shorter than a sample", Constant(100, 0, 255), 0, 20, &flat, 20 * std::log10(128.0)},
      {"64 to 192", Constant(100, 64, 192), 0, 2600, &flat, 20 * std::log10(128.0 / 65)},
      {"a lone click does not count", clicky, 0, 2600, &flat, 20 * std::log10(128.0 / 33)},
      {"scaled to the rail", Constant(100, 56, 200), 0, 2600, &boosted, 0.0},
  };
  for (const Case& c : cases) {
    double dB = -1;
    ASSERT_TRUE(EstimateFurtherGain(c.samples, kMp3Frame, c.start, c.length, *c.envelope, dB)) << c.name;
    EXPECT_NEAR(dB, c.expected, 1e-9) << c.name;
  }

  double untouched = -7;
  // 10 samples span about 261 ms, so a start of 300 finds no samples: the call fails and leaves dB
  // unchanged.
  EXPECT_FALSE(EstimateFurtherGain(Constant(10, 0, 255), kMp3Frame, 300, 100, flat, untouched));
  EXPECT_EQ(untouched, -7);
  // A sample duration of zero is refused.
  EXPECT_FALSE(EstimateFurtherGain(Constant(10, 0, 255), 0.0, 0, 100, flat, untouched));
}

TEST(LevelEstimate, EnvelopeIsReadAtMultiplesOfTheSampleDuration) {
  // A +12 dB range that starts between two sample times is first seen at
  // the next multiple of the duration from the fragment's start.
  std::vector<GraphSample> samples = Constant(40, 112, 144);
  Multiplicator envelope;
  envelope.SetGainForFragment(100, 1000, 12.0);  // from 100 ms, i.e. samples 4 on (104.5 ms)
  double dB = 0;
  ASSERT_TRUE(EstimateFurtherGain(samples, kMp3Frame, 0, 1000, envelope, dB));
  // 16 * 10^(12/20) = 63.7 -> 128 + 63 = 191; lower 128 - 63.7 = 64.3 -> 64.
  EXPECT_NEAR(dB, 20 * std::log10(128.0 / 64), 1e-9);

  Multiplicator before;
  before.SetGainForFragment(0, 80, 12.0);  // covers only samples 0 to 3
  ASSERT_TRUE(EstimateFurtherGain(samples, kMp3Frame, 0, 1000, before, dB));
  EXPECT_NEAR(dB, 20 * std::log10(128.0 / 17), 1e-9);  // 4 boosted samples are fewer than the limit 5
}
