#include "tests/support/HeldClock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// The time of day this thread's clock holds, in nanoseconds since the epoch;
// negative while it runs.
thread_local int64_t t_HeldNs = -1;

}  // namespace

// Every reading of a clock in this program: the system's, but the time of
// day on a thread that holds it.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  if (clock == CLOCK_REALTIME && t_HeldNs >= 0) {
    time->tv_sec = static_cast<time_t>(t_HeldNs / 1000000000);
    time->tv_nsec = static_cast<long>(t_HeldNs % 1000000000);
    return 0;
  }
  return static_cast<int>(::syscall(SYS_clock_gettime, clock, time));
}

namespace testsupport {

HeldClock::HeldClock(int64_t ns) : m_Before(t_HeldNs) { t_HeldNs = ns; }

HeldClock::~HeldClock() { t_HeldNs = m_Before; }

void HeldClock::Set(int64_t ns) { t_HeldNs = ns; }

}  // namespace testsupport
