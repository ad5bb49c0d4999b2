// Front-panel lines, the panel start-up and shutdown, and the menu tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"
#include "tests/services/support/log_fixture.h"

namespace zorl::receiver {
namespace {

using test::kStamp;
using test::StdoutCapture;

// Runs the front panel through its life: InitLCD starts it, LCD_PRINT_1 and LCD_PRINT_2 store
// padded lines, and CloseLCD ends its threads. The tests read the results from global variables,
// the captured console output and the log. Panel lines count only between start and close, while
// console text is queued during that time and printed directly afterwards. The menu table tests at
// the end work on plain arrays and need no running panel.
std::string Line(const std::string& text) { return std::string(kStamp) + " " + text + "\n"; }

class FrontPanel : public test::LogFixture {
 protected:
  // Captures only the start-up output and returns it. The capture is over before the test goes on,
  // so a test that wants later output opens its own.
  std::string StartPanel() {
    StdoutCapture out;
    InitLCD();
    return out.Finish();
  }
};

TEST_F(FrontPanel, LinesArePaddedToSeventeenCharacters) {
  StartPanel();
  // 17 is a minimum width and not a limit: "IP 10" gets 12 spaces, while the 23 characters of the
  // LOST line are stored whole.
  struct {
    const char* format;
    const char* argument;
    const char* queued;
  } const cases[] = {
      {"IP %s", "10", "IP 10            "},
      {"%s", "", "                 "},
      {"%s", "exactly 17 chars!", "exactly 17 chars!"},
      {"%s", "twenty characters..", "twenty characters.."},
      {"LOST %s", "3 of 10000 packets", "LOST 3 of 10000 packets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    LCD_PRINT_1(c.format, c.argument);
    EXPECT_STREQ(LCD_LINE1, c.queued);
    LCD_PRINT_2(c.format, c.argument);
    EXPECT_STREQ(LCD_LINE2, c.queued);
  }
}

TEST_F(FrontPanel, LinesAreDroppedBeforeInitAndAfterClose) {
  // The line is a global that may still hold text from an earlier test, so it is emptied first.
  LCD_LINE1[0] = '\0';
  LCD_PRINT_1("too early");
  EXPECT_STREQ(LCD_LINE1, "");
  StartPanel();
  EXPECT_STREQ(LCD_LINE1, "Quorvalen        ");
  EXPECT_STREQ(LCD_LINE2, "Starting up...   ");
  CloseLCD();
  LCD_PRINT_1("too late");
  EXPECT_STREQ(LCD_LINE1, "Quorvalen        ");
}

TEST_F(FrontPanel, LinesAreLoggedPaddedOnlyAboveLevelOne) {
  OpenLog(2);
  StartPanel();
  LCD_PRINT_1("IP %s", "10");
  EXPECT_EQ(LogText(), Line("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>") +
                           Line("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD 1 >>>>>>>>>>>>>>>") +
                           Line("Quorvalen        ") + Line("Starting up...   ") + Line("IP 10            "));
  // The panel is stopped before the log is closed under it. The file is then deleted because
  // opening a log appends, and the level 1 check below expects only its own lines.
  CloseLCD();
  std::fclose(LogFile);
  LogFile = nullptr;
  std::remove("transport_log.txt");

  OpenLog(1);
  StartPanel();
  // At level 1 the line still reaches the panel buffer, but only the two start-up banners reach
  // the log.
  LCD_PRINT_2("IP %s", "10");
  EXPECT_STREQ(LCD_LINE2, "IP 10            ");
  EXPECT_EQ(LogText(), Line("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>") +
                           Line("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD 1 >>>>>>>>>>>>>>>"));
}

TEST_F(FrontPanel, StartUpPrintsItsMessagesAndStoresNewLcd) {
  EXPECT_EQ(StartPanel(),
            "<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD 1 >>>>>>>>>>>>>>>"
            "LCD port #2 selected.\n"
            "LCD interface has been initialized\n");
  // The fallback passed here is 7, so an answer of 1 proves that the start stored the setting.
  EXPECT_EQ(GetProfInt("NEWLCD", 7), 1);  // created with its default
  EXPECT_EQ(hSerial, -1);
  CloseLCD();

  // A stored 0 must survive the next start, which then leaves out the banner.
  SetProfInt("NEWLCD", 0);
  EXPECT_EQ(StartPanel(), "LCD port #2 selected.\nLCD interface has been initialized\n");
  EXPECT_EQ(NEWLCD, 0);
}

TEST_F(FrontPanel, PanelThreadSetsTheMenuPositionAndEnds) {
  // Static, because the panel thread reads this table through menu_root.
  static MenuEntry mainMenu[] = {{"NETWORK", nullptr, 1}, {nullptr, nullptr, 0}};
  menu_root[0].link = mainMenu;
  StartPanel();
  CloseLCD();  // joins the panel thread
  // Reading the menu globals without a lock is sound only after the join. Level 0 of the stack is
  // the root and level 1 the linked menu, both at their first entry.
  EXPECT_EQ(menu_stack_m[0], menu_root);
  EXPECT_EQ(menu_stack_m[1], mainMenu);
  EXPECT_EQ(menu_stack_i[0], 0);
  EXPECT_EQ(menu_stack_i[1], 0);
  EXPECT_EQ(menu_index, 1);
  EXPECT_EQ(LCD_Thread.load(), 0);
  EXPECT_STREQ(menu_root[0].label, "DECODER MENU");
  menu_root[0].link = nullptr;
}

TEST_F(FrontPanel, CloseStopsTheConsoleThreadOnceAndKeepsItsLastText) {
  StartPanel();
  StdoutCapture out;
  // This text may still be queued when the close begins, so CloseLCD has to print it before the
  // console thread ends.
  StdOutPrint("last words\n");
  EXPECT_EQ(CloseLCD(), 1);
  EXPECT_EQ(EnableTxtOutThread.load(), 0);
  EXPECT_EQ(LCD_RunGetKey.load(), 0);
  EXPECT_EQ(CloseLCD(), 1);  // nothing more to do
  StdOutPrint("direct\n");  // no console thread: printed at once
  EXPECT_EQ(out.Finish(), "last words\ndirect\n");
}

TEST_F(FrontPanel, PrintsRacingTheShutdownAreSafe) {
  OpenLog(2);
  StartPanel();
  StdoutCapture out;
  std::atomic<bool> stop{false};
  std::atomic<int> printing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop, &printing, t] {
      for (int i = 0; !stop.load(); ++i) {
        StdOutPrint("print %d %d\n", t, i);
        PrintLogEcho("echo %d %d", t, i);
        LCD_PRINT_1("line %d %d", t, i);
        // Counted after the first round of all three calls, so a count of 3 means that each thread
        // has already stored a panel line.
        if (i == 0) ++printing;
      }
      StdOutPrint("final %d\n", t);
    });
  }
  // The shutdown races prints only once every thread prints: on a busy
  // machine a thread may not have run at all after a fixed pause.
  while (printing.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseLCD();
  // Set only after the close, so the threads keep printing right through it and their final lines
  // come after it.
  stop = true;
  for (auto& t : threads) t.join();
  std::string printed = out.Finish();
  // After the shutdown the console thread is gone: prints reach the
  // terminal directly.
  for (int t = 0; t < 3; ++t) EXPECT_THAT(printed, testing::HasSubstr("final " + std::to_string(t) + "\n"));
  // The start-up text begins with Q, so an l shows that a line from the threads was the last one
  // accepted.
  EXPECT_EQ(LCD_LINE1[0], 'l');
}

TEST(MenuTables, DeleteSubRemovesTheFirstMatchingEntry) {
  MenuEntry menu[] = {{"T1 MODE", nullptr, 1003}, {"E1 MODE", nullptr, 1004}, {"IP/UDP MODE", nullptr, 1005},
                      {nullptr, nullptr, 0}};
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 1004), 1);
  EXPECT_EQ(menu[0].id, 1003);
  // The entries behind the removed one move up together with the end marker, so the table stays
  // terminated without a gap.
  EXPECT_EQ(menu[1].id, 1005);
  EXPECT_EQ(menu[2].label, nullptr);
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 1004), 0);
  // The end marker's identifier never matches.
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 0), 0);
  // Removing the first and then the only remaining entry leaves just the end marker, and a further
  // call finds nothing and returns 0.
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 1003), 1);
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 1005), 1);
  EXPECT_EQ(menu[0].label, nullptr);
  EXPECT_EQ(LCD_MenuDeleteSub(menu, 1005), 0);

  // A repeated identifier goes one entry per call.
  MenuEntry twice[] = {{"A", nullptr, 4002}, {"B", nullptr, 4002}, {"C", nullptr, 4001}, {nullptr, nullptr, 0}};
  EXPECT_EQ(LCD_MenuDeleteSub(twice, 4002), 1);
  EXPECT_STREQ(twice[0].label, "B");
  EXPECT_EQ(LCD_MenuDeleteSub(twice, 4002), 1);
  EXPECT_STREQ(twice[0].label, "C");
  EXPECT_EQ(twice[1].label, nullptr);
}

TEST(PanelHooks, DefaultsAnswerNothing) {
  EXPECT_STREQ(LCD_GetAction_String(32), "");
  EXPECT_EQ(LCD_PerfomAction(1000), 0);
  LCD_MenuPrepare(1);
  // Compares addresses: the label must point to extended_str itself, not to an equal text.
  EXPECT_EQ(SHOW_EXTENDED[0].label, extended_str);
  EXPECT_EQ(SHOW_EXTENDED1[1].label, nullptr);
}

}  // namespace
}  // namespace zorl::receiver
