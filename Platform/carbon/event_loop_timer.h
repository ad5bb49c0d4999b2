// Repeating timers of the application event loop.
//
// Each timer is a thread that calls its handler at absolute deadlines
// (first firing after the delay, then every interval), so the rate does not
// drift with the handler's own run time. A deadline that has already passed
// fires at once; deadlines missed by more than one interval are skipped
// rather than fired in a burst.
#pragma once

namespace zorl::platform {

struct EventLoopTimer;
using EventLoopTimerRef = EventLoopTimer*;
using EventLoopTimerProcPtr = void (*)(EventLoopTimerRef timer, void* userData);

// Starts a timer. Returns null when the timer thread cannot be started.
EventLoopTimerRef InstallEventLoopTimer(double fireDelaySeconds, double intervalSeconds,
                                        EventLoopTimerProcPtr handler, void* userData);

// Stops the timer: returns once its handler has run for the last time.
// Must not be called from the timer's own handler.
void RemoveEventLoopTimer(EventLoopTimerRef timer);

}  // namespace zorl::platform
