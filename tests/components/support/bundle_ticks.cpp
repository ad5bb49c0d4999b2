#include "tests/components/support/bundle_ticks.h"

#include <atomic>
#include <thread>

#include "Components/compressor/win32_layer/thread_layer.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::test {

int TicksTakenBy(const std::function<void()>& body, uint64_t msPerTick) {
  using namespace zorl::bundle;
  HANDLE tick = CreateEventHandle(nullptr, 0, 0, nullptr);
  SystemTimerEvent.store(tick);
  std::atomic<bool> done{false};
  std::thread runner([&] {
    body();
    done.store(true);
  });
  // Start only once the body waits for its first tick.
  WaitUntil([&] { return done.load() || BlockedWaitersForTest(tick) == 1; });
  int taken = 0;
  while (!done.load()) {
    FakeClock::AdvanceMilliseconds(msPerTick);
    SetEvent(tick);
    bool took = false;
    WaitUntil([&] {
      // Done first: once the body has finished, the flag read after it
      // tells for certain whether the body took this tick.
      bool finished = done.load();
      took = WaitForSingleObject(tick, 0) == WAIT_TIMEOUT;
      return finished || (took && BlockedWaitersForTest(tick) == 1);
    });
    if (took) ++taken;
  }
  runner.join();
  SystemTimerEvent.store(nullptr);
  CloseHandle(tick);
  return taken;
}

}  // namespace zorl::test
