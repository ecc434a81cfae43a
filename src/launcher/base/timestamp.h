#pragma once

namespace harrowmint {

// Nanoseconds since the Unix epoch from the real-time clock, signed 128-bit.
using Timestamp = __int128;

// 0 when the clock cannot be read; that is no error.
Timestamp currentTimestamp();

}  // namespace harrowmint
