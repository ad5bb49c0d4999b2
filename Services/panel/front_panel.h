// The front panel: two status text lines and the menu tables.
//
// Any thread shows status text with LCD_PRINT_1 (upper line) and LCD_PRINT_2
// (lower line). InitLCD starts the console text thread and the panel thread;
// no panel port is ever opened here, so the panel thread only sets the menu
// position and ends, and queued lines stay in memory (and in the log at a
// log level above 1). CloseLCD stops the console text thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

constexpr size_t kPanelLineSize = 1024;
constexpr size_t kPanelMinimumWidth = 17;  // lines are padded with blanks to this
constexpr int kMenuDepth = 10;

// One menu entry: a label, a link (null for a plain entry, another menu table
// for a submenu, or SHOW_EXTENDED / SHOW_EXTENDED1 for an entry that shows a
// value) and an identifier. A table ends at the first entry with a null label.
struct MenuEntry {
  const char* label;
  const MenuEntry* link;
  int32_t id;
};

// Pending text of the two lines, guarded by LCD_THREAD_TXT.
extern char LCD_LINE1[kPanelLineSize];
extern char LCD_LINE2[kPanelLineSize];
extern char last_LCD_LINE1[kPanelLineSize];
extern char last_LCD_LINE2[kPanelLineSize];
extern CRITICAL_SECTION LCD_THREAD_TXT;  // guards the pending lines
extern CRITICAL_SECTION LCD_THREAD;      // held around each device write

extern std::atomic<int> hSerial;  // panel port; -1: none
extern std::atomic<int> LCD_RunGetKey;
extern std::atomic<int> LCD_EnableInfoUpdate;
extern int NEWLCD;
extern unsigned char FPort;
extern HANDLE hTxtOutThread;
extern pthread_t LCD_dwID;
extern std::atomic<int> LCD_Thread;  // 1 while the panel thread runs

// Value-entry markers and the text the extended view shows.
extern char extended_str[256];
extern MenuEntry SHOW_EXTENDED[2];
extern MenuEntry SHOW_EXTENDED1[2];
// The root menu: one entry, "DECODER MENU", whose link the application points
// at its main menu before InitLCD.
extern MenuEntry menu_root[2];

// Menu position.
extern const MenuEntry* menu_stack_m[kMenuDepth];
extern int menu_stack_i[kMenuDepth];
extern int menu_index;

// Panel hooks the application replaces before InitLCD.
extern const char* (*LCD_GetAction_String)(int id);
extern int (*LCD_PerfomAction)(int id);
extern void (*LCD_MenuPrepare)(int id);
const char* C_LCD_GetAction_String(int id);
int C_LCD_PerfomAction(int id);
void C_LCD_MenuPrepare(int id);

// Queue a status line (padded to 17 characters; longer texts stay whole).
void LCD_PRINT_1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LCD_PRINT_2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The device write of one line (there is no device, so nothing is sent).
void iLCD_PRINT_1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void iLCD_PRINT_2(const char* format, ...) __attribute__((format(printf, 1, 2)));

int InitLCD();
int CloseLCD();
// Removes the first entry with the identifier; 1 when one was removed.
int LCD_MenuDeleteSub(MenuEntry* menu, int id);
DWORD LCD_ReadKeyThread(void* parameter);

}  // namespace zorl::receiver
