// The decoder's menu tables after start-up's pruning, and the status
// refresh of the decoder thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/log/log_output.h"
#include "Services/threads/thread_layer.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"
#include "tests/receiver_display/display_fixture.h"

namespace zorl::receiver {
namespace {

// Collects the identifiers in table order. The table must end with an entry whose label is null.
// An identifier of 0 can't serve as the end, because menu_main holds such an entry in its middle.
std::vector<int> Ids(const MenuEntry* table) {
  std::vector<int> ids;
  for (; table->label; ++table) ids.push_back(table->id);
  return ids;
}

// Pruning changes the shared menu tables themselves, so the checks read them after the call.
// Comparing whole identifier lists pins the order and the number of entries, and a dropped, added
// or moved entry fails.
TEST(PanelMenu, PrunedTablesOfThisSystem) {
  PruneDecoderMenus(false, 0, 0, 0);
  EXPECT_EQ(menu_root[0].link, menu_main);
  EXPECT_EQ(Ids(menu_main), (std::vector<int>{1, 2, 1000, 0, 5120}));
  EXPECT_EQ(Ids(menu_network), (std::vector<int>{1005, 1008, 5115, 5116, 5117, 5001, 5101, 1001}));
  EXPECT_EQ(Ids(menu_output), (std::vector<int>{4011, 4005, 4001, 4002, 4003, 4004, 4009, 4037, 4006, 4010, 4017,
                                                4047, 4048, 4050, 4049, 4051, 4029, 4036, 4035, 4007, 4008, 7012}));
  // Untouched tables keep their entries, links and labels.
  EXPECT_EQ(Ids(menu_main2000), (std::vector<int>{1, 2, 1000, 0, 5120, 5121, 4108}));
  // Eleven entries, so index 10 below is the last one before the end mark.
  EXPECT_EQ(Ids(menu_jitter2).size(), 11u);
  EXPECT_EQ(menu_jitter2[10].id, 5112);
  EXPECT_STREQ(menu_jitter2[10].label, "SET 2000 PK");
  EXPECT_EQ(menu_info[3].link, SHOW_EXTENDED);
  EXPECT_STREQ(menu_info[3].label, "VIDEO");
  EXPECT_EQ(menu_info[2].link, menu_meta);
  EXPECT_EQ(menu_network[2].link, menu_ip_multicast);
  EXPECT_STREQ(menu_output[3].label, "COMPOSIT ");
  EXPECT_EQ(menu_meta[9].id, 5210);
  EXPECT_EQ(menu_meta[9].link, SHOW_EXTENDED);
}

// Checks that start-up points the three panel hooks at the decoder's functions, and that a call
// through one of them gives the decoder's text.
TEST(PanelMenu, DecInitLCDInstallsTheDecoderHooks) {
  test::FreshPreferences prefs;
  {
    // Keeps start-up's console output out of the test log. The inner block ends this capture
    // before the second one below begins.
    test::StdoutCapture quiet;
    EXPECT_EQ(DecInitLCD(), 1);
  }
  EXPECT_EQ(LCD_GetAction_String, &Decoder_LCD_GetAction_String);
  EXPECT_EQ(LCD_PerfomAction, &Decoder_LCD_PerfomAction);
  EXPECT_EQ(LCD_MenuPrepare, &Decoder_LCD_MenuPrepare);
  NetworkTransport = 2;
  // Goes through the hook, not the function's own name, so it shows that the installed pointer
  // works.
  EXPECT_STREQ(LCD_GetAction_String(1), "ASI");
  // The transport is a global that outlives this test, so it goes back to 0.
  NetworkTransport = 0;
  test::StdoutCapture quiet;
  EXPECT_EQ(DecCloseLCD(), 1);
  EXPECT_EQ(EnableTxtOutThread.load(), 0);
}

// Drives the periodic status refresh with a fake clock, so that seconds without data pass
// instantly and each limit can be met to the millisecond.
class StatusRefresh : public test::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    NetworkTransport = 0;
    EnableMulticastIP = 0;
    std::strcpy(PC_IP, "10.0.0.2");
    fplayback = nullptr;
    codecTimeStart = 0;
    Current_bitrate = 2.0;
    // This and the two values around it are not 0, so that clearing the statistics can be told
    // from leaving them alone.
    totalFrameLoss = 5;
    run_time = 30.0;
    // Taken at the same clock reading as the first refresh call. From here on, each advance ages
    // both the last data and the last refresh by the same amount.
    LastReceivedData = timeGetTime();
    CheckRefreshLCD();  // the first call only takes the time
  }
  void TearDown() override {
    fplayback = nullptr;
    DisplayFixture::TearDown();
  }
  // Empties both lines, so that a later text proves a new write and an empty line proves that none
  // took place.
  static void Clear() { LCD_LINE1[0] = LCD_LINE2[0] = '\0'; }
};

// Five seconds is enough for the message but not for the clearing. Both lines are padded with
// blanks to 17 characters, and the comparison counts those blanks.
TEST_F(StatusRefresh, FiveSecondsWithoutPacketsShowNoIncomingData) {
  test::FakeClock::AdvanceMilliseconds(5000);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE2, "NO INCOMING DATA ");
  EXPECT_STREQ(LCD_LINE1, "IP 10.0.0.2      ");
  EXPECT_EQ(totalFrameLoss.load(), 5);
  EXPECT_EQ(run_time.load(), 30.0);
}

// Brackets the limit: after 60000 ms the losses still stand, and after 61000 ms they are gone
// together with the bitrate and the run time.
TEST_F(StatusRefresh, SixtyOneSecondsClearTheStatistics) {
  test::FakeClock::AdvanceMilliseconds(60000);
  CheckRefreshLCD();
  EXPECT_EQ(totalFrameLoss.load(), 5);
  test::FakeClock::AdvanceMilliseconds(1000);
  CheckRefreshLCD();
  EXPECT_EQ(totalFrameLoss.load(), 0);
  EXPECT_EQ(Current_bitrate.load(), 0.0);
  EXPECT_EQ(run_time.load(), 0.0);
}

// Shows the pause between refreshes. A call 100 ms after the last one writes nothing, and a call
// 300 ms after it writes again.
TEST_F(StatusRefresh, TwoCallsAHundredMillisecondsApart) {
  test::FakeClock::AdvanceMilliseconds(5000);
  CheckRefreshLCD();
  Clear();
  test::FakeClock::AdvanceMilliseconds(100);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE1, "");
  EXPECT_STREQ(LCD_LINE2, "");
  test::FakeClock::AdvanceMilliseconds(200);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE2, "NO INCOMING DATA ");
}

// At exactly 3000 ms the data still counts as recent, so the message must not appear yet.
TEST_F(StatusRefresh, DataWithinThreeSecondsShowsNothing) {
  test::FakeClock::AdvanceMilliseconds(3000);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE2, "");
}

TEST_F(StatusRefresh, RecordingAfterDecodingBegan) {
  int recording = 0;
  // Any address that isn't null stands for an open recording. It points to a local variable, so
  // TearDown must set it back to null.
  fplayback = &recording;
  codecTimeStart = 1;
  test::FakeClock::AdvanceMilliseconds(5000);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE1, "");
  EXPECT_STREQ(LCD_LINE2, "");
  // Before decoding began the transport line shows, without the no-data line.
  codecTimeStart = 0;
  // Far enough from the previous refresh for this call to be carried out and not skipped.
  test::FakeClock::AdvanceMilliseconds(300);
  CheckRefreshLCD();
  EXPECT_STREQ(LCD_LINE1, "IP 10.0.0.2      ");
  EXPECT_STREQ(LCD_LINE2, "");
}

// Multicast gives the same line as plain IP, and E1_transport picks between T1 and E1 when the
// transport is 1.
TEST_F(StatusRefresh, TransportLines) {
  struct {
    int transport, e1, multicast;
    const char* line1;
  } const cases[] = {
      {0, 0, 1, "IP 10.0.0.2      "}, {1, 0, 0, "T1 mode          "}, {1, 1, 0, "E1 mode          "},
      {2, 0, 0, "ASI mode         "},
  };
  // Ages the data once for all cases. The steps of 300 ms in the loop then bring the total to 6200
  // ms, well below the minute after which the statistics are cleared.
  test::FakeClock::AdvanceMilliseconds(5000);
  for (const auto& c : cases) {
    NetworkTransport = c.transport;
    E1_transport = c.e1;
    EnableMulticastIP = c.multicast;
    Clear();
    test::FakeClock::AdvanceMilliseconds(300);
    CheckRefreshLCD();
    EXPECT_STREQ(LCD_LINE1, c.line1);
  }
  // SetUp doesn't reset E1_transport, so the test puts it back itself.
  E1_transport = 0;
  EnableMulticastIP = 0;
}

}  // namespace
}  // namespace zorl::receiver
