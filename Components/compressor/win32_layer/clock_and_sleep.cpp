// The bundle's millisecond clock and Sleep.
#include "Components/compressor/win32_layer/handle_records.h"
#include "Platform/carbon/event_manager.h"
#include "Platform/carbon/microseconds.h"

namespace zorl::bundle {
namespace {

// The bundle's own origin, taken by the first reading; compare-and-swap so
// that two first readers agree on one origin. 0 = not taken yet.
std::atomic<uint64_t> g_clockOrigin{0};

}  // namespace

DWORD timeGetTime() {
  uint64_t now = platform::Microseconds64() / 1000u;
  uint64_t origin = g_clockOrigin.load(std::memory_order_acquire);
  if (origin == 0) {
    uint64_t expected = 0;
    origin = g_clockOrigin.compare_exchange_strong(expected, now, std::memory_order_acq_rel) ? now : expected;
  }
  // A reader that lost the race may hold a count older than the origin.
  if (now < origin) now = origin;
  return DWORD(now - origin + 1);
}

void Sleep(DWORD milliseconds) {
  // Serialises the event-queue pumping of all sleepers; never held while
  // waiting for a tick.
  static std::mutex pumpLock;
  if (int32_t(milliseconds) < 0) return;
  const DWORD start = timeGetTime();
  auto elapsed = [start] { return DWORD(timeGetTime() - start); };
  DWORD remaining = milliseconds;
  for (;;) {
    HANDLE tick = SystemTimerEvent.load();
    if (tick) {
      if (!detail::IsEvent(tick)) detail::FatalStop(detail::kNotAnEvent);
      detail::WaitAndClear(static_cast<detail::EventObject*>(tick));
    } else {
      std::lock_guard lock(pumpLock);
      platform::EventRecord event;
      if (milliseconds == 0) {
        // A single look at the queue.
        platform::EventAvail(0, &event);
        platform::YieldToAnyThread();
        return;
      }
      if (elapsed() > milliseconds) return;
      platform::EventAvail(0, &event);
      platform::YieldToAnyThread();
      platform::EventAvail(0, &event);
      platform::WaitNextEvent(0, &event, 1, nullptr);
    }
    if (milliseconds == 0) return;
    // Ends after one step per millisecond, or earlier once the clock shows
    // the whole time has passed (ticks that came late are not made up).
    if (--remaining == 0 || elapsed() > milliseconds) return;
  }
}

}  // namespace zorl::bundle
