/*
 * Gain entries are kept as a flat list, and each query sums over every entry that encloses a range
 * or covers a millisecond, so overlapping entries add in decibels.
 */
#include "base/Multiplicator.h"

#include <cmath>
#include <cstdint>

namespace {

// Bounds are summed in 64 bits: entries appended as given may lie anywhere.
bool Encloses(const GainFragment& f, int start, int length) {
  return f.Start <= start && int64_t{start} + length <= int64_t{f.Start} + f.Length;
}

bool Covers(const GainFragment& f, int ms) { return f.Start <= ms && ms < int64_t{f.Start} + f.Length; }

}  // namespace

bool Multiplicator::HasGain() const {
  for (const GainFragment& f : m_Fragments)
    if (f.StartGain != 0.0 || f.EndGain != 0.0) return true;  // a NaN counts as a gain
  return false;
}

Multiplicator::Fragments::iterator Multiplicator::FindFragment(int start, int length) {
  for (auto it = m_Fragments.begin(); it != m_Fragments.end(); ++it)
    if (it->Start == start && it->Length == length) return it;
  return m_Fragments.end();
}

bool Multiplicator::GetGainForFragment(int start, int length, double& gain) const {
  // The gain is zeroed before the argument check, so a refused range still yields 0.
  gain = 0.0;
  if (start < 0 || length < 1) return false;
  for (const GainFragment& f : m_Fragments)
    if (Encloses(f, start, length)) gain += f.StartGain;
  return true;
}

bool Multiplicator::SetGainForFragment(int start, int length, double gain) {
  if (start < 0 || length <= 0) return false;
  double current = 0.0;
  GetGainForFragment(start, length, current);
  auto it = FindFragment(start, length);
  if (it != m_Fragments.end()) {
    // Example: entries [0,1000) at 3 dB and [0,500) at 2 dB; setting [0,500) to 6 finds current 5,
    // so its own entry becomes 6 - (5 - 2) = 3 and the total is 6.
    double own = gain - (current - it->StartGain);
    it->StartGain = own;
    it->EndGain = own;
  } else {
    m_Fragments.push_back({start, length, gain - current, gain - current});
  }
  return true;
}

bool Multiplicator::SetGainForFragment(int start, int length, double startGain, double endGain) {
  m_Fragments.push_back({start, length, startGain, endGain});
  return true;
}

bool Multiplicator::GetGainForPosition(int ms, double& gain) const {
  gain = 0.0;
  if (ms < 0) return false;
  double sum = 0.0;
  for (const GainFragment& f : m_Fragments) {
    if (!Covers(f, ms)) continue;
    if (f.StartGain == f.EndGain) {
      sum += f.StartGain;
    } else {
      double x0 = std::pow(10.0, f.StartGain / 20.0);
      double x1 = std::pow(10.0, f.EndGain / 20.0);
      // Example: a ramp from 0 dB to -20 dB over 1000 ms has amplitudes 1 and 0.1; at ms 500, x =
      // 500 * (0.1 - 1) / 1000 + 1 = 0.55, about -5.2 dB.
      double x = static_cast<double>(int64_t{ms} - f.Start) * (x1 - x0) / static_cast<double>(f.Length) + x0;
      sum += 20.0 * std::log10(x);
    }
  }
  gain = sum;
  return true;
}
