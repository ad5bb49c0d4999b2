// The watchdogs on an injected clock. Each case runs in a child process:
// the watchdog threads are never joined by their owners, and the expiries
// end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <functional>
#include <string>

#include "Receiver/app/startup.h"
#include "Receiver/app/watchdogs.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {

// The watchdogs' way out, as the program's shutdown would take it: it
// disarms the start-up watchdog and returns (a restart was asked for).
std::atomic<int> g_safeExitCalls{0};
std::atomic<int> g_safeExitCode{-1};
void SafeExit(int code) {
  g_safeExitCode.store(code);
  g_safeExitCalls.fetch_add(1);
  StopWatchDog();
}

namespace {

std::atomic<uint32_t> g_now{1000};
// Reads of the clock: only the watchdog under test reads it. A read is
// counted once its value is taken, so a test that moves the clock after
// seeing the count never moves the watchdog's start time with it.
std::atomic<int> g_reads{0};
uint32_t TestClock() {
  const uint32_t now = g_now.load();
  g_reads.fetch_add(1);
  return now;
}

// Waits until the watchdog has looked at the clock `count` more times or has
// called SafeExit.
void WaitForReads(int count) {
  const int target = g_reads.load() + count;
  test::WaitUntil([&] { return g_reads.load() >= target || g_safeExitCalls.load() > 0; });
}

struct ChildResult {
  int status = -1;
  std::string out;
};

// Runs the body in a child with the test clock installed and standard
// output sent to a file; the body's result is the child's status.
ChildResult RunWatched(const std::function<int()>& body) {
  test::TempFolder folder;
  const std::string outPath = folder.path() + "/out.txt";
  ChildResult result;
  result.status = test::RunInChildProcess([&] {
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) return 120;
    SetWatchdogClockForTest(TestClock);
    const int status = body();
    std::fflush(nullptr);
    return status;
  });
  result.out = test::ReadWholeFile(outPath);
  return result;
}

// Without the 1 ms tick, Sleep polls under a lock that a long sleeper would
// keep from the watchdog: the test waits outside the thread layer.
[[noreturn]] void WaitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Waits until the watchdog thread has taken its start time, then moves the
// clock.
void AdvanceAfterStart(uint32_t ms) {
  test::WaitUntil([] { return g_reads.load() > 0; });
  g_now.fetch_add(ms);
}

TEST(StartupWatchdog, ExpiresOnlyPastItsLimitAndShutsDownAsAFailedRun) {
  struct Case {
    const char* name;
    uint32_t advance;
    bool stopFirst;  // StopWatchDog before the limit passes
    bool expires;
    const char* line;
  };
  const Case cases[] = {
      {"31 s of start-up", 31000, false, true, "WatchDogThread expired :31.00 seconds!\n"},
      {"just past the limit", 30001, false, true, "WatchDogThread expired :30.00 seconds!\n"},
      {"at the limit", 30000, false, false, nullptr},
      {"stopped in time", 29000, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = RunWatched([&] {
      HANDLE thread = StartWatchDogThread();
      AdvanceAfterStart(c.advance);
      if (c.stopFirst) {
        StopWatchDog();
        g_now.fetch_add(60000);
      } else {
        WaitForReads(3);  // several looks at the final time
      }
      const int calls = g_safeExitCalls.load();
      StopWatchDog();
      CloseHandle(thread);  // the thread ends at its next look
      if (calls == 0) return 10 + RunExitStatus();
      return calls == 1 && g_safeExitCode.load() == 0 ? 20 + RunExitStatus() : 30;
    });
    if (c.expires) {
      EXPECT_EQ(run.status, 20 + kExitRunFailed);
      EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.status, 10 + kExitNormal);
      EXPECT_EQ(run.out.find("expired"), std::string::npos) << run.out;
    }
  }
}

TEST(StartupWatchdog, StopBeforeStartDoesNotDisarmTheLaterStart) {
  const ChildResult run = RunWatched([]() -> int {
    StopWatchDog();
    HANDLE thread = StartWatchDogThread();
    if (WD_OpCompleted.load() != 0) return 9;
    AdvanceAfterStart(30500);
    test::WaitUntil([] { return g_safeExitCalls.load() > 0; });
    CloseHandle(thread);
    return g_safeExitCalls.load();
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("WatchDogThread expired :30.50 seconds!"), std::string::npos) << run.out;
}

TEST(RawPlaybackWatchdog, HeartbeatKeepsItQuietAndSilenceEndsTheRun) {
  const ChildResult run = RunWatched([]() -> int {
    CreateThread(nullptr, 0, WatchDog3DThread, nullptr, 0, nullptr);
    test::WaitUntil([] { return g_reads.load() > 0; });
    // Twenty seconds of playback, a heartbeat every four.
    for (int beat = 0; beat < 5; ++beat) {
      WatchDog3D.store(1);
      test::WaitUntil([] { return WatchDog3D.load() == 0; });  // noticed: a new start time
      WaitForReads(1);                                         // and taken
      g_now.fetch_add(4000);
      WaitForReads(3);
    }
    if (g_safeExitCalls.load() != 0) return 9;
    WatchDog3D.store(1);
    test::WaitUntil([] { return WatchDog3D.load() == 0; });
    WaitForReads(1);
    g_now.fetch_add(5200);
    test::WaitUntil([] { return g_safeExitCalls.load() > 0; });
    return 20 + RunExitStatus();
  });
  EXPECT_EQ(run.status, 20 + kExitRunFailed);
  EXPECT_NE(run.out.find("Watch3DogThread  hange :5.20 seconds!\n"), std::string::npos) << run.out;
}

TEST(DecoderEndWatchdog, ExpiryEndsTheProcessWithStatusOneAndAStopDisarmsIt) {
  const ChildResult expired = RunWatched([]() -> int {
    StartWatchDogThread2();
    AdvanceAfterStart(10001);
    WaitForever();  // the watchdog ends the process
  });
  EXPECT_EQ(expired.status, kExitRunFailed);
  EXPECT_NE(expired.out.find("WatchDogThread2 expired :10.00 seconds!\n"), std::string::npos) << expired.out;

  const ChildResult stopped = RunWatched([]() -> int {
    HANDLE thread = StartWatchDogThread2();
    AdvanceAfterStart(9000);
    WaitForReads(2);
    StopWatchDog2();
    CloseHandle(thread);
    return 7;
  });
  EXPECT_EQ(stopped.status, 7);
  EXPECT_EQ(stopped.out.find("expired"), std::string::npos) << stopped.out;
}

// The settings write at the decoder thread's end: the end watchdog does not
// count its time, the exit watchdog's limit bounds it, and the time before
// and after it still counts against the end watchdog's own limit.
TEST(DecoderEndWatchdog, ASettingsWriteCountsOnlyAgainstTheExitLimit) {
  struct Case {
    const char* name;
    uint32_t before, during, after;  // clock moves around the write, ms
    const char* line;                // the expiry's line; null: no expiry
  };
  const Case cases[] = {
      {"a write longer than the end limit", 2000, 10001, 7000, nullptr},
      {"a write as long as the exit limit", 0, 120000, 9000, nullptr},
      {"the time around the write counts", 6000, 1000, 4100, "WatchDogThread2 expired :10.10 seconds!\n"},
      {"a write longer than the exit limit", 0, 120001, 0,
       "WatchDogThread2 expired :120.00 seconds writing the settings!\n"},
  };
  for (const Case& c : cases) {
    const ChildResult run = RunWatched([&c]() -> int {
      HANDLE thread = StartWatchDogThread2();
      AdvanceAfterStart(c.before);
      WaitForReads(2);
      SuspendEndWatchdog();
      g_now.fetch_add(c.during);
      WaitForReads(3);
      ResumeEndWatchdog();
      g_now.fetch_add(c.after);
      WaitForReads(3);
      StopWatchDog2();
      CloseHandle(thread);
      return 7;
    });
    if (c.line == nullptr) {
      EXPECT_EQ(run.status, 7) << c.name;
      EXPECT_EQ(run.out.find("expired"), std::string::npos) << c.name << "\n" << run.out;
    } else {
      EXPECT_EQ(run.status, kExitRunFailed) << c.name;
      EXPECT_NE(run.out.find(c.line), std::string::npos) << c.name << "\n" << run.out;
    }
  }
}

TEST(ExitWatchdog, KeepsTheTickAliveUntilStoppedAndForcesTheEndPastItsLimit) {
  // No 1 ms timer runs: only the exit watchdog wakes sleepers.
  const ChildResult stopped = RunWatched([]() -> int {
    SystemTimerEvent.store(CreateEventHandle(nullptr, 0, 0, nullptr));
    StartWatchDogExitThread();
    Sleep(20);
    StopWatchDogExit();
    CloseHandle(WatchDogThreadHandle.load());
    return 7;
  });
  EXPECT_EQ(stopped.status, 7);
  EXPECT_NE(stopped.out.find("WatchDogThreadExit: exit\n"), std::string::npos);
  EXPECT_EQ(stopped.out.find("Forced exit"), std::string::npos) << stopped.out;

  const ChildResult forced = RunWatched([]() -> int {
    StartWatchDogExitThread();
    test::WaitUntil([] { return g_reads.load() > 0; });
    g_now.fetch_add(120000);
    WaitForever();  // the watchdog ends the process
  });
  EXPECT_EQ(forced.status, kExitRunFailed);
  EXPECT_NE(forced.out.find("Exit time out... Forced exit\n"), std::string::npos) << forced.out;
}

}  // namespace
}  // namespace zorl::receiver
