/*
 * Computes a global_gain field's new value and writes such values into buffers that may hold any
 * slice of the file. ApplyFieldChanges finds the sorted changes that reach a buffer and passes
 * each through PutGlobalGain on a two-byte scratch copy.
 */
#include "aacgain/GainData.h"

#include <algorithm>

namespace aacgain {

uint8_t ChangedGlobalGain(const GainLocation& location, int steps) {
  // Example: value 100, scale factors 10 ... 250, steps +8 gives min(8, 5) = 5, so 105; steps -20
  // gives max(-20, -10) = -10, so 90. With no scale factors (256 above -1) only the final clamp
  // applies.
  if (location.lowestScaleFactor <= location.highestScaleFactor) {
    steps = std::min(steps, 255 - location.highestScaleFactor);
    steps = std::max(steps, -static_cast<int>(location.lowestScaleFactor));
  }
  return static_cast<uint8_t>(std::clamp(location.value + steps, 0, 255));
}

void PutGlobalGain(unsigned char* bytes, uint8_t bitsInFirstByte, uint8_t value) {
  if (bitsInFirstByte == 0) {
    bytes[0] = value;
    return;
  }
  const int b = bitsInFirstByte;
  // For b = 3 the first byte keeps its 5 high bits and takes the value's 3 high bits; the second
  // byte takes the value's 5 low bits as its high bits and keeps its own 3 low bits.
  bytes[0] = static_cast<unsigned char>((bytes[0] & (0xFF << b) & 0xFF) | (value >> (8 - b)));
  bytes[1] = static_cast<unsigned char>(((value << b) & 0xFF) | (bytes[1] & (0xFF >> (8 - b))));
}

void ApplyFieldChanges(const std::vector<FieldChange>& changes, uint64_t offset, uint8_t* bytes, size_t count) {
  const uint64_t end = offset + count;
  // A field starts at most one byte before the bytes it touches.
  auto change = std::lower_bound(changes.begin(), changes.end(), offset == 0 ? 0 : offset - 1,
                                 [](const FieldChange& c, uint64_t v) { return c.at < v; });
  for (; change != changes.end() && change->at < end; ++change) {
    unsigned char field[2] = {0, 0};
    const uint64_t width = change->bitsInFirstByte == 0 ? 1 : 2;
    for (uint64_t k = 0; k < width; ++k) {
      // Bytes of a straddling field that lie outside the buffer stay 0 in the scratch copy and are
      // never written back.
      if (change->at + k >= offset && change->at + k < end) field[k] = bytes[change->at + k - offset];
    }
    PutGlobalGain(field, change->bitsInFirstByte, change->value);
    for (uint64_t k = 0; k < width; ++k) {
      if (change->at + k >= offset && change->at + k < end) bytes[change->at + k - offset] = field[k];
    }
  }
}

}  // namespace aacgain
