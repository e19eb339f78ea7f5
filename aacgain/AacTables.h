// Scale-factor band tables of ISO/IEC 14496-3 by sampling-frequency index,
// and the other per-rate limits that the syntax needs.
#pragma once

#include <cstdint>

namespace aacgain {

constexpr int kMaxBands = 51;

struct BandTable {
  int count = 0;                      // number of scale-factor bands
  uint16_t offsets[kMaxBands + 1]{};  // band starts, then the window's length
};

// The band table of a long window of `frameLength` (1024, 960, 512 or 480)
// samples, or of a short window (frameLength / 8) when `shortWindow`; false
// when the standard has none for that rate and length.
bool GetBandTable(int sfIndex, int frameLength, bool shortWindow, BandTable& table);

// Highest band + 1 that Main-profile prediction covers at the rate.
int PredictionBandLimit(int sfIndex);

}  // namespace aacgain
