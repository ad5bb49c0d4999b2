// The clocks the transport reads: the millisecond tick (timeGetTime), the
// wall-clock seconds of the jitter statistics windows and the time of day.
//
// Tests replace all three by one hand-stepped clock, so rules measured in
// seconds or minutes (the 5000 ms ordering rule, the 10-second window, the
// learning time of automatic jitter sizing) run in milliseconds. While the
// test clock runs, nothing moves time but AdvanceTestClock; waking threads
// that wait for the tick stays the test's own business (it sets
// SystemTimerEvent itself).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace zorl::receiver {

// Wall-clock seconds (time()) as the transport sees them.
time_t TransportWallSeconds();
// gettimeofday as the transport sees it; returns 0.
int TransportGetTimeOfDay(timeval* now);

// Puts the test clock in place: from now on timeGetTime, the microsecond
// clock under it, TransportWallSeconds and TransportGetTimeOfDay stand still
// until AdvanceTestClock moves them. The wall clock starts at wallSeconds.
// The millisecond tick continues from its present value, never backwards.
void StartTestClock(time_t wallSeconds);
// Moves every clock forward by the given milliseconds.
void AdvanceTestClock(uint32_t milliseconds);
// Gives the system clocks back.
void StopTestClock();
bool TestClockRunning();

}  // namespace zorl::receiver
