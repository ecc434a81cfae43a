#include "launcher/base/timestamp.h"

#include <time.h>

namespace harrowmint {

Timestamp currentTimestamp() {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<Timestamp>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace harrowmint
