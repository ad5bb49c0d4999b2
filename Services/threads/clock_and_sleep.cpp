// The millisecond clock and Sleep.
#include "Platform/carbon/event_manager.h"
#include "Platform/carbon/microseconds.h"
#include "Services/threads/handle_records.h"

namespace zorl::receiver {
namespace detail {
namespace {

// Set once by the first reader; compare-and-swap so that two first readers
// agree on one origin.
std::atomic<uint64_t> g_clockOrigin{0};

uint64_t MillisecondCount() { return platform::Microseconds64() / 1000u; }

uint64_t ClockOrigin() { return g_clockOrigin.load(std::memory_order_acquire); }

uint64_t ClockOriginFrom(uint64_t count) {
  uint64_t origin = 0;
  if (g_clockOrigin.compare_exchange_strong(origin, count, std::memory_order_acq_rel)) return count;
  return origin;
}

}  // namespace
}  // namespace detail

namespace {

// The timeGetTime value of a count; with the origin still unset (0) the
// value is the count itself plus 1, as if the clock had started at 0.
DWORD ClockValue(uint64_t count, uint64_t origin) {
  // A first reader that lost the race to set the origin may hold an older
  // count: it reads the origin's first millisecond, never a wrapped value.
  if (count < origin) count = origin;
  return DWORD(count - origin + 1);
}

}  // namespace

DWORD timeGetTime() {
  uint64_t count = detail::MillisecondCount();
  uint64_t origin = detail::ClockOrigin();
  if (origin == 0) origin = detail::ClockOriginFrom(count);
  return ClockValue(count, origin);
}

DWORD Sleep(DWORD milliseconds) {
  // Serialises the look at SystemTimerEvent and the polling branch; never
  // held while blocked on the tick, so many threads sleep on it at once.
  static std::mutex sleepLock;
  DWORD start = 0;
  if (milliseconds != 0) {
    start = timeGetTime();
    if (int32_t(milliseconds) < 0) return 0;
  }
  auto elapsedSinceStart = [start] {
    return DWORD(ClockValue(detail::MillisecondCount(), detail::ClockOrigin()) - start);
  };
  for (;;) {
    sleepLock.lock();
    if (HANDLE tick = SystemTimerEvent.load()) {
      sleepLock.unlock();
      WaitForSingleObject(tick, INFINITE);
    } else {
      // Before start-up has made the tick: poll the clock, yielding for at
      // most one system tick at a time.
      platform::EventRecord event;
      platform::EventAvail(0, &event);
      DWORD elapsed = elapsedSinceStart();
      if (milliseconds == 0 || elapsed > milliseconds) {
        sleepLock.unlock();
        return elapsed;
      }
      platform::YieldToAnyThread();
      platform::EventAvail(0, &event);
      platform::WaitNextEvent(0, &event, 1, nullptr);
      sleepLock.unlock();
    }
    DWORD elapsed = elapsedSinceStart();
    if (milliseconds == 0 || elapsed > milliseconds) return elapsed;
  }
}

}  // namespace zorl::receiver
