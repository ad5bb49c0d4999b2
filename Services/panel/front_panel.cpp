/*
 * Keeps the panel's state and starts and stops its threads. Status text is formatted, padded and
 * stored as a pending line, which the display loop later hands to the device writer; a separate
 * lock covers each of these two stages. EnableTxtOutThread gates both, so text is dropped before
 * InitLCD and after CloseLCD has cleared the flag. InitLCD must therefore create the locks and the
 * event before it raises the flag, and raise the flag before it starts the threads.
 */
#include "Services/panel/front_panel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Services/log/log_output.h"
#include "Services/panel/display_loop.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

char LCD_LINE1[kPanelLineSize] = "";
char LCD_LINE2[kPanelLineSize] = "";
char last_LCD_LINE1[kPanelLineSize] = "";
char last_LCD_LINE2[kPanelLineSize] = "";
CRITICAL_SECTION LCD_THREAD_TXT = nullptr;
CRITICAL_SECTION LCD_THREAD = nullptr;

std::atomic<int> hSerial{-1};
std::atomic<int> LCD_RunGetKey{1};
std::atomic<int> LCD_EnableInfoUpdate{1};
int NEWLCD = 1;
unsigned char FPort = 0;
HANDLE hTxtOutThread = nullptr;
pthread_t LCD_dwID{};
std::atomic<int> LCD_Thread{0};

char extended_str[256] = "";
// The two marker tables hold the same contents but must stay separate arrays: the display loop
// compares their addresses to choose a layout.
MenuEntry SHOW_EXTENDED[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
MenuEntry SHOW_EXTENDED1[2] = {{extended_str, nullptr, 0}, {nullptr, nullptr, 0}};
MenuEntry menu_root[2] = {{"DECODER MENU", nullptr, 0}, {nullptr, nullptr, 0}};

const MenuEntry* menu_stack_m[kMenuDepth] = {};
int menu_stack_i[kMenuDepth] = {};
int menu_index = 0;

const char* C_LCD_GetAction_String(int) { return ""; }
int C_LCD_PerfomAction(int) { return 0; }
void C_LCD_MenuPrepare(int) {}

// The hooks start with do-nothing defaults, so the display loop can call LCD_GetAction_String
// without a null test.
const char* (*LCD_GetAction_String)(int id) = C_LCD_GetAction_String;
int (*LCD_PerfomAction)(int id) = C_LCD_PerfomAction;
void (*LCD_MenuPrepare)(int id) = C_LCD_MenuPrepare;

namespace {

constexpr size_t kFormatBufferSize = 512;

// The panel thread's handle; CloseLCD joins it so no thread record is left.
HANDLE g_readKeyThread = nullptr;

// Formats into a 512-byte buffer and pads with blanks to 17 characters.
void FormatPanelLine(char (&text)[kFormatBufferSize], const char* format, va_list args) {
  // Cuts the text to 511 characters; padding ends at 17, well inside the buffer. "Starting up..."
  // has 14 characters and gets three blanks. An empty text becomes 17 blanks, so once queued it
  // still counts as pending and blanks the line.
  std::vsnprintf(text, sizeof text, format, args);
  size_t length = std::strlen(text);
  while (length < kPanelMinimumWidth) text[length++] = ' ';
  text[length] = '\0';
}

void QueuePanelLine(char (&line)[kPanelLineSize], const char* format, va_list args) {
  char text[kFormatBufferSize];
  FormatPanelLine(text, format, args);
  // Until InitLCD has run the lock is still null, so this test must come before entering it.
  if (!EnableTxtOutThread.load()) return;
  EnterCriticalSection(&LCD_THREAD_TXT);
  std::memcpy(line, text, std::strlen(text) + 1);
  LeaveCriticalSection(&LCD_THREAD_TXT);
  if (LogLevel.load() > 1) WriteLogLine(text);
}

// The panel device; no device exists outside tests, so the write sends
// nothing.
std::atomic<void (*)(int, const char*)> g_panelDevice{nullptr};

void WritePanelDevice(int line, const char* format, va_list args) {
  char text[kFormatBufferSize];
  FormatPanelLine(text, format, args);
  if (!EnableTxtOutThread.load()) return;
  EnterCriticalSection(&LCD_THREAD);
  // Called with LCD_THREAD held, so writes from different threads reach the device one at a time.
  if (auto device = g_panelDevice.load()) device(line, text);
  LeaveCriticalSection(&LCD_THREAD);
}

void InitializeOnce(CRITICAL_SECTION* section) {
  // Kept across CloseLCD: a print racing the shutdown must never meet a
  // deleted lock.
  if (!*section) InitializeCriticalSection(section);
}

}  // namespace

void LCD_PRINT_1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QueuePanelLine(LCD_LINE1, format, args);
  va_end(args);
}

void LCD_PRINT_2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  QueuePanelLine(LCD_LINE2, format, args);
  va_end(args);
}

void iLCD_PRINT_1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WritePanelDevice(1, format, args);
  va_end(args);
}

void iLCD_PRINT_2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WritePanelDevice(2, format, args);
  va_end(args);
}

int InitLCD() {
  PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  NEWLCD = GetProfInt("NEWLCD", 1);
  if (NEWLCD) {
    PrintLogEcho("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", NEWLCD);
    std::printf("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", NEWLCD);
  }
  if (!TxtEvent.load()) TxtEvent.store(CreateEventHandle(nullptr, 0, 0, nullptr));
  InitializeOnce(&LCD_THREAD);
  InitializeOnce(&LCD_THREAD_TXT);
  InitializeOnce(&TXT_THREAD);
  EnterCriticalSection(&LCD_THREAD_TXT);
  LCD_LINE1[0] = '\0';
  LCD_LINE2[0] = '\0';
  LeaveCriticalSection(&LCD_THREAD_TXT);

  // Set before the thread starts, because TxtOutThread leaves its loop as soon as it reads 0.
  EnableTxtOutThread.store(1);
  pthread_t id;
  hTxtOutThread = CreateThread(nullptr, 0, TxtOutThread, nullptr, 0, &id);

  hSerial = -1;
  std::printf("LCD port #2 selected.\n");

  LCD_RunGetKey.store(1);
  LCD_PRINT_1("Quorvalen");
  LCD_PRINT_2("Starting up...");

  // Set before the thread exists: the thread stores 0 when it ends, and a later store here could
  // leave 1 behind for a finished thread.
  LCD_Thread.store(1);
  g_readKeyThread = CreateThread(nullptr, 0, LCD_ReadKeyThread, nullptr, 0, &LCD_dwID);
  std::printf("LCD interface has been initialized\n");
  return 1;
}

int CloseLCD() {
  if (!EnableTxtOutThread.load()) return 1;
  LCD_RunGetKey.store(0);
  // Cleared before the event is set, so that the woken console thread sees 0, prints what is left
  // and ends. In the other order it could wait again with nobody to wake it.
  EnableTxtOutThread.store(0);
  SetEvent(TxtEvent.load());
  if (hTxtOutThread) {
    CloseHandle(hTxtOutThread);
    hTxtOutThread = nullptr;
  }
  if (g_readKeyThread) {
    CloseHandle(g_readKeyThread);
    g_readKeyThread = nullptr;
  }
  iLCD_PRINT_1("SHUTDOWN");
  iLCD_PRINT_2("........");
  if (hSerial != -1) FPort = 0;
  hSerial = -1;
  return 1;
}

int LCD_MenuDeleteSub(MenuEntry* menu, int id) {
  if (!menu) return 0;
  // The null label is tested before the identifier, so the end marker is never matched, not even
  // for identifier 0.
  for (MenuEntry* entry = menu; entry->label; ++entry) {
    if (entry->id != id) continue;
    // Move every later entry, the end marker included, up by one place.
    do {
      // Works in place, so the table must be writable. Removing B from A, B, C, end copies C over
      // B and then the end marker over C; the copied null label stops the loop.
      entry[0] = entry[1];
      ++entry;
    } while (entry[-1].label);
    return 1;
  }
  return 0;
}

DWORD LCD_ReadKeyThread(void*) {
  menu_stack_m[0] = menu_root;
  menu_stack_m[1] = menu_root[0].link;
  menu_stack_i[0] = 0;
  menu_stack_i[1] = 0;
  // Starts one level below the root, since the redraw takes its upper line from the level above.
  menu_index = 1;
  if (hSerial == -1) {
    LCD_Thread.store(0);
    return 0;
  }
  // Only a panel port (none is opened here) runs the display loop.
  LCD_DisplayLoop();
  return 0;
}

void SetPanelDeviceForTest(void (*write)(int line, const char* text)) { g_panelDevice.store(write); }

}  // namespace zorl::receiver
