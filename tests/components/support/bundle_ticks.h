// Drives the bundle layer's SystemTimerEvent by hand, one tick at a time.
#pragma once

#include <cstdint>
#include <functional>

namespace zorl::test {

// Installs a fresh event as the bundle's SystemTimerEvent and runs the body
// on a thread of its own. Each tick moves the fake clock (which the caller
// has installed) by msPerTick, sets the event, and waits until the body has
// taken the tick and either waits for the next one or has finished.
// Returns the number of ticks the body took. Empties SystemTimerEvent again.
int TicksTakenBy(const std::function<void()>& body, uint64_t msPerTick);

}  // namespace zorl::test
