// The time of day held still for a test: while a HeldClock lives, the thread
// that made it reads CLOCK_REALTIME as the time it holds; other threads and
// other clocks read on. Files are still stamped by the kernel's clock, so a
// test can take or check a file's identity at a chosen distance from the
// file's times:
//   testsupport::HeldClock clock(testsupport::ChangedNs(path) + 1000000);
//   IdentityOf(path, identity);  // taken 1 ms after the file's last change
// A test program that holds the clock links tevaro_held_clock.
#pragma once

#include <cstdint>

namespace testsupport {

class HeldClock {
 public:
  explicit HeldClock(int64_t ns);
  ~HeldClock();
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;
  // Holds the clock at another time.
  void Set(int64_t ns);

 private:
  int64_t m_Before;
};

}  // namespace testsupport
