// A log test's surroundings: fresh preferences, a fresh current folder for
// the log file, a fixed local time for the stamps, and the log closed again
// at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/services/support/services_fixtures.h"

namespace zorl::test {

// The stamp every log line carries under this fixture.
inline constexpr char kStamp[] = "[2017.03.05 07:08:09]";

class LogFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets "LOG" and opens the log; returns what InitLog printed.
  std::string OpenLog(int level, int index = -1);
  std::string LogText(const std::string& name = "transport_log.txt") const;
  bool LogExists(const std::string& name = "transport_log.txt") const;
  // With the console thread started: prints text and returns once the
  // thread has taken it, the thread then stalled for stallMs (as on a loaded
  // machine) before it prints; false if it never took it. Every later take
  // stalls too, until the pause is cleared (SetConsolePrintPauseForTest).
  static bool StallConsoleThreadAfter(const char* text, int stallMs);

  FreshPreferences prefs_;
  TempFolder folder_;

 private:
  std::string previousFolder_;
};

}  // namespace zorl::test
