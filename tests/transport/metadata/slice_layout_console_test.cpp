// The slice-layout refusal ends a run: its line must reach the terminal even
// when the console thread is held up (a loaded machine) and the lines the run
// prints after it would push it out of the pending console text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/transport_state.h"
#include "tests/services/support/log_fixture.h"

namespace zorl::receiver {
namespace {

class SliceLayoutConsole : public test::LogFixture {};

TEST_F(SliceLayoutConsole, RefusalReachesTheTerminalPastAHeldUpConsoleThread) {
  test::StdoutCapture out;
  InitLCD();
  FlushConsoleText();  // the start's own lines
  ASSERT_TRUE(StallConsoleThreadAfter("Starting receive thread...\n", 300));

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
