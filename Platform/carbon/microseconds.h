// The platform's microsecond clock.
//
// A monotonic count of microseconds; the receiver's millisecond clock and
// every sleep are measured on it. Tests may put their own count in its place
// to step time by hand.
#pragma once

#include <cstdint>

namespace zorl::platform {

// Microseconds since an arbitrary fixed point (never goes backwards).
uint64_t Microseconds64();

// Test hook: replaces the clock by the given function; null restores the
// monotonic clock. Set it before the threads that read the clock start.
void SetMicrosecondsSourceForTest(uint64_t (*source)());

}  // namespace zorl::platform
