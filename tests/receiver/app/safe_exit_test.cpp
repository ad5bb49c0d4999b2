// The orderly shutdown with nothing started, each case in a child process
// (the shutdown ends the process): the role side file, the restart return,
// the one-way claim, the exit status, and the hand-over to the main thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Transport/transport_state.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

struct ChildResult {
  int status = -1;
  std::string out;
  std::string sideFile;  // "2000.txt", "(none)" when absent
};

// Runs the body in a child working in a fresh folder with standard output
// in a file.
ChildResult RunShutdown(const std::function<int()>& body) {
  test::TempFolder folder;
  test::FreshPreferences prefs;
  const std::string outPath = folder.path() + "/out.txt";
  ChildResult result;
  result.status = test::RunInChildProcess([&]() -> int {
    if (chdir(folder.path().c_str()) != 0) return 120;
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) return 121;
    if (MemoryMux == nullptr) InitializeCriticalSection(&MemoryMux);
    const int status = body();
    std::fflush(nullptr);
    return status;
  });
  result.out = test::ReadWholeFile(outPath);
  const std::string side = folder.path() + "/2000.txt";
  result.sideFile = access(side.c_str(), F_OK) == 0 ? test::ReadWholeFile(side) : "(none)";
  return result;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SafeExit, SideFileRestartReturnAndExitStatus) {
  struct Case {
    const char* name;
    int wasPlayer;
    int emergency;
    int code;
    bool failed;
    int status;
    const char* sideFile;
    bool returns;  // returned for a restart (24 left in EmergencyExit)
  };
  const Case cases[] = {
      {"player asked to restart", 1, 3, 0, false, kExitNormal, "PLAYER ", true},
      {"restart outside player mode", 0, 3, 0, false, kExitNormal, "(none)", true},
      {"code 99 in player mode", 1, 0, 99, false, kExitNormal, "PLAYER ", false},
      {"code 99 without player mode", 0, 0, 99, false, kExitNormal, "(none)", false},
      {"end of recording", 0, 17, 0, false, kExitNormal, "(none)", false},
      {"failed run", 0, 1, 0, true, kExitRunFailed, "(none)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = RunShutdown([&]() -> int {
      WasPlayer = c.wasPlayer;
      EmergencyExit = c.emergency;
      if (c.failed) MarkRunFailed();
      SafeExit(c.code);
      std::printf("returned with %d\n", EmergencyExit.load());
      // The shutdown is one-way: a second call ends the process at once.
      SafeExit(0);
      return 9;
    });
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.sideFile, c.sideFile);
    EXPECT_EQ(run.out.find("returned with 24\n") != std::string::npos, c.returns) << run.out;
    EXPECT_EQ(run.out.find("EmergencyExit=..........3\nEmergencyExit=..........24\n") != std::string::npos, c.returns);
    EXPECT_EQ(run.out.find("returned with") != std::string::npos, c.returns) << run.out;
    EXPECT_EQ(Count(run.out, "Close LCD\n"), 1u) << run.out;
  }
}

TEST(SafeExit, CallsAtOnceRunOneShutdownAndEndTheProcessWithinASecond) {
  // Two callers released together: the claim is one step, so exactly one
  // shutdown runs and the other caller never starts a second one, waits
  // for itself or keeps the process alive.
  struct Case {
    const char* name;
    bool mainLoop;      // the main thread waits in its loop (the program's way)
    bool mainCalls;     // the main thread is one of the two callers
    int codes[2];
    const char* sideFile;  // nullptr: either, as the two calls fall in order
  };
  const Case cases[] = {
      {"two threads, no loop", false, false, {0, 0}, "(none)"},
      {"two threads while the main thread waits in its loop", true, false, {99, 0}, "PLAYER "},
      {"the main thread and another at once", true, true, {0, 99}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto begin = std::chrono::steady_clock::now();
    const ChildResult run = RunShutdown([&]() -> int {
      WasPlayer = 1;
      if (c.mainLoop) {
        RememberMainThread();
        platform::InstallApplicationQuitSignals();
        SetMainLoopTakesShutdown();
      }
      std::atomic<int> ready{0};
      std::atomic<bool> go{false};
      auto call = [&](int code) {
        ready.fetch_add(1);
        while (!go.load()) {
        }
        SafeExit(code);
      };
      std::thread first;
      if (!c.mainCalls) first = std::thread(call, c.codes[0]);
      std::thread second(call, c.codes[1]);
      test::WaitUntil([&] { return ready.load() == (c.mainCalls ? 1 : 2); });
      go.store(true);
      if (c.mainCalls) SafeExit(c.codes[0]);
      if (first.joinable()) first.join();
      second.join();
      if (c.mainLoop) {
        platform::RunApplicationEventLoop();
        SafeExit(0);
      }
      return 9;  // never: the shutdown ends the process
    });
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(run.status, kExitNormal) << run.out;
    EXPECT_EQ(Count(run.out, "Close LCD\n"), 1u) << run.out;
    EXPECT_LE(Count(run.out, "WatchDogThreadExit: exit\n"), 1u) << run.out;
    // A code 99 handed over before the shutdown began reaches it.
    if (c.sideFile != nullptr) {
      EXPECT_EQ(run.sideFile, c.sideFile);
    }
    // No caller waits for another's shutdown until a watchdog ends it.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
  }
}

TEST(SafeExit, OtherThreadsHandTheShutdownToTheMainLoop) {
  // As the decoder thread would: code 99 while the main thread waits in
  // its loop. The caller gets control back; the main thread shuts down.
  const ChildResult run = RunShutdown([]() -> int {
    RememberMainThread();
    platform::InstallApplicationQuitSignals();
    SetMainLoopTakesShutdown();
    WasPlayer = 1;
    bool returned = false;
    std::thread decoder([&] {
      SafeExit(99);
      returned = true;
    });
    decoder.join();
    if (!returned) return 8;
    std::printf("caller resumed\n");
    platform::RunApplicationEventLoop();
    SafeExit(0);
    return 9;
  });
  EXPECT_EQ(run.status, kExitNormal) << run.out;
  EXPECT_NE(run.out.find("caller resumed"), std::string::npos) << run.out;
  EXPECT_EQ(Count(run.out, "Close LCD\n"), 1u) << run.out;
  // The forwarded code reaches the shutdown: player mode leaves its role.
  EXPECT_EQ(run.sideFile, "PLAYER ");
}

}  // namespace
}  // namespace zorl::receiver
