/*
 * Reads a system clock as a single count of nanoseconds.
 */
#include "launcher/base/timestamp.h"

#include <time.h>

namespace harrowmint {

namespace {
Timestamp readClock(clockid_t clock) {
  struct timespec now;
  if (::clock_gettime(clock, &now) != 0) return 0;
  // The cast comes first so that the multiplication runs in 128 bits; 2 s and 5 ns give
  // 2000000005.
  return static_cast<Timestamp>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

Timestamp currentTimestamp() { return readClock(CLOCK_REALTIME); }

Timestamp monotonicTimestamp() { return readClock(CLOCK_MONOTONIC); }

}  // namespace harrowmint
