// The decoder's front-panel menu tables and their pruning at start-up.
#include "Receiver/display/decoder_panel.h"

namespace zorl::receiver {

#define VALUE(label, id) {label, SHOW_EXTENDED, id}
// Each table needs this last entry, since the null label is what marks its end.
#define END {nullptr, nullptr, 0}

MenuEntry menu_ip_multicast[] = {{"ENABLE M-CAST", nullptr, 1006}, {"SET 224.1.1.1", nullptr, 1007},
                                 {"CHANGE", nullptr, 2000}, END};

// The identifiers run on from base in the order of kJitterPackets, so position and packet count
// must agree: with base 5002, SET 50 PK is 5006, and entry 4 of that array is 50. A label changed
// here alone would show another count than it sets.
#define JITTER_TABLE(base)                                                                                  \
  {{"SET 0 PK", nullptr, base}, {"SET 5 PK", nullptr, base + 1}, {"SET 10 PK", nullptr, base + 2},         \
   {"SET 30 PK", nullptr, base + 3}, {"SET 50 PK", nullptr, base + 4}, {"SET 100 PK", nullptr, base + 5},  \
   {"SET 300 PK", nullptr, base + 6}, {"SET 500 PK", nullptr, base + 7}, {"SET 800 PK", nullptr, base + 8}, \
   {"SET 1000 PK", nullptr, base + 9}, {"SET 2000 PK", nullptr, base + 10}, END}
MenuEntry menu_jitter[] = JITTER_TABLE(5002);
MenuEntry menu_jitter2[] = JITTER_TABLE(5102);
#undef JITTER_TABLE

// 5400 to 5407 index kJitterTimeouts: SET 60 SEC is 5403 and entry 3 is 60. Unlike the packet
// counts, a choice here shuts the program down after storing it.
MenuEntry menu_jitter3[] = {{"SET 0 SEC", nullptr, 5400},   {"SET 30 SEC", nullptr, 5401},
                            {"SET 45 SEC", nullptr, 5402},  {"SET 60 SEC", nullptr, 5403},
                            {"SET 120 SEC", nullptr, 5404}, {"SET 240 SEC", nullptr, 5405},
                            {"SET 300 SEC", nullptr, 5406}, {"SET 9999 SEC", nullptr, 5407},
                            END};

// The mode entries store their setting and shut down, while AUTOJITTER only flips the stored
// value. PruneDecoderMenus takes entries out at start-up, so an entry must be found by its
// identifier, not by its position.
MenuEntry menu_network[] = {{"T1 MODE", nullptr, 1003},
                            {"E1 MODE", nullptr, 1004},
                            {"ASI MODE", nullptr, 4107},
                            {"IP/UDP MODE", nullptr, 1005},
                            {"IP/TCP MODE", nullptr, 1008},
                            {"IP M-CAST", menu_ip_multicast, 5115},
                            {"AUTOJITTER", nullptr, 5116},
                            {"A-J-TIMOUTE", menu_jitter3, 5117},
                            {"JITTER", menu_jitter, 5001},
                            {"JITTER2", menu_jitter2, 5101},
                            {"RESTART", nullptr, 1001},
                            END};

MenuEntry menu_output_std[] = {{"AUTO", nullptr, 5500}, {"NTSC", nullptr, 5507}, {"PAL", nullptr, 5508},
                               {"+US", nullptr, 4015},  {"+JAPAN", nullptr, 4016}, END};
// The offset from 4031 is the stored SMPTEcomp value, so RGB stores 1. The order is therefore part
// of the setting, as it is for SDI2_Mode from 4041 in the next table.
MenuEntry menu_output_comp[] = {{"SMPTE", nullptr, 4031}, {"RGB", nullptr, 4032}, {"XVGA", nullptr, 4033}, END};
MenuEntry menu_output_sdi2[] = {{"HD-SDI", nullptr, 4041}, {"SD-LETTERBOX", nullptr, 4042},
                                {"SD-CROP", nullptr, 4043}, {"SD-ANAMORPHIC", nullptr, 4044}, END};
// Reset, plus and minus must stay in this order, because Adjust receives the offset from 4022 as
// 0, 1 or 2. The horizontal and AV-SYNC tables follow the same pattern from 4025 and 4018.
MenuEntry menu_output_adj_refv[] = {{"RESET 00", nullptr, 4022}, {"+1 LINE", nullptr, 4023},
                                    {"-1 LINE", nullptr, 4024}, END};
MenuEntry menu_output_adj_refh[] = {{"RESET 00", nullptr, 4025}, {"+1 LINE", nullptr, 4026},
                                    {"-1 LINE", nullptr, 4027}, END};
MenuEntry menu_output_ref[] = {{"NONE", nullptr, 4012},
                               {"REFERENCE", nullptr, 4013},
                               {"INPUT1", nullptr, 4014},
                               {"ADJ-VERT", menu_output_adj_refv, 4021},
                               {"ADJ-HORZ", menu_output_adj_refh, 4028},
                               END};
MenuEntry menu_output_avs[] = {{"RESET 00", nullptr, 4018}, {"+1 FRAME", nullptr, 4019},
                               {"-1 FRAME", nullptr, 4020}, END};
// 5303 to 5311 index kStandbyDelays, so SET 5 SEC, which is 5305, takes entry 2 with the value 5.
// The delay is set and stored without a shutdown.
MenuEntry menu_sb_del[] = {{"SET 1 SEC", nullptr, 5303},  {"SET 2 SEC", nullptr, 5304},  {"SET 5 SEC", nullptr, 5305},
                           {"SET 10 SEC", nullptr, 5306}, {"SET 15 SEC", nullptr, 5307}, {"SET 20 SEC", nullptr, 5308},
                           {"SET 25 SEC", nullptr, 5309}, {"SET 30 SEC", nullptr, 5310}, {"SET 60 SEC", nullptr, 5311},
                           END};

MenuEntry menu_output[] = {{"STANDARD", menu_output_std, 4011},
                           {"SDI-AUD+V", nullptr, 4005},
                           {"SDI-VIDEO", nullptr, 4001},
                           {"COMPOSIT ", nullptr, 4002},
                           {"COMPONENT", menu_output_comp, 4030},
                           {"SDI2", menu_output_sdi2, 4040},
                           {"RCA-AUDIO", nullptr, 4003},
                           {"XLR-AUDIO", nullptr, 4004},
                           {"AES-AUDIO", nullptr, 4009},
                           {"AUTOFIELDS", nullptr, 4037},
                           {"FIELDS", nullptr, 4006},
                           {"GENLOCK", menu_output_ref, 4010},
                           {"AV-SYNC", menu_output_avs, 4017},
                           {"CLOSED CAP", nullptr, 4047},
                           {"AUDIO BITS", nullptr, 4048},
                           {"AUDIO CHAN", nullptr, 4050},
                           {"VANC", nullptr, 4049},
                           {"DITHER", nullptr, 4051},
                           {"STANDBY VD", nullptr, 4029},
                           {"STNDBY DEL", menu_sb_del, 4036},
                           {"LATENCY", nullptr, 4035},
                           {"SHOW AUDIO", nullptr, 4007},
                           {"SHOW TIMER", nullptr, 4008},
                           {"DUPLEX", nullptr, 7012},
                           END};

MenuEntry menu_meta[] = {VALUE("SLUG", 5201),         VALUE("LOCATION", 5202),  VALUE("CONNECTION", 5203),
                         VALUE("REPORTER", 5204),     VALUE("PRODUCER", 5205),  VALUE("NETWORK-1", 5206),
                         VALUE("NETWORK-2", 5207),    VALUE("NETWORK-3", 5208), VALUE("GPS.LATITUDE", 5209),
                         VALUE("GPS.LONGITUDE", 5210), END};
MenuEntry menu_upgrade[] = {{"RUN UPGRADE  ", nullptr, 1072}, {"CLOSE DECODER", nullptr, 1073}, END};
// JITTER and JITTER2 carry the same identifiers as in menu_network, so one value text serves both
// places. The VALUE lines have no action in Decoder_LCD_PerfomAction; 1300 runs ResetStat.
MenuEntry menu_info[] = {VALUE("VERSION", 32),
                         VALUE("BD", 33),
                         {"METADATA", menu_meta, 4200},
                         VALUE("VIDEO", 6),
                         VALUE("STANDARD", 7),
                         VALUE("IP", 13),
                         VALUE("BITRATE", 11),
                         VALUE("PROFILE", 5013),
                         {"RESET STATS", nullptr, 1300},
                         VALUE("LOST", 8),
                         VALUE("RECOV", 15),
                         VALUE("FEC", 5114),
                         VALUE("SHUFFLE", 5113),
                         VALUE("FEC PAKS", 16),
                         VALUE("RUNTIME", 10),
                         VALUE("LATENCY", 9),
                         VALUE("BUFFER", 17),
                         VALUE("PACKS", 12),
                         VALUE("AUDIO", 14),
                         VALUE("JITTER", 5001),
                         VALUE("JITTER2", 5101),
                         {"UPGRADE", menu_upgrade, 0},
                         END};
MenuEntry menu_restart[] = {{"SOFTWARE", nullptr, 1001}, {"SYSTEM  ", nullptr, 1002}, END};
// 2001 to 2011 follow the order of kTestPatterns, so 2003 loads testpat. DISABLE has 2012, just
// past that range, and goes to ReadStartImage instead.
MenuEntry menu_test[] = {{"DISABLE", nullptr, 2012},      {"SMPTE BARS", nullptr, 2001},   {"FULL  BARS  ", nullptr, 2002},
                         {"INDIAN HEAD ", nullptr, 2003}, {"RVS         ", nullptr, 2004}, {"EIA BARS    ", nullptr, 2005},
                         {"RED REFERNCE", nullptr, 2006}, {"MULTI_BURST ", nullptr, 2007}, {"T PULSE     ", nullptr, 2008},
                         {"MOD. RAMP   ", nullptr, 2009}, {"10 STEPS    ", nullptr, 2010}, {"5  STEPS    ", nullptr, 2011},
                         END};
// The identifiers index kDevicePatterns, whose values do not rise with them: 4202 sets
// ForcePattern to 102 and 4203 sets it to 101.
MenuEntry menu_test_aja[] = {{"DISABLE", nullptr, 4201}, {"75% BARS", nullptr, 4202},   {"100% BARS", nullptr, 4203},
                             {"Ramp", nullptr, 4204},    {"Multiburst", nullptr, 4205}, {"Linesweep", nullptr, 4206},
                             END};

// Both main menus point to the same submenu tables, so an entry removed from one of those is gone
// from both. The two TEST entries are alternatives, and pruning leaves one of them in the menu in
// use.
#define MAIN_ENTRIES                                                                             \
  {"NETWORK", menu_network, 1}, {"OUTPUT", menu_output, 2}, {"INFO", menu_info, 1000},           \
      {"RESTART", menu_restart, 0}, {"TEST", menu_test, 5120}, { "TEST", menu_test_aja, 5121 }
MenuEntry menu_main[] = {MAIN_ENTRIES, END};
// 4108 is offset 0 of kRoleWords, so the extra entry writes the encoder's role word and shuts
// down, unless DisableHalfDuplex is set.
MenuEntry menu_main2000[] = {MAIN_ENTRIES, {"SET AS ENCODER", nullptr, 4108}, END};
#undef MAIN_ENTRIES
#undef VALUE
#undef END

// Edits the global tables in place and puts nothing back, so a second call with other hardware
// cannot restore an entry that an earlier call removed.
void PruneDecoderMenus(bool encoderProgramFound, int ajaPresent, int mapPresent, int asiPresent) {
  MenuEntry* mainMenu = encoderProgramFound ? menu_main2000 : menu_main;
  menu_root[0].link = mainMenu;
  // No T1/E1 interface exists on this platform.
  LCD_MenuDeleteSub(menu_network, 1003);
  LCD_MenuDeleteSub(menu_network, 1004);
  if (!asiPresent) LCD_MenuDeleteSub(menu_network, 4107);
  // Any non-zero flag word keeps the device patterns of 5121 and drops the picture patterns of
  // 5120; 0 does the reverse. Only the chosen main menu is changed.
  LCD_MenuDeleteSub(mainMenu, ajaPresent ? 5120 : 5121);
  // The bits are tested separately: a word of 2 takes out composite, XLR and AES, and, as bit 4 is
  // not set, component and SDI2 as well; a word of 6 keeps the last two. A word of 0 skips this
  // block but still loses those two.
  if (ajaPresent & 2) {
    LCD_MenuDeleteSub(menu_output, 4002);
    LCD_MenuDeleteSub(menu_output, 4002);
    LCD_MenuDeleteSub(menu_output, 4004);
    LCD_MenuDeleteSub(menu_output, 4009);
    if (!mapPresent) LCD_MenuDeleteSub(menu_output, 4001);
  }
  if (!(ajaPresent & 4)) {
    LCD_MenuDeleteSub(menu_output, 4030);
    LCD_MenuDeleteSub(menu_output, 4040);
  }
}

}  // namespace zorl::receiver
