#include "Transport/transport_clock.h"

#include <atomic>

#include "Platform/carbon/microseconds.h"

namespace zorl::receiver {
namespace {

std::atomic<bool> g_running{false};
std::atomic<uint64_t> g_microseconds{0};  // the stepped microsecond count
uint64_t g_startMicroseconds = 0;         // the count when the test clock started
time_t g_startWallSeconds = 0;

uint64_t SteppedMicroseconds() { return g_microseconds.load(std::memory_order_acquire); }

}  // namespace

time_t TransportWallSeconds() {
  if (!g_running.load(std::memory_order_acquire)) return time(nullptr);
  return g_startWallSeconds + time_t((SteppedMicroseconds() - g_startMicroseconds) / 1000000u);
}

int TransportGetTimeOfDay(timeval* now) {
  if (!g_running.load(std::memory_order_acquire)) return gettimeofday(now, nullptr);
  uint64_t elapsed = SteppedMicroseconds() - g_startMicroseconds;
  now->tv_sec = g_startWallSeconds + time_t(elapsed / 1000000u);
  now->tv_usec = suseconds_t(elapsed % 1000000u);
  return 0;
}

void StartTestClock(time_t wallSeconds) {
  // The stepped count starts where the monotonic count is (or where an
  // earlier test clock left it, when that is later), so timeGetTime, whose
  // origin may already be set, never goes back.
  platform::SetMicrosecondsSourceForTest(nullptr);
  uint64_t start = platform::Microseconds64();
  if (start < g_microseconds.load(std::memory_order_acquire)) start = g_microseconds.load(std::memory_order_acquire);
  g_microseconds.store(start, std::memory_order_release);
  g_startMicroseconds = start;
  g_startWallSeconds = wallSeconds;
  g_running.store(true, std::memory_order_release);
  platform::SetMicrosecondsSourceForTest(&SteppedMicroseconds);
}

void AdvanceTestClock(uint32_t milliseconds) {
  g_microseconds.fetch_add(uint64_t(milliseconds) * 1000u, std::memory_order_acq_rel);
}

void StopTestClock() {
  platform::SetMicrosecondsSourceForTest(nullptr);
  g_running.store(false, std::memory_order_release);
}

bool TestClockRunning() { return g_running.load(std::memory_order_acquire); }

}  // namespace zorl::receiver
