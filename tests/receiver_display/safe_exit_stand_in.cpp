// The tests' shutdown: the receiver would stop here; the test only counts.
// Compiled into every test program (not into the support library), so the
// modules that reach for it always find it.
#include "Receiver/app/startup.h"
#include "tests/receiver_display/display_fixture.h"

namespace zorl::test {
int g_safeExitCalls = 0;
}  // namespace zorl::test

namespace zorl::receiver {
void SafeExit(int) { ++test::g_safeExitCalls; }
}  // namespace zorl::receiver
