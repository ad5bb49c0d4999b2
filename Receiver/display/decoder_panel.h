// The decoder's side of the front panel: its menu tables, the hooks that
// give each menu identifier its value text and its action, the start and
// close of the panel, and the status refresh of the decoder thread.
#pragma once

#include "Services/panel/front_panel.h"

namespace zorl::receiver {

// Menu tables (entries: label, link, identifier; a null label ends a table).
extern MenuEntry menu_main[];
extern MenuEntry menu_main2000[];
extern MenuEntry menu_network[];
extern MenuEntry menu_ip_multicast[];
extern MenuEntry menu_jitter[];
extern MenuEntry menu_jitter2[];
extern MenuEntry menu_jitter3[];
extern MenuEntry menu_output[];
extern MenuEntry menu_output_std[];
extern MenuEntry menu_output_comp[];
extern MenuEntry menu_output_sdi2[];
extern MenuEntry menu_output_ref[];
extern MenuEntry menu_output_adj_refv[];
extern MenuEntry menu_output_adj_refh[];
extern MenuEntry menu_output_avs[];
extern MenuEntry menu_sb_del[];
extern MenuEntry menu_info[];
extern MenuEntry menu_meta[];
extern MenuEntry menu_upgrade[];
extern MenuEntry menu_restart[];
extern MenuEntry menu_test[];
extern MenuEntry menu_test_aja[];

// Start-up's choice of the main menu and its pruning for the hardware
// present: the root links to menu_main2000 when an encoder program was
// found, else to menu_main; entries of absent devices are removed.
void PruneDecoderMenus(bool encoderProgramFound, int ajaPresent, int mapPresent, int asiPresent);

// Installs the decoder's panel hooks and starts the panel; returns 1.
int DecInitLCD();
// Closes the panel; returns 1.
int DecCloseLCD();
// Refreshes the status lines at most every 300 ms while no data arrives.
void CheckRefreshLCD();
// Forgets the time of the last refresh (the next call is a first call).
void ResetCheckRefreshLCDForTest();

// The value text of a menu identifier. The text belongs to the calling
// thread and stays valid until that thread's next call.
const char* Decoder_LCD_GetAction_String(int id);
// Performs the action of a menu identifier; returns 0.
int Decoder_LCD_PerfomAction(int id);
// Menu preparation: nothing to prepare.
void Decoder_LCD_MenuPrepare(int id);
// Clears the receive statistics when any of them is non-zero.
void ResetStat();
// Loads patterns/<name>.bmp as the still picture shown in place of video; 1.
int SetTestPatten(const char* name);
// The build-date text ("MAR-3-2017") of a date text such as "Mar  3 2017".
void FormatBuildDate(const char* date, char* out, size_t outSize);

}  // namespace zorl::receiver
