// The main thread's event loop: it returns on the quit command from another
// thread and on SIGINT, SIGTERM and SIGHUP; SIGPIPE is ignored. Each case
// runs in a child process, since signal dispositions are process-wide.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "Platform/carbon/application_event_loop.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::platform {
namespace {

constexpr int kLoopReturned = 42;

TEST(ApplicationEventLoop, QuitSignalsAndRequestsMakeTheLoopReturn) {
  struct Case {
    const char* name;
    int signal;  // 0: QuitApplicationEventLoop from another thread
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP},
                        Case{"quit from a thread", 0}}) {
    SCOPED_TRACE(c.name);
    const int status = test::RunInChildProcess([&] {
      if (!InstallApplicationQuitSignals()) return 1;
      std::thread sender([&] {
        usleep(20000);  // the loop is waiting by then, or finds the command kept
        if (c.signal != 0) kill(getpid(), c.signal);
        else QuitApplicationEventLoop();
      });
      RunApplicationEventLoop();
      sender.join();
      return kLoopReturned;
    });
    EXPECT_EQ(status, kLoopReturned);
  }
}

TEST(ApplicationEventLoop, QuitGivenBeforeTheLoopRunsIsKept) {
  const int status = test::RunInChildProcess([] {
    InstallApplicationQuitSignals();
    kill(getpid(), SIGTERM);
    RunApplicationEventLoop();
    return kLoopReturned;
  });
  EXPECT_EQ(status, kLoopReturned);
}

TEST(ApplicationEventLoop, OnlyQuitSignalsCountAsSignalledAndAHeldOneWaitsForTheHandler) {
  // A restart holds the signals back across exec: the one sent meanwhile
  // must neither kill the process nor be lost, but reach the handler the
  // new program installs.
  struct Case {
    const char* name;
    bool holdFirst;  // sent while held, before the handler exists
    int signal;      // 0: QuitApplicationEventLoop
    bool signalled;
  };
  const Case cases[] = {
      {"SIGTERM held before the handler", true, SIGTERM, true},
      {"SIGHUP held before the handler", true, SIGHUP, true},
      {"SIGINT with the handler in place", false, SIGINT, true},
      {"quit asked by the program", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = test::RunInChildProcess([&] {
      if (c.holdFirst) {
        HoldApplicationQuitSignals();
        kill(getpid(), c.signal);  // stays pending: the default would end the process
        if (QuitSignalReceived()) return 3;
        if (!InstallApplicationQuitSignals()) return 1;
        if (!QuitSignalReceived()) return 4;  // delivered as the handler arrives
      } else {
        if (!InstallApplicationQuitSignals()) return 1;
        if (c.signal != 0) kill(getpid(), c.signal);
        else QuitApplicationEventLoop();
      }
      RunApplicationEventLoop();
      return QuitSignalReceived() ? kLoopReturned : kLoopReturned + 1;
    });
    EXPECT_EQ(status, c.signalled ? kLoopReturned : kLoopReturned + 1);
  }
}

TEST(ApplicationEventLoop, BrokenPipeDoesNotEndTheProcess) {
  const int status = test::RunInChildProcess([] {
    InstallApplicationQuitSignals();
    int ends[2];
    if (pipe(ends) != 0) return 1;
    close(ends[0]);
    const char byte = 0;
    // Without the disposition this write would kill the process.
    const bool failed = write(ends[1], &byte, 1) < 0 && errno == EPIPE;
    return failed ? kLoopReturned : 2;
  });
  EXPECT_EQ(status, kLoopReturned);
}

}  // namespace
}  // namespace zorl::platform
