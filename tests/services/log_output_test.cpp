// The log file and the console output calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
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
using testing::HasSubstr;

// Checks where text goes from the log and console calls. PrintLogFile writes to the log only,
// while StdOutPrint and PrintLogEcho also feed the console queue once InitLCD has started the
// console thread; before that, StdOutPrint prints at once and is not logged. The tests compare
// whole files and captured output byte for byte, which works because each stamped line carries the
// same fixed stamp. Further tests cover flushing, the limit on repeated errors, the queue's size
// and many threads writing together.
std::string Line(const std::string& text) { return std::string(kStamp) + " " + text + "\n"; }

class LogOutput : public test::LogFixture {};

TEST_F(LogOutput, InitLogOpensTheFileTheLevelAsksFor) {
  // A level of zero or below opens no file, whatever the index. An index of -1 gives the plain
  // name, others a two-digit number, so 7 becomes 07.
  struct {
    int level;
    int index;
    const char* file;  // null: no file
    const char* printed;
  } const cases[] = {
      {0, -1, nullptr, ""},
      {-2, 3, nullptr, ""},
      {1, -1, "transport_log.txt", "LOG file is ON:<transport_log.txt>, Log level=1\n"},
      {2, 7, "transport_log07.txt", "LOG file is ON:<transport_log07.txt>, Log level=2\n"},
      {1, 12, "transport_log12.txt", "LOG file is ON:<transport_log12.txt>, Log level=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level * 100 + c.index);
    EXPECT_EQ(OpenLog(c.level, c.index), c.printed);
    EXPECT_EQ(LogLevel.load(), c.level);
    PrintLogFile("probe");
    if (c.file) {
      EXPECT_EQ(LogText(c.file), Line("probe"));
      // Closed and cleared in each round, so a later case that opens no file can be checked for a
      // null LogFile.
      std::fclose(LogFile);
      LogFile = nullptr;
    } else {
      EXPECT_EQ(LogFile, nullptr);
      EXPECT_FALSE(LogExists());  // the probe went nowhere
      EXPECT_FALSE(LogExists("transport_log03.txt"));
    }
  }
}

TEST_F(LogOutput, LogIsAppendedNotReplaced) {
  // Written before the log is opened, so a log that truncates its file would lose this line.
  test::WriteWholeFile(folder_.path() + "/transport_log.txt", "earlier run\n");
  OpenLog(1);
  PrintLogFile("now");
  EXPECT_EQ(LogText(), "earlier run\n" + Line("now"));
}

TEST_F(LogOutput, LinesAreByteExact) {
  OpenLog(1);
  PrintLogFile("plain text");
  // A leading bracket replaces the stamp, but the separating space remains.
  PrintLogFile("[bracket] no stamp");
  // PrintLogFile keeps the caller's line end and adds its own, whereas PrintLogEcho strips all
  // trailing carriage returns and line feeds, so "\n\r\n" leaves a stamped empty line.
  PrintLogFile("kept\r\n");
  PrintLogEcho("abc\r\n\n");
  PrintLogEcho("\n\r\n");
  PrintLogEcho("%d-%s-%02x", 5, "z", 10);
  PrintLogEcho("[%s]", "tag");
  std::string longText(3000, 'L');
  PrintLogFile(longText.c_str());
  EXPECT_EQ(LogText(), Line("plain text") + " [bracket] no stamp\n" + Line("kept\r\n") + Line("abc") + Line("") +
                           Line("5-z-0a") + " [tag]\n" + Line(longText));
}

TEST_F(LogOutput, StdOutPrintBeforeTheConsoleThreadPrintsAtOnceAndLogsNothing) {
  OpenLog(2);
  StdoutCapture out;
  StdOutPrint("ready %d\n", 42);
  EXPECT_EQ(out.Finish(), "ready 42\n");
  PrintLogEcho("echo only to the log");
  EXPECT_EQ(LogText(), Line("echo only to the log"));
}

TEST_F(LogOutput, ConsoleThreadPrintsQueuedTextAndTheLogGetsEveryLine) {
  OpenLog(1);
  StdoutCapture out;
  InitLCD();
  StdOutPrint("queued %d\n", 1);
  PrintLogEcho("echo\r\n");
  PrintLogFile("file only");
  // Closing drains the queue, so the capture below holds all the text without any waiting.
  CloseLCD();
  std::string printed = out.Finish();
  EXPECT_THAT(printed, HasSubstr("queued 1\n"));
  EXPECT_THAT(printed, HasSubstr("echo\n"));
  EXPECT_THAT(printed, testing::Not(HasSubstr("file only")));
  EXPECT_EQ(LogText(), Line("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>") +
                           Line("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD 1 >>>>>>>>>>>>>>>") +
                           // StdOutPrint keeps the caller's line feed before the line's own.
                           Line("queued 1\n") + Line("echo") + Line("file only"));
}

// A restart replaces the process right after FlushConsoleText: text that
// the console thread has taken but not yet printed (the thread held up
// between the two, as on a loaded machine) is out when the flush returns.
TEST_F(LogOutput, FlushWaitsForTextTheConsoleThreadHasTaken) {
  StdoutCapture out;
  InitLCD();
  // Without this the stall could catch a start-up line instead of the restart message.
  FlushConsoleText();  // the start's own lines: the queue is empty now
  ASSERT_TRUE(StallConsoleThreadAfter("Restarting with the stored settings (1 of 5)\n", 300));
  FlushConsoleText();
  // What the process had written when it would have been replaced.
  std::string printed = out.Finish();
  SetConsolePrintPauseForTest(nullptr);
  CloseLCD();
  EXPECT_THAT(printed, HasSubstr("Restarting with the stored settings (1 of 5)\n"));
}

TEST_F(LogOutput, RepeatedConsoleErrorsAreDroppedForOneSecond) {
  test::FakeClock clock;
  OpenLog(1);
  struct {
    int atMs;
    bool printed;
  } const calls[] = {{0, true}, {500, false}, {1000, false}, {1001, true}, {2001, false}, {2002, true}};
  // The wait runs from the last printed error, not from the last dropped one: 1000 is dropped, yet
  // 1001 is printed. It must exceed 1000 ms, so 2001, exactly 1000 after 1001, is dropped and 2002
  // is printed.
  StdoutCapture out;
  int now = 0;
  std::string expected;
  for (const auto& c : calls) {
    // The clock moves by differences, so each step is the new time less the previous one.
    test::FakeClock::AdvanceMilliseconds(c.atMs - now);
    now = c.atMs;
    StdOutPrintErr("error at %d\n", c.atMs);
    if (c.printed) expected += "error at " + std::to_string(c.atMs) + "\n";
  }
  EXPECT_EQ(out.Finish(), expected);
}

TEST_F(LogOutput, ConcurrentConsoleErrorsPrintOnce) {
  test::FakeClock clock;  // frozen: every call falls in the same second
  test::FakeClock::AdvanceMilliseconds(5000);
  StdoutCapture out;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([t] { StdOutPrintErr("error from %d\n", t); });
  for (auto& t : threads) t.join();
  std::string printed = out.Finish();
  // Whichever thread comes first may win, so only the number of lines is checked. Testing the time
  // and recording it must act as one step, or two threads could both print.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

// The console queue on its own, without a thread emptying it.
class ConsoleQueue : public test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // InitLCD does not run here, so the lock and the event are created by hand if no earlier test
    // left them. The flag then sends prints to the queue although no thread empties it.
    if (!TXT_THREAD) InitializeCriticalSection(&TXT_THREAD);
    if (!TxtEvent.load()) TxtEvent = CreateEventHandle(nullptr, 0, 0, nullptr);
    TXT_LINE[0] = '\0';
    EnableTxtOutThread = 1;
  }
  void TearDown() override {
    // Left set, the flag would make later tests queue text that nobody prints.
    EnableTxtOutThread = 0;
    TXT_LINE[0] = '\0';
    LogFixture::TearDown();
  }
};

TEST_F(ConsoleQueue, TextIsAppendedWhileItFitsThenTheNewestReplacesIt) {
  StdOutPrint("ab");
  PrintLogEcho("cd\r\n");
  EXPECT_STREQ(TXT_LINE, "abcd\n");
  // A timeout of 0 only polls, so a missing signal fails the test instead of hanging it.
  EXPECT_EQ(WaitForSingleObject(TxtEvent.load(), 0), WAIT_OBJECT_0);  // the thread is woken

  std::string pending(1000, 'p');
  TXT_LINE[0] = '\0';
  StdOutPrint("%s", pending.c_str() + 500);  // 500 characters
  StdOutPrint("%s", pending.c_str() + 500);  // 1000 in all: still fits
  EXPECT_EQ(std::strlen(TXT_LINE), 1000u);
  std::string newest(30, 'n');
  // 1000 + 30 characters exceed the 1023 that fit, so all the waiting text is given up and only
  // the new text stays.
  StdOutPrint("%s", newest.c_str());
  EXPECT_EQ(std::string(TXT_LINE), newest);

  // An echo longer than the line keeps its first 1023 characters.
  std::string huge(3000, 'h');
  PrintLogEcho("%s", huge.c_str());
  EXPECT_EQ(std::string(TXT_LINE), huge.substr(0, 1023));
}

TEST_F(LogOutput, NoLineIsLostUnderContention) {
  OpenLog(1);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Both calls must give the same file format: the echo's line feed is stripped and added
        // again, so one expected set serves odd and even lines.
        if (i % 2) PrintLogFile(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
        else PrintLogEcho("thread %d line %d\n", t, i);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected, seen;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) expected.insert(Line("thread " + std::to_string(t) + " line " + std::to_string(i)));
  std::string text = LogText();
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos);
    seen.insert(text.substr(start, end - start + 1));
    ++count;
    start = end + 1;
  }
  // The set hides duplicates, so the count of 8 * 300 = 2400 is checked as well. Torn or mixed
  // lines fail the set comparison, while the order between threads is left open.
  EXPECT_EQ(count, size_t(kThreads * kLines));
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zorl::receiver
