// The millisecond clock, Sleep and timed waits, against a tick the test owns:
// either a hand-driven tick on a fake clock (exact counts) or the platform's
// 1 ms event-loop timer on the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/carbon/event_loop_timer.h"
#include "Services/threads/thread_layer.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::FakeClock;
using test::ManualTick;
using test::WaitUntil;

// SystemTimerEvent for the fixture's life.
class TickEvent {
 public:
  TickEvent() : tick_(CreateEventHandle(nullptr, 0, 0, nullptr)) { SystemTimerEvent = tick_; }
  ~TickEvent() {
    SystemTimerEvent = nullptr;
    CloseHandle(tick_);
  }
  HANDLE handle() const { return tick_; }

 private:
  HANDLE tick_;
};

// The platform's 1 ms timer setting the tick, as start-up installs it.
class RealTicker {
 public:
  RealTicker() : timer_(platform::InstallEventLoopTimer(0, 0.001, &Fire, nullptr)) {}
  ~RealTicker() { platform::RemoveEventLoopTimer(timer_); }

 private:
  static void Fire(platform::EventLoopTimerRef, void*) { SetEvent(SystemTimerEvent.load()); }
  platform::EventLoopTimerRef timer_;
};

// Runs the call on a thread and ticks by hand until it returns; gives the
// number of ticks it took.
template <typename Call>
int TicksUntilReturn(HANDLE tick, Call call) {
  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    call();
    done = true;
  });
  // Start ticking only once the sleeper is blocked on the tick.
  WaitUntil([&] { return done.load() || BlockedWaitersForTest(tick) == 1; });
  int ticks = 0;
  while (!done.load()) {
    ManualTick(tick, done);
    ++ticks;
  }
  sleeper.join();
  return ticks;
}

TEST(Sleep, ReturnsOnTheTickAfterMoreThanItsMilliseconds) {
  FakeClock clock;
  TickEvent tick;
  struct {
    DWORD ms;
    int ticks;
  } const cases[] = {{0, 1}, {1, 2}, {5, 6}, {20, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    DWORD before = timeGetTime();
    DWORD slept = 0;
    EXPECT_EQ(TicksUntilReturn(tick.handle(), [&] { slept = Sleep(c.ms); }), c.ticks);
    if (c.ms > 0) {
      EXPECT_EQ(slept, c.ms + 1);
    }
    EXPECT_EQ(timeGetTime() - before, DWORD(c.ticks));
  }
}

TEST(Sleep, NegativeValueReturnsAtOnce) {
  FakeClock clock;  // frozen: any wait would never end
  TickEvent tick;
  EXPECT_EQ(Sleep(DWORD(-1)), 0u);
  EXPECT_EQ(Sleep(0x80000000u), 0u);
}

TEST(Sleep, SleepersOnOneTickWakeTogether) {
  FakeClock clock;
  TickEvent tick;
  std::atomic<int> awake{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i) sleepers.emplace_back([&] {
    Sleep(0);
    ++awake;
  });
  WaitUntil([&] { return BlockedWaitersForTest(tick.handle()) == 3; });
  SetEvent(tick.handle());
  for (auto& s : sleepers) s.join();
  EXPECT_EQ(awake.load(), 3);
}

TEST(TimedWait, LooksWithoutClearingAndReturnsTheHandleOnTimeOut) {
  FakeClock clock;
  TickEvent tick;
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);

  // Never set: ten looks, each after a 1 ms sleep (two ticks), then the
  // handle itself.
  uintptr_t result = 0;
  DWORD before = timeGetTime();
  int ticks = TicksUntilReturn(tick.handle(), [&] { result = WaitForSingleObject(event, 10); });
  EXPECT_EQ(result, reinterpret_cast<uintptr_t>(event));
  EXPECT_GE(ticks, 20);
  EXPECT_GE(timeGetTime() - before, 20u);

  // Already set: the first look after one 1 ms sleep finds it, and leaves it.
  SetEvent(event);
  ticks = TicksUntilReturn(tick.handle(), [&] { result = WaitForSingleObject(event, 10); });
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(TimedWait, OnTheTickItselfOnlyLooks) {
  FakeClock clock;  // frozen, and nobody ticks: a sleep would never end
  TickEvent tick;
  EXPECT_EQ(WaitForSingleObject(tick.handle(), 100), reinterpret_cast<uintptr_t>(tick.handle()));
  SetEvent(tick.handle());
  EXPECT_EQ(WaitForSingleObject(tick.handle(), 100), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(tick.handle(), 0), WAIT_OBJECT_0);  // not consumed
}

TEST(Sleep, RealTickerPacesSleepsAndTimedWaits) {
  TickEvent tick;
  RealTicker ticker;
  Sleep(0);  // one tick, however soon it comes
  for (DWORD ms : {1u, 5u, 30u}) {
    DWORD before = timeGetTime();
    Sleep(ms);
    EXPECT_GE(timeGetTime() - before, ms + 1) << ms;
  }
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  DWORD before = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(event, 10), reinterpret_cast<uintptr_t>(event));
  EXPECT_GE(timeGetTime() - before, 20u);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Sleep, WithoutTheTickPollsTheClock) {
  ASSERT_EQ(SystemTimerEvent.load(), nullptr);
  Sleep(0);  // one look at the clock, no tick needed
  DWORD before = timeGetTime();
  Sleep(20);
  EXPECT_GE(timeGetTime() - before, 21u);
}

TEST(Clock, FirstReadingOfTheProcessIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(std::_Exit(timeGetTime() == 1 ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Clock, ConcurrentFirstReadersShareOneOrigin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeClock clock;  // frozen: every first reading must be 1
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 8; ++i) readers.emplace_back([&] {
          while (!go.load()) {
          }
          if (timeGetTime() != 1) ++wrong;
        });
        go = true;
        for (auto& r : readers) r.join();
        FakeClock::AdvanceMilliseconds(7);
        std::_Exit(wrong.load() == 0 && timeGetTime() == 8 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorl::receiver
