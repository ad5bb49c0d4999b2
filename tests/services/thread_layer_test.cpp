// Events, threads and critical sections of the receiver's thread layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Services/threads/thread_layer.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

using test::WaitUntil;

// A thread body taken from a lambda.
struct ThreadBody {
  std::function<void()> run;
  static DWORD Start(void* self) {
    static_cast<ThreadBody*>(self)->run();
    return 0;
  }
};

HANDLE StartThread(ThreadBody& body, pthread_t* id = nullptr) {
  return CreateThread(nullptr, 0, &ThreadBody::Start, &body, 0, id);
}

TEST(Events, OneSetReleasesEveryInfiniteWaiterAndIsThenClear) {
  HANDLE event = CreateEventHandle(nullptr, 1, 1, "ignored");
  // Created non-signalled whatever the arguments ask.
  EXPECT_NE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  std::atomic<int> released{0};
  ThreadBody waiter{[&] {
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ++released;
  }};
  HANDLE threads[3];
  for (HANDLE& t : threads) t = StartThread(waiter);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 3; });
  EXPECT_EQ(SetEvent(event), event);
  for (HANDLE t : threads) EXPECT_EQ(CloseHandle(t), 0);
  EXPECT_EQ(released.load(), 3);

  // The signal was consumed: a fourth infinite wait blocks until the next set.
  EXPECT_NE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  HANDLE fourth = StartThread(waiter);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  EXPECT_EQ(released.load(), 3);
  SetEvent(event);
  CloseHandle(fourth);
  EXPECT_EQ(released.load(), 4);
  CloseHandle(event);
}

TEST(Events, SpuriousWakeUpIsNotASignal) {
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::atomic<bool> released{false};
  ThreadBody waiter{[&] {
    WaitForSingleObject(event, INFINITE);
    released = true;
  }};
  HANDLE thread = StartThread(waiter);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  for (int i = 0; i < 100; ++i) SpuriousWakeForTest(event);
  // The waiter woke and went back to waiting: still one blocked waiter.
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  EXPECT_FALSE(released.load());
  SetEvent(event);
  CloseHandle(thread);
  EXPECT_TRUE(released.load());
  CloseHandle(event);
}

TEST(Events, SignalSetBeforeTheWaitIsConsumedAtOnce) {
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  SetEvent(event);
  SetEvent(event);  // sets do not count up
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_NE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  SetEvent(event);
  EXPECT_EQ(ResetEvent(event), event);
  EXPECT_EQ(WaitForSingleObject(event, 0), reinterpret_cast<uintptr_t>(event));
  CloseHandle(event);
}

TEST(Events, NullEventIsIgnoredBySetAndReset) {
  EXPECT_EQ(SetEvent(nullptr), nullptr);
  EXPECT_EQ(ResetEvent(nullptr), nullptr);
}

TEST(Events, WaitOnSomethingThatIsNotAnEventFailsWithoutWaiting) {
  ThreadBody idle{[] {}};
  HANDLE thread = StartThread(idle);
  struct {
    const char* what;
    HANDLE handle;
    DWORD ms;
  } const cases[] = {
      {"null, infinite", nullptr, INFINITE},
      {"null, look", nullptr, 0},
      {"thread handle, infinite", thread, INFINITE},
      {"thread handle, timed", thread, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StdoutCapture out;
    // Failure, never "signalled": callers must not act on an event that
    // does not exist.
    EXPECT_EQ(WaitForSingleObject(c.handle, c.ms), WAIT_FAILED);
    EXPECT_EQ(out.Finish(), "WaitForSingleObject: Uninitialized sync object section!!!!\n");
  }
  CloseHandle(thread);
}

TEST(Events, ClosingAnEventReleasesItsWaiterSafely) {
  HANDLE event = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::atomic<uintptr_t> result{1};
  ThreadBody waiter{[&] { result = WaitForSingleObject(event, INFINITE); }};
  HANDLE thread = StartThread(waiter);
  WaitUntil([&] { return BlockedWaitersForTest(event) == 1; });
  // Returns only when the waiter has let go of the event, so freeing it is
  // safe (the sanitizers check).
  EXPECT_EQ(CloseHandle(event), 0);
  CloseHandle(thread);
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(Threads, ClosingTheHandleJoinsTheThread) {
  std::atomic<bool> finished{false};
  pthread_t seenInside{};
  ThreadBody body{[&] {
    seenInside = pthread_self();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  }};
  pthread_t id{};
  HANDLE thread = StartThread(body, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CloseHandle(thread), 0);
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(pthread_equal(id, seenInside));
}

TEST(CriticalSections, ExcludeEachOther) {
  CRITICAL_SECTION section = nullptr;
  InitializeCriticalSection(&section);
  ASSERT_NE(section, nullptr);
  long counter = 0;  // plain: the section alone protects it
  ThreadBody body{[&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
    }
  }};
  HANDLE a = StartThread(body);
  HANDLE b = StartThread(body);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section, nullptr);
  LeaveCriticalSection(&section);  // uninitialised: nothing happens
}

TEST(VirtualMemory, OnlyReleaseFrees) {
  EXPECT_EQ(VirtualFree(nullptr, 0, MEM_RELEASE), 0);
  auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  block[4095] = 7;
  // Any other free type leaves the block alone: using it afterwards and then
  // releasing it is not a double free (AddressSanitizer would say so).
  EXPECT_EQ(VirtualFree(block, 0, MEM_DECOMMIT), 1);
  block[0] = block[4095];
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), 1);
}

// Misuse that no caller recovers from: a fixed message on standard output
// and a failure exit status, so a supervisor sees the run failed.
struct FatalCase {
  const char* name;
  std::function<void()> misuse;
  const char* message;
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class FatalEnds : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalEnds, PrintTheMessageAndExitWithFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalCase& c = GetParam();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // let the death test see stdout
        c.misuse();
        std::exit(0);  // not reached when the misuse is caught
      },
      testing::ExitedWithCode(1), testing::HasSubstr(c.message));
}

DWORD NeverRuns(void*) { return 0; }

INSTANTIATE_TEST_SUITE_P(
    ThreadLayer, FatalEnds,
    testing::Values(
        FatalCase{"CloseNull", [] { CloseHandle(nullptr); }, "CloseHandle: Uninitialized sync object section!!!!\n"},
        FatalCase{"CloseForeign",
                  [] {
                    static uint32_t notAHandle[4] = {0x12345678};
                    CloseHandle(notAHandle);
                  },
                  "CloseHandle: Uninitialized sync object section!!!!\n"},
        FatalCase{"InitialiseThroughNull", [] { InitializeCriticalSection(nullptr); },
                  "Error in critical section initialization, use &!!!!\n"},
        FatalCase{"EnterUninitialised",
                  [] {
                    CRITICAL_SECTION section = nullptr;
                    EnterCriticalSection(&section);
                  },
                  "Uninitialized critical section!!!!\n"},
        FatalCase{"DeleteUninitialised",
                  [] {
                    CRITICAL_SECTION section = nullptr;
                    DeleteCriticalSection(&section);
                  },
                  "Uninitialized critical section!!!!\n"},
        FatalCase{"ThreadCreationEAGAIN",
                  [] {
                    FailNextThreadCreationForTest(EAGAIN);
                    CreateThread(nullptr, 0, NeverRuns, nullptr, 0, nullptr);
                  },
                  "CreateThread failed retval=11\nCreateThread failed retval=EAGAIN\n"},
        FatalCase{"ThreadCreationEPERM",
                  [] {
                    FailNextThreadCreationForTest(EPERM);
                    CreateThread(nullptr, 0, NeverRuns, nullptr, 0, nullptr);
                  },
                  "CreateThread failed retval=1\nCreateThread failed retval=EPERM\n"},
        FatalCase{"ThreadCreationOther",
                  [] {
                    FailNextThreadCreationForTest(ENOMEM);
                    CreateThread(nullptr, 0, NeverRuns, nullptr, 0, nullptr);
                  },
                  "CreateThread failed retval=12\n"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorl::receiver
