// Fragment equality for test expectations (found by argument lookup).
#pragma once

#include "Kernel/document/AudioTypes.h"

inline bool operator==(const AudioFragment& a, const AudioFragment& b) {
  return a.FragCtrlr == b.FragCtrlr && a.FragStart == b.FragStart && a.FragLength == b.FragLength;
}
