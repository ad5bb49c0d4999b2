// The panel thread's display loop with a fake panel device: status lines
// copied once, the paced menu redraw, the extended view and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Services/log/log_output.h"
#include "Services/panel/display_loop.h"
#include "Transport/metadata/stream_metadata.h"
#include "tests/receiver_display/display_fixture.h"

namespace zorl::receiver {
namespace {

// One write to the fake device, stamped with the pass count and the fake clock so that tests can
// check pacing as well as text.
struct Write {
  int line;
  std::string text;
  int pass;
  DWORD time;
};

std::mutex g_writesLock;
std::vector<Write> g_writes;
std::atomic<int> g_passes{0};
std::atomic<int> g_stopAfter{0};  // 0: never

void RecordWrite(int line, const char* text) {
  std::lock_guard<std::mutex> lock(g_writesLock);
  g_writes.push_back({line, text, g_passes.load(), timeGetTime()});
}

// One pass of precisely 6 ms on the fake clock.
void SixMillisecondPass(DWORD) {
  test::FakeClock::AdvanceMilliseconds(6);
  // The count is at least 1 after the increment, so a limit of 0 does not match. Clearing
  // LCD_RunGetKey is what makes the loop return.
  if (++g_passes == g_stopAfter.load()) LCD_RunGetKey = 0;
}

class DisplayLoop : public test::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    PruneDecoderMenus(false, 0, 0, 0);
    LCD_GetAction_String = Decoder_LCD_GetAction_String;
    g_writes.clear();
    g_passes = 0;
    g_stopAfter = 0;
    SetPanelDeviceForTest(RecordWrite);
    SetPanelSleepForTest(SixMillisecondPass);
    hSerial = 3;  // a panel port is open
    LCD_RunGetKey = 1;
    LCD_EnableInfoUpdate = 1;
    NetworkTransport = 0;
    EnableMulticastIP = 0;
    W = 720;
    H = 480;
  }
  void TearDown() override {
    // The hooks go before the base TearDown destroys the clock that the sleep hook advances.
    SetPanelDeviceForTest(nullptr);
    SetPanelSleepForTest(nullptr);
    hSerial = -1;
    LCD_EnableInfoUpdate = 1;
    LCD_GetAction_String = C_LCD_GetAction_String;
    DisplayFixture::TearDown();
  }
  // Runs the loop on this thread for the given number of passes.
  static void RunPasses(int passes) {
    // The limit is relative because g_passes keeps counting across runs within a test. The
    // previous run left LCD_RunGetKey at 0, so it has to be set again.
    g_stopAfter = g_passes.load() + passes;
    LCD_RunGetKey = 1;
    LCD_DisplayLoop();
  }
  static std::vector<Write> Writes() {
    std::lock_guard<std::mutex> lock(g_writesLock);
    return g_writes;
  }
  // Sets the menu position: level i shows entry s of table, under entry
  // ps of parent.
  static void Position(int i, const MenuEntry* parent, int ps, const MenuEntry* table, int s) {
    menu_index = i;
    menu_stack_m[i - 1] = parent;
    menu_stack_i[i - 1] = ps;
    menu_stack_m[i] = table;
    menu_stack_i[i] = s;
  }
};

// Three passes give the loop two further chances to repeat the line, yet one write is expected.
// The 11 characters are padded to 17, and the queue slot is empty afterwards.
TEST_F(DisplayLoop, QueuedLineIsWrittenOnceAndPadded) {
  LCD_PRINT_1("IP %s", "10.0.0.2");
  g_stopAfter = 3;
  EXPECT_EQ(LCD_ReadKeyThread(nullptr), 0u);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].line, 1);
  EXPECT_EQ(writes[0].text, "IP 10.0.0.2      ");
  EXPECT_STREQ(last_LCD_LINE1, "IP 10.0.0.2      ");
  EXPECT_STREQ(LCD_LINE1, "");
  // The thread set the menu position to the main menu.
  EXPECT_EQ(menu_index, 1);
  EXPECT_EQ(menu_stack_m[1], menu_main);
}

// Each panel line has a single slot, so the second text replaces the first before the loop sees
// it.
TEST_F(DisplayLoop, LineQueuedTwiceBetweenPassesIsWrittenOnceWithTheLaterText) {
  LCD_PRINT_2("%s", "first");
  LCD_PRINT_2("%s", "second");
  RunPasses(2);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].line, 2);
  EXPECT_EQ(writes[0].text, "second           ");
}

TEST_F(DisplayLoop, RedrawFollowsOnThe141stPassOf6Ms) {
  Position(1, menu_root, 0, menu_main, 0);
  LCD_EnableInfoUpdate = 0;
  RunPasses(400);
  std::vector<Write> line2;
  for (const Write& w : Writes()) {
    if (w.line == 2) line2.push_back(w);
  }
  ASSERT_GE(line2.size(), 2u);
  EXPECT_EQ(line2[1].pass - line2[0].pass, 141);
  EXPECT_EQ(line2[1].time - line2[0].time, 846u);
}

TEST_F(DisplayLoop, MainMenuEntryWithItsValue) {
  Position(1, menu_root, 0, menu_main, 0);
  LCD_EnableInfoUpdate = 0;
  RunPasses(200);
  const auto writes = Writes();
  // At least two, not exactly two: 200 passes exceed the 141 between redraws, so a second redraw
  // may add writes.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].line, 2);
  EXPECT_EQ(writes[0].text, "1.NETWORK IP     ");
  EXPECT_EQ(writes[1].line, 1);
  EXPECT_EQ(writes[1].text, "DECODER MENU IP  ");
}

// Entry index 3 is shown as number 4. Drawing the line also stores its header and id, which the
// extended view uses later.
TEST_F(DisplayLoop, ValueEntryLinkedToShowExtended) {
  Position(2, menu_main, 2, menu_info, 3);
  LCD_EnableInfoUpdate = 0;
  RunPasses(200);
  const auto writes = Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_STREQ(extended_header, "4.VIDEO");
  EXPECT_EQ(extended_id, 6);
  EXPECT_EQ(writes[0].text, "4.VIDEO 720x480  ");
  EXPECT_EQ(writes[1].text, "INFO             ");
}

TEST_F(DisplayLoop, ValueEntryLinkedToShowExtended1AndTheExtendedView) {
  MenuEntry table[] = {{"SIGNAL", SHOW_EXTENDED1, 6}, {nullptr, nullptr, 0}};
  Position(2, menu_main, 2, table, 0);
  LCD_EnableInfoUpdate = 0;
  RunPasses(200);
  auto writes = Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].line, 1);
  EXPECT_EQ(writes[0].text, "SIGNAL           ");
  EXPECT_EQ(writes[1].line, 2);
  EXPECT_EQ(writes[1].text, "720x480          ");
  EXPECT_STREQ(extended_header, "SIGNAL");

  // The extended view of that entry.
  g_writes.clear();
  // The size changes between the two runs, so the expected 1280x720 proves that the extended view
  // fetches the value again and does not reuse the menu line's text.
  Position(3, table, 0, SHOW_EXTENDED1, 0);
  W = 1280;
  H = 720;
  RunPasses(200);
  writes = Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].text, "SIGNAL           ");
  EXPECT_EQ(writes[1].text, "1280x720         ");
  EXPECT_STREQ(extended_str, "1280x720");
}

TEST_F(DisplayLoop, LongValueTextsAreCutToTheirBuffers) {
  char* const meta[] = {Meta_Slug,     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer,
                        Meta_Network1, Meta_Network2, Meta_Network3,     Meta_GPS_X,    Meta_GPS_Y};
  for (char* m : meta) {
    std::memset(m, 'M', 255);
    m[255] = '\0';
  }
  // The metadata summary (2560 characters) in the extended view.
  extended_id = 4200;
  // No menu line was drawn before this view, so the test sets the header and id that drawing one
  // would have stored.
  std::strcpy(extended_header, "3.METADATA");
  Position(3, menu_info, 2, SHOW_EXTENDED, 0);
  LCD_EnableInfoUpdate = 0;
  RunPasses(200);
  EXPECT_EQ(std::strlen(extended_str), 255u);
  // And on a menu line: the device write's 512-byte buffer holds 511.
  g_writes.clear();
  Position(1, menu_root, 0, menu_info, 2);
  RunPasses(200);
  const auto writes = Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].text.size(), 511u);
  // The prefix takes 11 of the 511 characters, which leaves 500 for the summary.
  EXPECT_EQ(writes[0].text.substr(0, 11), "3.METADATA ");
  // These buffers are globals, so they are emptied for the tests that follow.
  for (char* m : meta) m[0] = '\0';
  extended_str[0] = '\0';
}

// Ignores g_stopAfter, so the pass count cannot end the loop and the test depends on CloseLCD. The
// real sleep keeps the passes slow enough to count around the close.
void RealTimePass(DWORD) {
  test::FakeClock::AdvanceMilliseconds(6);
  ++g_passes;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(DisplayLoop, CloseLCDEndsTheLoopWithinOnePass) {
  {
    // The inner scope ends this capture before the second one starts below.
    test::StdoutCapture quiet;
    InitLCD();
    test::WaitUntil([] { return LCD_Thread.load() == 0; });  // its own thread saw no port
  }
  SetPanelSleepForTest(RealTimePass);
  hSerial = 3;
  // Set by hand because the std::thread below takes the place of the panel thread that InitLCD
  // would start.
  LCD_Thread = 1;
  std::thread panel([] { LCD_ReadKeyThread(nullptr); });
  // Waiting for three passes makes sure the loop is running before it is closed.
  test::WaitUntil([] { return g_passes.load() >= 3; });
  test::StdoutCapture quiet;
  CloseLCD();
  const int atClose = g_passes.load();
  panel.join();
  // The count is read after CloseLCD returns, so one pass already under way may still finish, but
  // no more may begin after it.
  EXPECT_LE(g_passes.load() - atClose, 1);
  EXPECT_EQ(LCD_Thread.load(), 0);
  EXPECT_EQ(hSerial.load(), -1);
}

}  // namespace
}  // namespace zorl::receiver
