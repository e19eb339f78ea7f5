// Number conversions shared by the window's classes.
#pragma once

#include <cmath>
#include <limits>

// Truncation toward zero that stays defined for any double.
inline int TruncToInt(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(value);
}
