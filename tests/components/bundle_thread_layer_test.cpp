// Events, waits, Sleep, the clock, threads, critical sections and memory
// calls of the compressor bundle's Win32-style layer.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "Components/compressor/win32_layer/thread_layer.h"
#include "tests/components/support/bundle_ticks.h"
#include "tests/components/support/child_output.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::bundle {
namespace {

using test::FakeClock;
using test::RunChildWithOutput;
using test::TicksTakenBy;
using test::WaitUntil;

constexpr char kNotAnEvent[] = "Uninitialized sync object section!!!!\n";

// A thread body taken from a lambda.
struct ThreadBody {
  std::function<void()> run;
  static DWORD Start(void* self) {
    static_cast<ThreadBody*>(self)->run();
    return 0;
  }
};

HANDLE StartThread(ThreadBody& body) { return CreateThread(nullptr, 0, &ThreadBody::Start, &body, 0, nullptr); }

size_t ThreadCount() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                              std::filesystem::directory_iterator()));
}

// Nobody joins the layer's threads: a test that starts some waits at its end
// until they have all gone, so that later tests fork a process of one thread.
class ThreadsGone : public testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer may start a helper thread of its own with the first
    // thread: let that happen before counting.
    std::thread([] {}).join();
    baseline_ = ThreadCount();
  }
  void TearDown() override { WaitUntil([&] { return ThreadCount() <= baseline_; }); }
  size_t baseline_ = 0;
};
using BundleEvents = ThreadsGone;
using BundleThreads = ThreadsGone;
using BundleCriticalSections = ThreadsGone;

TEST_F(BundleEvents, InfiniteWaitTakesTheSignalAndZeroWaitOnlyLooks) {
  HANDLE event = CreateEventHandle(nullptr, 1, 1, "ignored");
  // Unsignalled whatever the arguments ask.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a look leaves the flag set";
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "an infinite wait clears the flag";
  SetEvent(event);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Null events are ignored.
  SetEvent(nullptr);
  ResetEvent(nullptr);

  // A waiter on another thread is released by SetEvent.
  std::atomic<DWORD> result{12345};
  ThreadBody waiter{[&] { result = WaitForSingleObject(event, INFINITE); }};
  ASSERT_NE(StartThread(waiter), nullptr);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  SetEvent(event);
  WaitUntil([&] { return result.load() != 12345; });
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(event), 0);
}

TEST_F(BundleEvents, TimedWaitSleepsItsWholeTimeThenAnswers) {
  FakeClock clock;
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  struct Row {
    bool signalled;
    DWORD expected;
  };
  for (Row row : {Row{true, WAIT_OBJECT_0}, Row{false, WAIT_TIMEOUT}}) {
    SCOPED_TRACE(row.signalled);
    if (row.signalled) SetEvent(event);
    else ResetEvent(event);
    DWORD result = 12345;
    // Five sleeps of one tick each, without looking at the event meanwhile.
    EXPECT_EQ(TicksTakenBy([&] { result = WaitForSingleObject(event, 5); }, 1), 5);
    EXPECT_EQ(result, row.expected);
    // A timed wait leaves the flag as it found it.
    EXPECT_EQ(WaitForSingleObject(event, 0), row.expected);
  }
  CloseHandle(event);
}

TEST_F(BundleEvents, TimedWaitOnTheTickItselfDoesNotSleep) {
  FakeClock clock;
  DWORD result = 12345;
  EXPECT_EQ(TicksTakenBy([&] { result = WaitForSingleObject(SystemTimerEvent.load(), 7); }, 1), 0);
  EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST(BundleSleep, CountsTicksOfTheTimerEvent) {
  FakeClock clock;
  struct Row {
    DWORD ms;
    uint64_t msPerTick;
    int ticks;
  };
  const Row rows[] = {
      {0, 1, 1},   // a single step
      {1, 1, 1},
      {3, 0, 3},   // the clock standing still: one tick per millisecond
      {10, 1, 10}, // ticks in time: the whole ten
      {10, 3, 4},  // late ticks: ends once more than 10 ms have passed (12)
      {0xFFFFFFFFu, 1, 0},  // negative as a signed value: at once
      {0x80000000u, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "ms " << row.ms << " per tick " << row.msPerTick);
    EXPECT_EQ(TicksTakenBy([&] { Sleep(row.ms); }, row.msPerTick), row.ticks);
  }
}

TEST(BundleSleep, WithoutTimerEventPumpsTheEventQueueAgainstTheClock) {
  ASSERT_EQ(SystemTimerEvent.load(), nullptr);
  using Steady = std::chrono::steady_clock;
  // On the real clock: returns once more than the time asked has passed.
  DWORD before = timeGetTime();
  Sleep(20);
  EXPECT_GT(timeGetTime() - before, 20u);

  // With the clock standing still it makes one step per millisecond, each
  // a wait of one system tick (1/60 s) for an event.
  FakeClock clock;
  auto start = Steady::now();
  Sleep(2);
  EXPECT_GE(Steady::now() - start, std::chrono::microseconds(2 * 16666));
  // 0 looks once at the queue and returns, the clock still standing.
  Sleep(0);
  Sleep(0xFFFFFFFFu);
}

TEST(BundleClock, CountsMillisecondsOfTheMicrosecondClock) {
  FakeClock clock;
  DWORD first = timeGetTime();
  EXPECT_GE(first, 1u);
  test::FakeClock::AdvanceMilliseconds(1234);
  EXPECT_EQ(timeGetTime() - first, 1234u);
}

TEST(BundleFatalPaths, MisuseEndsTheProcessWithStatusOneAndItsMessage) {
  struct Row {
    const char* what;
    std::function<void()> misuse;
    const char* message;
  };
  static uint32_t notAnEvent[8] = {0x12345678u};
  const Row rows[] = {
      {"close null", [] { CloseHandle(nullptr); }, kNotAnEvent},
      {"close non-event", [] { CloseHandle(notAnEvent); }, kNotAnEvent},
      {"close thread",
       [] {
         ThreadBody body{[] { pause(); }};
         CloseHandle(StartThread(body));
       },
       kNotAnEvent},
      {"wait null", [] { WaitForSingleObject(nullptr, INFINITE); }, kNotAnEvent},
      {"wait non-event", [] { WaitForSingleObject(notAnEvent, 0); }, kNotAnEvent},
      {"sleep on a non-event tick",
       [] {
         SystemTimerEvent.store(notAnEvent);
         Sleep(1);
       },
       kNotAnEvent},
      {"initialise at null", [] { InitializeCriticalSection(nullptr); },
       "Error in critical section initialization, use &!!!!\n"},
      {"enter uninitialised",
       [] {
         CRITICAL_SECTION section = nullptr;
         EnterCriticalSection(&section);
       },
       "Uninitialized critical section!!!!\n"},
      {"delete uninitialised",
       [] {
         CRITICAL_SECTION section = nullptr;
         DeleteCriticalSection(&section);
       },
       "Uninitialized critical section!!!!\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::ChildOutcome outcome = RunChildWithOutput([&] {
      row.misuse();
      return 77;  // not reached
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, row.message);
  }
}

TEST_F(BundleThreads, RunTheFunctionWithItsArgument) {
  std::atomic<int> runs{0};
  ThreadBody body{[&] { ++runs; }};
  for (int i = 0; i < 8; ++i) ASSERT_NE(StartThread(body), nullptr);
  WaitUntil([&] { return runs.load() == 8; });
}

TEST_F(BundleThreads, FailedStartAnswersNullAndRunsNothing) {
  std::atomic<int> runs{0};
  ThreadBody body{[&] { ++runs; }};
  for (int error : {EAGAIN, EPERM, EINVAL}) {
    FailNextThreadStartForTest(error);
    EXPECT_EQ(StartThread(body), nullptr) << error;
  }
  // The hook fires once: the next start works, and only it runs.
  ASSERT_NE(StartThread(body), nullptr);
  WaitUntil([&] { return runs.load() == 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(BundleThreads, TerminateCancelsARunningThreadAndItsRecordsGo) {
  std::atomic<bool> started{false}, unwound{false};
  struct Unwound {
    std::atomic<bool>& flag;
    ~Unwound() { flag = true; }
  };
  ThreadBody body{[&] {
    Unwound guard{unwound};
    started = true;
    // A cancellation point that is no blocking call: ThreadSanitizer does
    // not follow synchronisation while a blocking call unwinds.
    for (;;) pthread_testcancel();
  }};
  HANDLE thread = StartThread(body);
  ASSERT_NE(thread, nullptr);
  WaitUntil([&] { return started.load(); });
  EXPECT_EQ(TerminateThread(thread, 0), 0);
  WaitUntil([&] { return unwound.load(); });
}

// SetThreadPriority (1) on a thread that waits for an event. Prints
// "may raise" or "may not raise" first, from a probe thread.
int RaiseWaitingThread() {
  std::atomic<bool> mayRaise{false};
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = 99;
    mayRaise = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  });
  probe.join();
  std::printf(mayRaise ? "may raise\n" : "may not raise\n");
  std::fflush(stdout);

  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::atomic<bool> finished{false};
  ThreadBody body{[&] {
    WaitForSingleObject(event, INFINITE);
    finished = true;
  }};
  HANDLE thread = StartThread(body);
  if (!thread) return 10;
  // The handle points to the thread's id.
  pthread_t id = *static_cast<pthread_t*>(thread);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  BOOL result = SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
  std::fflush(stdout);
  int policy = -1;
  sched_param param{};
  if (pthread_getschedparam(id, &policy, &param) != 0) return 11;
  SetEvent(event);
  WaitUntil([&] { return finished.load(); });
  bool raised = policy == SCHED_FIFO && param.sched_priority == 99;
  if (mayRaise) return result == 1 && raised ? 0 : 12;
  return result == 0 && policy == SCHED_OTHER ? 0 : 13;
}

TEST_F(BundleThreads, PriorityOneAsksFirstInFirstOutAt99) {
  // Other priorities and a null handle change nothing.
  EXPECT_EQ(SetThreadPriority(nullptr, THREAD_PRIORITY_ABOVE_NORMAL), 0);
  test::ChildOutcome other = RunChildWithOutput([] {
    std::atomic<bool> stop{false}, finished{false};
    ThreadBody body{[&] {
      WaitUntil([&] { return stop.load(); });
      finished = true;
    }};
    HANDLE thread = StartThread(body);
    pthread_t id = *static_cast<pthread_t*>(thread);
    BOOL result = SetThreadPriority(thread, 2);
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(id, &policy, &param);
    stop = true;
    WaitUntil([&] { return finished.load(); });
    return result == 1 && policy == SCHED_OTHER ? 0 : 1;
  });
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.output, "");

  // As this process is allowed.
  test::ChildOutcome asIs = RunChildWithOutput(RaiseWaitingThread);
  EXPECT_EQ(asIs.status, 0) << asIs.output;
  if (asIs.output.starts_with("may raise")) {
    EXPECT_EQ(asIs.output, "may raise\n");
  } else {
    EXPECT_EQ(asIs.output, "may not raise\nsched_setparam failure\n");
  }

  // Without the right to real-time priorities.
  test::ChildOutcome denied = RunChildWithOutput([] {
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 20;
    }
    return RaiseWaitingThread();
  });
  EXPECT_EQ(denied.status, 0) << denied.output;
  EXPECT_EQ(denied.output, "may not raise\nsched_setparam failure\n");
}

TEST_F(BundleCriticalSections, ExcludeEachOtherAndDeleteClearsTheVariable) {
  CRITICAL_SECTION section = nullptr;
  InitializeCriticalSection(&section);
  ASSERT_NE(section, nullptr);
  int counter = 0;  // plain: only the critical section protects it
  std::atomic<int> finished{0};
  ThreadBody body{[&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
    }
    ++finished;
  }};
  for (int i = 0; i < 4; ++i) ASSERT_NE(StartThread(body), nullptr);
  WaitUntil([&] { return finished.load() == 4; });
  EnterCriticalSection(&section);
  EXPECT_EQ(counter, 80000);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section, nullptr);
  LeaveCriticalSection(&section);  // uninitialised: ignored
}

TEST(BundleMemory, BlocksAreReleasedOnlyAsAsked) {
  void* block = VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(VirtualFree(nullptr, 0, MEM_RELEASE), 0);
  // Decommitting keeps the block: it is still ours to write and release.
  EXPECT_EQ(VirtualFree(block, 64, 0x4000), 1);
  static_cast<char*>(block)[63] = 1;
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), 1);

  void* global = GlobalAlloc(0, 32);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(GlobalLock(global), global);
  GlobalUnlock(global);
  EXPECT_EQ(GlobalFree(global), nullptr);
}

}  // namespace
}  // namespace zorl::bundle
