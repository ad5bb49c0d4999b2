// The restart after stop code 3, each case in a child process (a restart
// replaces the process, a refusal ends it): a quit signal that came during
// the shutdown ends the run instead of being lost in the new program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

TEST(RestartProgram, AQuitSignalBeforeTheRestartEndsTheRunWithItsStatus) {
  struct Case {
    const char* name;
    bool quitSignal;
    bool failedRun;
    int status;
    bool restarted;
  };
  const Case cases[] = {
      {"SIGTERM during the shutdown", true, false, kExitNormal, false},
      {"SIGTERM in a failed run", true, true, kExitRunFailed, false},
      // The new program here is this test program listing its tests.
      {"no signal: the program starts again", false, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const std::string outPath = folder.path() + "/out.txt";
    const int status = test::RunInChildProcess([&]() -> int {
      if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) return 120;
      unsetenv(kRestartCountVariable);
      static char self[] = "receiver_app_restart";
      static char list[] = "--gtest_list_tests";
      static char* argv[] = {self, list, nullptr};
      globalArgv = argv;
      globalArgc = 2;
      if (!platform::InstallApplicationQuitSignals()) return 121;
      if (c.failedRun) MarkRunFailed();
      if (c.quitSignal) kill(getpid(), SIGTERM);
      RestartProgram();
    });
    const std::string out = test::ReadWholeFile(outPath);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_EQ(out.find("Restart skipped: told to stop\n") != std::string::npos, !c.restarted) << out;
    EXPECT_EQ(out.find("Restarting with the stored settings (1 of 5)\n") != std::string::npos, c.restarted) << out;
    // The new program ran: it is this one, listing its tests.
    EXPECT_EQ(out.find("RestartProgram.") != std::string::npos, c.restarted) << out;
  }
}

}  // namespace
}  // namespace zorl::receiver
