// The panel thread's display loop, run while a panel port is open: it
// copies the queued status lines to the device and, in menu mode, redraws
// the selected menu entry with its value text every 700 ms plus one
// millisecond per pass.
#pragma once

#include "Services/panel/front_panel.h"

namespace zorl::receiver {

extern char extended_header[256];  // upper line of the extended view
extern int extended_id;            // identifier whose value the extended view shows

// The panel's trace hook: does nothing.
void DP_LCDBTN(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs the loop until LCD_RunGetKey is cleared or hSerial is -1; clears
// LCD_Thread when it ends.
void LCD_DisplayLoop();

// Test hooks: the device that receives the written lines (line 1 or 2 and
// the padded text; null: no device), and the sleep of each pass (null:
// Sleep).
void SetPanelDeviceForTest(void (*write)(int line, const char* text));
void SetPanelSleepForTest(void (*sleep)(DWORD milliseconds));

}  // namespace zorl::receiver
