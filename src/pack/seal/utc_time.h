#pragma once

// Times of signatures as the tool prints them.

#include <cstdint>
#include <string>

namespace harrowmint::pack {

// "2023-03-12 23:28 UTC" for seconds since 1970.
std::string utcMinuteText(int64_t seconds);

}  // namespace harrowmint::pack
