/*
 * Drives the panel display from a single loop with two modes, chosen by LCD_EnableInfoUpdate. When
 * it is nonzero, status lines queued by other threads are taken and written to the device; when it
 * is 0, the selected menu entry is redrawn at intervals from the menu stack. Redrawing an entry
 * that links to an extended view also records its header and identifier, which the view itself
 * shows later.
 */
#include "Services/panel/display_loop.h"

#include <cstdio>
#include <cstring>

#include "Services/log/log_output.h"

namespace zorl::receiver {

char extended_header[256] = "";
int extended_id = 0;

void DP_LCDBTN(const char*, ...) {}

namespace {

constexpr size_t kRedrawBufferSize = 1024;
constexpr DWORD kRedrawInterval = 700;

void (*g_sleep)(DWORD) = nullptr;

void PassSleep(DWORD ms) {
  if (g_sleep) {
    g_sleep(ms);
  } else {
    Sleep(ms);
  }
}

// Copies a text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyBounded(char (&to)[N], const char* from) {
  std::snprintf(to, N, "%s", from ? from : "");
}

void CopyQueuedLine(char (&pending)[kPanelLineSize], char (&last)[kPanelLineSize], int line) {
  static char send[kPanelLineSize];
  send[0] = '\0';
  EnterCriticalSection(&LCD_THREAD_TXT);
  if (pending[0] != '\0') {
    CopyBounded(send, pending);
    CopyBounded(last, pending);
    DP_LCDBTN(line == 1 ? "\n>>>>>>>>> WRITEN1:%s" : "\n>>>>>>>>> WRITEN2:%s", send);
    pending[0] = '\0';
  }
  // The device write comes after the lock is released, so a slow device does not hold up threads
  // that queue text.
  LeaveCriticalSection(&LCD_THREAD_TXT);
  if (send[0] == '\0') return;
  if (line == 1) {
    iLCD_PRINT_1("%s", send);
  } else {
    iLCD_PRINT_2("%s", send);
  }
}

void Redraw() {
  static char label[kRedrawBufferSize];
  static char value[kRedrawBufferSize];
  label[0] = '\0';
  value[0] = '\0';
  const int i = menu_index;
  // Level 0 has no parent for the upper line, so drawing needs a level of at least 1 with both
  // tables set.
  if (i < 1 || i >= kMenuDepth || !menu_stack_m[i] || !menu_stack_m[i - 1]) return;
  const MenuEntry* table = menu_stack_m[i];
  const int s = menu_stack_i[i];
  const MenuEntry& entry = table[s];
  // The extended view relies on the header and identifier stored when the entry leading to it was
  // last redrawn.
  if ((table == SHOW_EXTENDED || table == SHOW_EXTENDED1) && s == 0) {
    iLCD_PRINT_1("%s", extended_header);
    CopyBounded(extended_str, LCD_GetAction_String(extended_id));
    iLCD_PRINT_2("%s", extended_str);
    return;
  }
  CopyBounded(value, LCD_GetAction_String(entry.id));
  CopyBounded(label, entry.label);
  if (entry.link == SHOW_EXTENDED1) {
    extended_id = entry.id;
    CopyBounded(extended_header, label);
    iLCD_PRINT_1("%s", label);
    iLCD_PRINT_2("%s", value);
    return;
  }
  // Entries are numbered from 1: index 2 gives "3." before its label.
  const int n = s + 1;
  if (entry.link == SHOW_EXTENDED) {
    extended_id = entry.id;
    std::snprintf(extended_header, sizeof extended_header, "%d.%s", n, label);
  }
  iLCD_PRINT_2("%d.%s %s", n, label, value);
  const MenuEntry& parent = menu_stack_m[i - 1][menu_stack_i[i - 1]];
  if (parent.id != 0) CopyBounded(value, LCD_GetAction_String(parent.id));
  if (parent.label) CopyBounded(label, parent.label);
  iLCD_PRINT_1("%s %s", label, value);
}

}  // namespace

void SetPanelSleepForTest(void (*sleep)(DWORD milliseconds)) { g_sleep = sleep; }

void LCD_DisplayLoop() {
  DWORD stamp = 0;
  for (;;) {
    if (LCD_RunGetKey.load() == 0) break;
    DP_LCDBTN("t");
    if (EnableTxtOutThread.load() && LCD_EnableInfoUpdate.load()) {
      DP_LCDBTN("c");
      CopyQueuedLine(LCD_LINE1, last_LCD_LINE1, 1);
      CopyQueuedLine(LCD_LINE2, last_LCD_LINE2, 2);
    }
    PassSleep(5);
    stamp += 1;
    // Each pass also moves the stamp on by 1 ms. With passes of exactly 5 ms, pass 175 gives 875 -
    // 175 = 700, not yet enough, and pass 176 gives 704 and redraws.
    if (DWORD(timeGetTime() - stamp) > kRedrawInterval && LCD_EnableInfoUpdate.load() == 0) {
      DP_LCDBTN("F");
      stamp = timeGetTime();
      Redraw();
    }
    if (hSerial == -1) break;
  }
  LCD_Thread.store(0);
}

}  // namespace zorl::receiver
