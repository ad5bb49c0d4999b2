#include "Receiver/app/watchdogs.h"

#include <sched.h>

#include "Receiver/app/startup.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {

std::atomic<int32_t> WD_OpCompleted{1};
std::atomic<int32_t> WD_OpCompleted2{1};
std::atomic<int32_t> WExit{0};
std::atomic<int32_t> WatchDog3D{0};
std::atomic<HANDLE> WatchDogThreadHandle{nullptr};

namespace {

std::atomic<uint32_t (*)()> g_clock{nullptr};
std::atomic<uint32_t> g_startupLimit{30000};
std::atomic<uint32_t> g_rawLimit{5000};
std::atomic<uint32_t> g_decoderEndLimit{10000};
std::atomic<uint32_t> g_exitLimit{120000};

// The end watchdog's suspension: whether one runs, since when, and the
// milliseconds of those that ended since the watchdog was armed. The
// suspender adds its time before it clears the flag, so a watchdog that
// sees the flag clear also sees the time.
std::atomic<bool> g_endSuspended{false};
std::atomic<uint32_t> g_endSuspendedAt{0};
std::atomic<uint32_t> g_endSuspendedMs{0};

uint32_t Now() {
  uint32_t (*clock)() = g_clock.load();
  return clock != nullptr ? clock() : timeGetTime();
}

// Elapsed milliseconds as the signed difference of two clock values.
int32_t Since(uint32_t start) { return int32_t(Now() - start); }

}  // namespace

void SetWatchdogClockForTest(uint32_t (*clock)()) { g_clock.store(clock); }

void SetWatchdogLimitsForTest(uint32_t startup, uint32_t raw, uint32_t decoderEnd, uint32_t exit) {
  if (startup != 0) g_startupLimit.store(startup);
  if (raw != 0) g_rawLimit.store(raw);
  if (decoderEnd != 0) g_decoderEndLimit.store(decoderEnd);
  if (exit != 0) g_exitLimit.store(exit);
}

HANDLE StartWatchDogThread() {
  WD_OpCompleted.store(0);
  PrintLogEcho("StartWatchDogThread, SystemTimerEvent=%d", SystemTimerEvent.load() != nullptr ? 1 : 0);
  // The thread is never joined: it ends by itself once disarmed.
  HANDLE thread = CreateThread(nullptr, 0, WatchDogThread, nullptr, 0, nullptr);
  return thread;
}

void StopWatchDog() { WD_OpCompleted.store(1); }

HANDLE StartWatchDogThread2() {
  g_endSuspendedMs.store(0);
  WD_OpCompleted2.store(0);
  return CreateThread(nullptr, 0, WatchDogThread2, nullptr, 0, nullptr);
}

void StopWatchDog2() { WD_OpCompleted2.store(1); }

void SuspendEndWatchdog() {
  g_endSuspendedAt.store(Now());
  g_endSuspended.store(true);
}

void ResumeEndWatchdog() {
  if (!g_endSuspended.load()) return;
  g_endSuspendedMs.fetch_add(uint32_t(Since(g_endSuspendedAt.load())));
  g_endSuspended.store(false);
}

void StartWatchDogExitThread() {
  WExit.store(1);
  WatchDogThreadHandle.store(CreateThread(nullptr, 0, WatchDogThreadExit, nullptr, 0, nullptr));
}

void StopWatchDogExit() { WExit.store(0); }

void HandOverToExitWatchdog() {
  StopWatchDog2();
  if (WExit.load() == 0) StartWatchDogExitThread();
}

DWORD WatchDogThread(void*) {
  const uint32_t start = Now();
  if (WD_OpCompleted.load() != 0) return 0;
  for (;;) {
    Sleep(10);
    const int32_t elapsed = Since(start);
    if (elapsed > int32_t(g_startupLimit.load()) && WD_OpCompleted.load() == 0) {
      StdOutPrint("WatchDogThread expired :%2.2f seconds!\n", elapsed / 1000.0);
      MarkRunFailed();
      SafeExit(0);
    }
    if (WD_OpCompleted.load() != 0) return 0;
  }
}

DWORD WatchDog3DThread(void*) {
  uint32_t start = Now();
  for (;;) {
    Sleep(10);
    if (WatchDog3D.exchange(0) != 0) start = Now();
    const int32_t elapsed = Since(start);
    if (elapsed > int32_t(g_rawLimit.load())) {
      StdOutPrint("Watch3DogThread  hange :%2.2f seconds!\n", elapsed / 1000.0);
      MarkRunFailed();
      SafeExit(0);
      start = Now();
    }
  }
}

DWORD WatchDogThread2(void*) {
  const uint32_t start = Now();
  PrintLogEcho("WatchDogThread2 started");
  while (WD_OpCompleted2.load() == 0) {
    Sleep(1);
    // The clock before the flag: a clock read after a suspension's start
    // sees the flag set, or its time added.
    const uint32_t now = Now();
    if (g_endSuspended.load()) {
      const int32_t suspended = int32_t(now - g_endSuspendedAt.load());
      if (suspended > int32_t(g_exitLimit.load()) && g_endSuspended.load() && WD_OpCompleted2.load() == 0) {
        StdOutPrint("WatchDogThread2 expired :%2.2f seconds writing the settings!\n", suspended / 1000.0);
        EndProcess(kExitRunFailed);
      }
      continue;
    }
    const int32_t elapsed = int32_t(now - start) - int32_t(g_endSuspendedMs.load());
    if (elapsed > int32_t(g_decoderEndLimit.load()) && WD_OpCompleted2.load() == 0) {
      StdOutPrint("WatchDogThread2 expired :%2.2f seconds!\n", elapsed / 1000.0);
      EndProcess(kExitRunFailed);
    }
  }
  PrintLogEcho("WatchDogThread2 done");
  return 0;
}

DWORD WatchDogThreadExit(void*) {
  const uint32_t start = Now();
  StdOutPrint("WatchDogThreadExit: exit\n");
  // The shutdown may run after the event loop stopped ticking: this thread
  // keeps the tick alive, one set per millisecond rather than a busy loop.
  while (uint32_t(Now() - start) < g_exitLimit.load()) {
    sched_yield();
    if (HANDLE tick = SystemTimerEvent.load()) SetEvent(tick);
    if (WExit.load() == 0) return 0;
    struct timespec pause {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (WExit.load() == 0) return 0;
  StdOutPrint("Exit time out... Forced exit\n");
  EndProcess(kExitRunFailed);
}

}  // namespace zorl::receiver
