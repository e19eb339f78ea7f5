/*
 * Tests Multiplicator, an envelope of gain ranges in milliseconds. Each test sets ranges with
 * SetGainForFragment, then reads totals back with GetGainForPosition at a position or
 * GetGainForFragment over a range, or inspects the stored entries through GetFragments.
 * Overlapping entries add up, and a range set inside another stores its difference from the
 * enclosing total. Ramps run between a start and an end gain. Bad ranges are refused and leave
 * nothing stored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Multiplicator.h"

namespace {

// Start and length of a range with its gain; in expectations the gain is the total expected over
// that range.
struct Entry {
  int start, length;
  double gain;
};
// A position and the total gain expected there.
struct Probe {
  int ms;
  double gain;
};

}  // namespace

// With nothing set, the duration reads -1 and every getter writes 0 to its output, even when it
// returns false for a negative position or an empty range.
TEST(Multiplicator, EmptyEnvelope) {
  Multiplicator m;
  EXPECT_EQ(m.GetFileDuration(), -1);
  EXPECT_FALSE(m.HasGain());
  double g = 7;
  EXPECT_TRUE(m.GetGainForPosition(0, g));
  EXPECT_EQ(g, 0.0);
  g = 7;
  EXPECT_FALSE(m.GetGainForPosition(-1, g));
  EXPECT_EQ(g, 0.0);
  g = 7;
  EXPECT_FALSE(m.GetGainForFragment(0, 0, g));
  EXPECT_EQ(g, 0.0);
  EXPECT_TRUE(m.FindFragment(0, 1) == m.GetFragments().end());
}

// Ranges set one after another, then the totals at positions and of ranges.
TEST(Multiplicator, SumsNestingAndOverlaps) {
  struct Case {
    const char* name;
    std::vector<Entry> set;
    // Expected number of stored entries after all sets, showing whether a set replaced an entry or
    // appended one.
    size_t entries;
    std::vector<Probe> positions;
    std::vector<Entry> ranges;  // expected total gain of a range
  } cases[] = {
      {"same range twice keeps one entry",
       {{0, 1000, 3.0}, {0, 1000, 6.0}},
       1,
       {{0, 6.0}, {999, 6.0}, {1000, 0.0}},
       {{0, 1000, 6.0}}},
      {"nested range appends the difference",
       {{0, 10000, 3.0}, {2000, 1000, -1.5}},
       2,
       {{2500, -1.5}, {5000, 3.0}, {1999, 3.0}, {3000, 3.0}},
       {{2000, 1000, -1.5}, {0, 10000, 3.0}}},
      {"partial overlap adds where both cover",
       {{0, 1000, 3.0}, {500, 1000, 6.0}},
       2,
       {{700, 9.0}, {1200, 6.0}, {499, 3.0}, {1500, 0.0}},
       {{500, 1000, 6.0}, {0, 1000, 3.0}, {600, 100, 9.0}}},
      {"outer range reset after nesting",
       {{0, 10000, 3.0}, {2000, 1000, -1.5}, {0, 10000, 0.0}},
       2,
       {{2500, -4.5}, {5000, 0.0}},
       {{0, 10000, 0.0}, {2000, 1000, -4.5}}},
      {"inner range changed in place",
       {{0, 10000, 3.0}, {2000, 1000, -1.5}, {2000, 1000, 6.0}},
       2,
       {{2500, 6.0}, {5000, 3.0}},
       {{2000, 1000, 6.0}}},
      {"three levels",
       {{0, 9000, 1.5}, {1000, 5000, 3.0}, {2000, 1000, 4.5}},
       3,
       {{500, 1.5}, {1500, 3.0}, {2500, 4.5}, {3500, 3.0}, {8000, 1.5}},
       {{2000, 1000, 4.5}, {2100, 10, 4.5}}},
  };
  // A fresh Multiplicator per case, so entries of one case never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Multiplicator m;
    for (const Entry& e : c.set) EXPECT_TRUE(m.SetGainForFragment(e.start, e.length, e.gain));
    // In "outer range reset after nesting", the inner entry is stored as -4.5, so 3.0 - 4.5 =
    // -1.5. Resetting the outer range to 0.0 leaves that entry alone, so position 2500 totals 0.0
    // - 4.5.
    EXPECT_EQ(m.GetFragments().size(), c.entries);
    for (const Probe& p : c.positions) {
      // Seeded with 99 so an output the call never wrote stands out.
      double g = 99;
      EXPECT_TRUE(m.GetGainForPosition(p.ms, g));
      EXPECT_NEAR(g, p.gain, 1e-12) << "at " << p.ms;
    }
    for (const Entry& r : c.ranges) {
      double g = 99;
      EXPECT_TRUE(m.GetGainForFragment(r.start, r.length, g));
      EXPECT_NEAR(g, r.gain, 1e-12) << "range " << r.start << "+" << r.length;
    }
  }
}

TEST(Multiplicator, SameRangeTwiceLeavesOneEntryOfTheNewGain) {
  Multiplicator m;
  m.SetGainForFragment(0, 1000, 3.0);
  m.SetGainForFragment(0, 1000, 6.0);
  ASSERT_EQ(m.GetFragments().size(), 1u);
  EXPECT_EQ(m.GetFragments()[0].StartGain, 6.0);
  EXPECT_EQ(m.GetFragments()[0].EndGain, 6.0);
}

// The wanted total inside is -1.5 over an outer 3.0, so the stored entry is -1.5 - 3.0 = -4.5.
TEST(Multiplicator, NestedEntryHoldsTheDifference) {
  Multiplicator m;
  m.SetGainForFragment(0, 10000, 3.0);
  m.SetGainForFragment(2000, 1000, -1.5);
  ASSERT_EQ(m.GetFragments().size(), 2u);
  EXPECT_DOUBLE_EQ(m.GetFragments()[1].StartGain, -4.5);
}

// Expected gains turn the dB ends into amplitudes (0 dB is 1.0), interpolate them by offset over
// length, and convert back. The end is exclusive, so 1000 on a 0+1000 ramp gives 0.
TEST(Multiplicator, Ramps) {
  struct Case {
    GainFragment ramp;
    int ms;
    double gain;  // 0 where the ramp does not cover the position
  } cases[] = {
      {{0, 1000, 0.0, -40.0}, 0, 0.0},
      {{0, 1000, 0.0, -40.0}, 500, 20.0 * std::log10(0.5 * (0.01 - 1.0) + 1.0)},
      {{0, 1000, 0.0, -40.0}, 999, 20.0 * std::log10(999.0 * (0.01 - 1.0) / 1000.0 + 1.0)},
      {{0, 1000, 0.0, -40.0}, 1000, 0.0},
      {{1000, 2000, -20.0, 0.0}, 1000, -20.0},
      {{1000, 2000, -20.0, 0.0}, 2000, 20.0 * std::log10(1000.0 * (1.0 - 0.1) / 2000.0 + 0.1)},
      {{1000, 2000, -20.0, 0.0}, 999, 0.0},
  };
  for (const Case& c : cases) {
    Multiplicator m;
    m.SetGainForFragment(c.ramp.Start, c.ramp.Length, c.ramp.StartGain, c.ramp.EndGain);
    double g = 99;
    EXPECT_TRUE(m.GetGainForPosition(c.ms, g));
    EXPECT_NEAR(g, c.gain, 1e-9) << c.ms;
  }
  Multiplicator m;
  m.SetGainForFragment(0, 1000, 0.0, -40.0);
  double g = 0;
  m.GetGainForPosition(500, g);
  // At the midpoint the amplitude is 0.505, about -5.9 dB, far from the -20 dB of a straight line
  // in dB.
  EXPECT_NEAR(g, -5.9, 0.05);
  // A ramp counts with its start gain for a range; setting its own range flattens it.
  m.SetGainForFragment(0, 2000, 3.0);
  double range = 0;
  m.GetGainForFragment(0, 1000, range);
  EXPECT_DOUBLE_EQ(range, 3.0);
  m.SetGainForFragment(0, 1000, 1.5);
  // Setting the ramp's exact range replaces that entry with a flat gain.
  EXPECT_EQ(m.GetFragments()[0].StartGain, m.GetFragments()[0].EndGain);
  m.GetGainForPosition(500, g);
  EXPECT_DOUBLE_EQ(g, 1.5);
}

// Zero-gain entries are kept but do not make HasGain true. A ramp with a nonzero end, or a NaN
// start, does.
TEST(Multiplicator, ZeroGainEntriesStayButCountAsNoGain) {
  Multiplicator m;
  m.SetGainForFragment(0, 1000, 3.0);
  EXPECT_TRUE(m.HasGain());
  m.SetGainForFragment(0, 1000, 0.0);
  EXPECT_EQ(m.GetFragments().size(), 1u);
  EXPECT_FALSE(m.HasGain());
  m.SetGainForFragment(5000, 10, 0.0, -3.0);
  EXPECT_TRUE(m.HasGain());

  Multiplicator n;
  n.SetGainForFragment(0, 10, std::numeric_limits<double>::quiet_NaN(), 0.0);
  EXPECT_TRUE(n.HasGain());
}

// A negative start and a zero or negative length are all refused.
TEST(Multiplicator, BadRangesChangeNothing) {
  Multiplicator m;
  EXPECT_FALSE(m.SetGainForFragment(-1, 1000, 3.0));
  EXPECT_FALSE(m.SetGainForFragment(0, 0, 3.0));
  EXPECT_FALSE(m.SetGainForFragment(0, -5, 3.0));
  EXPECT_TRUE(m.GetFragments().empty());
  double g = 5;
  EXPECT_FALSE(m.GetGainForFragment(-1, 10, g));
  EXPECT_EQ(g, 0.0);
}

// Clear drops the entries but not the duration set before.
TEST(Multiplicator, ClearKeepsTheDuration) {
  Multiplicator m;
  m.SetFileDuration(12345);
  m.SetGainForFragment(0, 1000, 3.0);
  m.Clear();
  EXPECT_TRUE(m.GetFragments().empty());
  EXPECT_FALSE(m.HasGain());
  EXPECT_EQ(m.GetFileDuration(), 12345);
}

// A ramp running past the int range is kept. Inside the full-range 1.5, its small negative part
// lowers a position just after its start below 1.5, while a range over it counts the start gain
// 0.0.
TEST(Multiplicator, EntriesNearTheEndOfTheIntRange) {
  Multiplicator m;
  const int big = std::numeric_limits<int>::max() - 10;
  m.SetGainForFragment(big, 1000, 0.0, -6.0);  // appended as given
  m.SetGainForFragment(0, std::numeric_limits<int>::max(), 1.5);
  double g = 0;
  EXPECT_TRUE(m.GetGainForPosition(big + 5, g));
  EXPECT_LT(g, 1.5);
  EXPECT_GT(g, 1.4);
  EXPECT_TRUE(m.GetGainForFragment(big, 5, g));
  EXPECT_DOUBLE_EQ(g, 1.5);
}
