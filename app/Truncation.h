// Truncation toward zero of the shell's float geometry into the kernel's
// int milliseconds and pixels.
#pragma once

#include <cmath>
#include <limits>

// Defined for any double: NaN and infinities give 0, values beyond int are pinned.
inline int TruncToInt(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(value);
}
