/*
 * Formats seconds since 1970 as UTC text, leaving off the odd seconds; a time gmtime_r cannot
 * convert gives a fixed phrase.
 */
#include "pack/seal/utc_time.h"

#include <ctime>

namespace harrowmint::pack {

std::string utcMinuteText(int64_t seconds) {
  time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  if (gmtime_r(&time, &parts) == nullptr) return "an unreadable time";
  char text[32];
  size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return std::string(text, length);
}

}  // namespace harrowmint::pack
