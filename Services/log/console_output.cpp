// Console output: the queued console line, its thread, and the print calls
// that write the console and the log together.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "Services/log/log_output.h"

namespace zorl::receiver {

std::atomic<int> EnableTxtOutThread{0};
std::atomic<HANDLE> TxtEvent{nullptr};
CRITICAL_SECTION TXT_THREAD = nullptr;
char TXT_LINE[kConsoleLineSize] = "";

namespace {

constexpr size_t kEchoBufferSize = 4096;
constexpr size_t kPrintBufferSize = 512;
constexpr DWORD kErrorRepeatMs = 1000;

std::atomic<DWORD> g_lastErrorPrint{0};

// Held by the console text thread from taking the queued text until it is
// printed and flushed, so that FlushConsoleText never returns while taken
// text is still on its way. Taken before TXT_THREAD, never inside it.
std::mutex g_printing;
std::atomic<void (*)()> g_printPauseForTest{nullptr};

// Appends the text to the pending console line, or, when it would not fit,
// replaces the pending text (the newest text wins). Caller holds TXT_THREAD.
void QueueConsoleText(std::string_view text) {
  size_t pending = std::strlen(TXT_LINE);
  if (pending + text.size() + 1 < kConsoleLineSize) {
    std::memcpy(TXT_LINE + pending, text.data(), text.size());
    TXT_LINE[pending + text.size()] = '\0';
  } else {
    size_t n = std::min(text.size(), kConsoleLineSize - 1);
    std::memcpy(TXT_LINE, text.data(), n);
    TXT_LINE[n] = '\0';
  }
  SetEvent(TxtEvent.load());
}

// Takes the pending console text and prints it.
void PrintPendingConsoleText(char (&copy)[kConsoleLineSize]) {
  std::lock_guard printing(g_printing);
  EnterCriticalSection(&TXT_THREAD);
  std::memcpy(copy, TXT_LINE, kConsoleLineSize);
  TXT_LINE[0] = '\0';
  LeaveCriticalSection(&TXT_THREAD);
  if (copy[0] != '\0') {
    if (void (*pause)() = g_printPauseForTest.load()) pause();
    std::printf("%s", copy);
    std::fflush(stdout);
  }
}

void StdOutPrintText(const char* text) {
  if (EnableTxtOutThread.load()) {
    EnterCriticalSection(&TXT_THREAD);
    // Looked at again under the lock: a print that meets the console
    // thread's shutdown goes straight to the terminal instead of a queue
    // that nobody empties any more.
    if (EnableTxtOutThread.load()) {
      QueueConsoleText(text);
      WriteLogLine(text);
      LeaveCriticalSection(&TXT_THREAD);
      return;
    }
    LeaveCriticalSection(&TXT_THREAD);
  }
  std::fputs(text, stdout);
}

}  // namespace

void PrintLogEcho(const char* format, ...) {
  char text[kEchoBufferSize + 1];  // room for the console's line feed
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, kEchoBufferSize, format, args);
  va_end(args);
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  text[length] = '\0';
  WriteLogLine(std::string_view(text, length));
  if (!EnableTxtOutThread.load()) return;
  text[length] = '\n';
  text[length + 1] = '\0';
  if (!TxtEvent.load()) return;
  EnterCriticalSection(&TXT_THREAD);
  if (EnableTxtOutThread.load()) QueueConsoleText(std::string_view(text, length + 1));
  LeaveCriticalSection(&TXT_THREAD);
}

void StdOutPrint(const char* format, ...) {
  char text[kPrintBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  StdOutPrintText(text);
}

void StdOutPrintErr(const char* format, ...) {
  DWORD now = timeGetTime();
  DWORD last = g_lastErrorPrint.load();
  if (last != 0 && DWORD(now - last) <= kErrorRepeatMs) return;
  // Claim the second: of two threads arriving together only one prints.
  if (!g_lastErrorPrint.compare_exchange_strong(last, now)) return;
  char text[kPrintBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  StdOutPrintText(text);
}

namespace {
RepeatGate* g_repeatGates = nullptr;
}  // namespace

RepeatGate::RepeatGate(const char* name) : name_(name), next_(g_repeatGates) { g_repeatGates = this; }

void ReopenRepeatGatesForTest() {
  for (RepeatGate* g = g_repeatGates; g != nullptr; g = g->next_) {
    g->said_ = false;
    g->last_ = 0;
    g->held_ = 0;
  }
}

bool RepeatGate::Open() {
  constexpr DWORD kRepeatMs = 1000;
  DWORD now = timeGetTime();
  DWORD last = last_.load();
  bool said = said_.load();
  // Of two threads arriving together only one claims the second.
  if ((said && DWORD(now - last) < kRepeatMs) || !last_.compare_exchange_strong(last, now)) {
    ++held_;
    return false;
  }
  said_ = true;
  uint32_t held = held_.exchange(0);
  if (held > 0) PrintLogEcho("(%s: %u more not shown)", name_, unsigned(held));
  return true;
}

void ResetErrorPrintTimeForTest() { g_lastErrorPrint = 0; }

void FlushConsoleText() {
  std::lock_guard printing(g_printing);
  if (TXT_THREAD != nullptr) {
    EnterCriticalSection(&TXT_THREAD);
    if (TXT_LINE[0] != '\0') std::fputs(TXT_LINE, stdout);
    TXT_LINE[0] = '\0';
    LeaveCriticalSection(&TXT_THREAD);
  }
  std::fflush(nullptr);
}

void SetConsolePrintPauseForTest(void (*pause)()) { g_printPauseForTest.store(pause); }

DWORD TxtOutThread(void*) {
  char copy[kConsoleLineSize];
  while (EnableTxtOutThread.load()) {
    copy[0] = '\0';
    WaitForSingleObject(TxtEvent.load(), INFINITE);
    if (!EnableTxtOutThread.load()) break;
    PrintPendingConsoleText(copy);
  }
  // Text queued just before the shutdown (even before this thread got to
  // run) still reaches the terminal.
  PrintPendingConsoleText(copy);
  return 0;
}

}  // namespace zorl::receiver
