#pragma once

namespace harrowmint {

// Nanoseconds, signed 128-bit.
using Timestamp = __int128;

// Since the Unix epoch, from the real-time clock. 0 when the clock cannot be
// read; that is no error.
Timestamp currentTimestamp();

// Since an arbitrary moment, from the monotonic clock, which no change of
// the system's time moves: for measuring intervals. 0 when the clock cannot
// be read.
Timestamp monotonicTimestamp();

}  // namespace harrowmint
