#include "aacgain/GainData.h"

#include <algorithm>

namespace aacgain {

uint8_t ChangedGlobalGain(const GainLocation& location, int steps) {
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
  bytes[0] = static_cast<unsigned char>((bytes[0] & (0xFF << b) & 0xFF) | (value >> (8 - b)));
  bytes[1] = static_cast<unsigned char>(((value << b) & 0xFF) | (bytes[1] & (0xFF >> (8 - b))));
}

}  // namespace aacgain
