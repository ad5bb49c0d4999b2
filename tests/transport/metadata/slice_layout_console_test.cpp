// The slice-layout refusal ends a run: its line must reach the terminal even
// when the console thread is held up (a loaded machine) and the lines the run
// prints after it would push it out of the pending console text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/transport_state.h"
#include "tests/services/support/log_fixture.h"

namespace zorl::receiver {
namespace {

std::atomic<bool> g_consoleTookText{false};

class SliceLayoutConsole : public test::LogFixture {};

TEST_F(SliceLayoutConsole, RefusalReachesTheTerminalPastAHeldUpConsoleThread) {
  g_consoleTookText = false;
  test::StdoutCapture out;
  InitLCD();
  FlushConsoleText();  // the start's own lines
  // The console thread takes the next text and then stalls, as when it gets
  // no processor for a while.
  SetConsolePrintPauseForTest([] {
    g_consoleTookText = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  StdOutPrint("Starting receive thread...\n");
  for (int ms = 0; ms < 10000 && !g_consoleTookText; ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_consoleTookText.load());

  ResetSliceLayoutRefusal();
  NoteAnnouncedPictureSize(720, 480);
  EXPECT_TRUE(RefuseUnplayableSliceLayout(2));
  // The shutdown's lines, more than the pending console text holds.
  const std::string line(100, '-');
  for (int i = 0; i < 20; ++i) StdOutPrint("%s\n", line.c_str());
  SetConsolePrintPauseForTest(nullptr);
  CloseLCD();
  const std::string printed = out.Finish();

  ForgetAnnouncedPictureSize();
  ResetSliceLayoutRefusal();
  EmergencyExit = 0;
  EXPECT_THAT(printed, testing::HasSubstr(SliceLayoutRefusal(720, 480, 2) + "\n"));
  EXPECT_THAT(printed, testing::HasSubstr("Starting receive thread...\n"));
}

}  // namespace
}  // namespace zorl::receiver
