// The receiver's log file and console output.
//
// Log line: "[year.mm.dd hh:mm:ss] text\n" in local time; a text that begins
// with "[" gets an empty stamp (the line is a blank, the text, a line feed).
// Each line is one write followed by a flush; lines from several threads
// never mix and none is dropped.
//
// Console text is queued in TXT_LINE and printed by the console text thread
// (TxtOutThread, started by InitLCD), so threads with tight timing never
// wait for the terminal. Before that thread runs, StdOutPrint prints at once
// and PrintLogEcho reaches the log file only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

constexpr size_t kConsoleLineSize = 1024;  // TXT_LINE, the zero included

// The open log file, or null (then every log line is dropped). Opened by
// InitLog; written only under the log's own lock.
extern FILE* LogFile;
// 0: no log file; 1: log file; above 1: verbose lines are logged too.
extern std::atomic<int> LogLevel;
// 1 while the console text thread runs (set by InitLCD, cleared by CloseLCD).
extern std::atomic<int> EnableTxtOutThread;
// Wakes the console text thread; created by InitLCD.
extern std::atomic<HANDLE> TxtEvent;
// Guards TXT_LINE.
extern CRITICAL_SECTION TXT_THREAD;
// Console text waiting for the console text thread; empty when none.
extern char TXT_LINE[kConsoleLineSize];

// Reads the setting "LOG" into LogLevel; at 1 or more (re)opens the log
// file "transport_log.txt" (index < 0) or "transport_logNN.txt" in the
// current folder for appending.
void InitLog(int index);
// One log line with the text unchanged; nothing on the console.
void PrintLogFile(const char* text);
// Log file and console: trailing line ends are removed for the log line; the
// console gets the text with one line feed.
void PrintLogEcho(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Console and log file; the text keeps the caller's line ends.
void StdOutPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// StdOutPrint, unless a message was printed this way in the last 1000 ms
// (then the message is dropped, not delayed).
void StdOutPrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message that outside input can repeat without end (a flood of junk
// datagrams) is said at most once a second: Open() is true when it may be
// said now. When it opens again after holding some back, it first logs
// "(NAME: N more not shown)" with the count held back since it was last
// said. Safe to share between threads; gates are made at namespace scope
// (they join a list at their construction).
class RepeatGate {
 public:
  explicit RepeatGate(const char* name);
  bool Open();

 private:
  friend void ReopenRepeatGatesForTest();
  const char* name_;
  std::atomic<bool> said_{false};
  std::atomic<DWORD> last_{0};
  std::atomic<uint32_t> held_{0};
  RepeatGate* next_;
};

// Test hook: every gate open, nothing held back.
void ReopenRepeatGatesForTest();

// Test hook: forgets the last StdOutPrintErr message, so that the next one
// prints whatever ran before.
void ResetErrorPrintTimeForTest();
// The console text thread.
DWORD TxtOutThread(void* parameter);
// Prints the console text still queued, waits for any text the console text
// thread has taken and not yet printed, and flushes every output stream:
// all that was said before the call is out when it returns (a restart
// replaces the process right after).
void FlushConsoleText();
// Test hook: called by the console text thread between taking queued text
// and printing it; null removes it.
void SetConsolePrintPauseForTest(void (*pause)());

// Writes one log line (the shared line format) when the log file is open.
void WriteLogLine(std::string_view text);

// Test hook: the local time that log stamps show; null restores the clock.
void SetLogLocalTimeForTest(void (*source)(std::tm* now));

}  // namespace zorl::receiver
