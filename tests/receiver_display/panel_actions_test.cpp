// The actions of the front-panel menu identifiers, row by row, on a fresh
// settings file: what is stored, which running values change, and whether
// the receiver is asked to shut down.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"
#include "tests/receiver_display/display_fixture.h"

namespace zorl::receiver {
namespace {

using test::g_safeExitCalls;
using Stored = std::map<std::string, std::string, std::less<>>;

int g_watchdogStarts = 0;
int g_startImageCalls = 0;
// Folder and name of the last picture asked for, joined as passed in. SetUp empties it, but the
// table loop doesn't, so a second row that checks it would have to rule out a path left by an
// earlier row.
std::string g_loadedPicture;

class PanelActions : public test::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    // Console prints go straight to standard output.
    EnableTxtOutThread = 0;
    // Puts the globals at fixed starting values, since they outlive a test and would otherwise
    // carry over the changes of the one before.
    ResetRunningValues();
    // Drops every earlier hook first, so members not assigned below are left at their default
    // value instead of keeping a function from another test.
    DisplayOwners = {};
    DisplayOwners.StartWatchDogThread = [] { ++g_watchdogStarts; };
    DisplayOwners.ReadStartImage = [] { ++g_startImageCalls; };
    // Records the path and loads nothing. Folder and name are joined without adding a separator,
    // so the slashes in an expected path come from the caller's two pieces. The third argument is
    // ignored.
    DisplayOwners.LoadImageBMP = [](const char* folder, const char* name, int) {
      g_loadedPicture = std::string(folder) + name;
      return 0;
    };
    // The trailing slash is part of the expected picture paths, such as
    // /pictures/patterns/smpte.bmp.
    DisplayOwners.AppFolder = [] { return "/pictures/"; };
    g_watchdogStarts = g_startImageCalls = 0;
    g_loadedPicture.clear();
  }
  void TearDown() override {
    // Removes the hooks before the base fixture is torn down, the reverse of the order in SetUp.
    DisplayOwners = {};
    DisplayFixture::TearDown();
  }
  // Sets the starting point that the table's expectations are worked out from. Many values are
  // picked to differ from the result an action should give, so that an action which does nothing
  // can't pass. Changing one here can therefore weaken or break rows that don't mention it in
  // their setup.
  static void ResetRunningValues() {
    // No jitter row expects 7 as its new value, so 7 afterwards means untouched. The "jitter2 10"
    // row uses this to show that the first jitter value stays as it was.
    NETWORK_JITTER = 7;
    NETWORK_JITTER2 = 7;
    NeedRebuffer = 0;
    AUTOJITTER = 0;
    AUTOJITTERTIMEOUT = 10;
    // Differs from the 1 and 60 that the standby delay rows expect.
    StandbyDelayTimeSec = 3;
    EnableCCOutput = 0;
    Enable24BitsAudio = 1;
    // The channel action goes from 6 to 8, and from 8 or 2 to 6. The rows for 8 and 2 set their
    // own start.
    SdiAudChannels = 6;
    EnableVANC = 0;
    Enable10bitDither = 0;
    EnableStandByImage = 1;
    AutoFields = 0;
    InvertFields = 0;
    // Starts at 1 so that the "US" and "output auto" rows can see it fall to 0. The "Japan" row
    // sets it to 0 first for the opposite reason.
    NTSCJ = 1;
    AV_SyncAdjust = AV_TimingRefAdjust = AV_TimingRefAdjustH = 0;
    // 9 lies outside the values the rows select, so even the choice that stores 0 shows up as a
    // change.
    SMPTEcomp = SDI2_Mode = 9;
    EnableLatencyControl = 1;
    ShowAudioLevel = ShowTimer = 0;
    // -1 keeps "device pattern off" meaningful, because that row expects 0.
    ForcePattern = -1;
    EnableSDI = EnableSDIAudio = EnableXLR = EnableAES = 0;
    // No output device is present by default. The "without a device" rows rely on this and expect
    // nothing stored and no shutdown, while their counterparts set the matching flag in setup.
    AjaPresent = MapPresent = XLRPresent = AESPresent = 0;
    // This and menu_index already hold what the "info" row expects, so that row moves both away in
    // its setup before the action.
    LCD_EnableInfoUpdate = 1;
    menu_index = 1;
  }
};

// One action with its starting state and its expected effects. The two functions may be null, and
// the loop tests them before calling.
struct ActionRow {
  const char* name;
  int id;
  std::function<void()> setup;  // settings or running values before the action
  // Compared as a whole map, so a key written in excess fails the row just as a missing one does.
  // An empty map states that the action stores nothing.
  Stored stored;                // the whole settings file afterwards
  bool shutdown;
  std::function<void()> check;  // running values afterwards
};

// Runs each identifier from the same clean state and checks four things: the return value, the
// stored settings, the number of shutdown requests and, where given, the running values.
// Identifiers without an action, such as 4012 and 6, must also return 0 and leave no trace.
TEST_F(PanelActions, EveryRowOfTheActionTable) {
  // Some actions start from the running value: AV sync at -5 with a step of -1 stores -6, though
  // the settings file is empty. Autojitter starts from the stored value instead: 3 becomes 0 and 0
  // becomes 1, while the running AUTOJITTER stays 0. Turning dither on with VANC at 0 stores
  // EnableVANC as 1 but leaves the running value at 0; with VANC at 2 only the dither key is
  // written.
  const ActionRow rows[] = {
      {"info returns to the status lines", 1000, [] { LCD_EnableInfoUpdate = 0; menu_index = 3; }, {}, false,
       [] { EXPECT_EQ(LCD_EnableInfoUpdate.load(), 1); EXPECT_EQ(menu_index, 1); }},
      {"restart software", 1001, nullptr, {}, false, nullptr},
      {"restart system", 1002, nullptr, {}, false, nullptr},
      {"run upgrade", 1072, nullptr, {}, false, nullptr},
      {"multicast change", 2000, nullptr, {}, false, nullptr},
      {"T1", 1003, nullptr, {{"NetworkTransport", "1"}, {"E1_transport", "0"}}, true, nullptr},
      {"E1", 1004, nullptr, {{"NetworkTransport", "1"}, {"E1_transport", "1"}}, true, nullptr},
      {"ASI", 4107, nullptr, {{"NetworkTransport", "2"}}, true, nullptr},
      {"UDP", 1005, nullptr, {{"NetworkTransport", "0"}, {"EnableMulticastIP", "0"}, {"TCP", "0"}}, true, nullptr},
      {"TCP", 1008, nullptr, {{"NetworkTransport", "0"}, {"EnableMulticastIP", "0"}, {"TCP", "1"}}, true, nullptr},
      {"multicast", 1006, nullptr, {{"NetworkTransport", "0"}, {"EnableMulticastIP", "1"}, {"TCP", "0"}}, true,
       nullptr},
      {"multicast group", 1007, nullptr,
       {{"NetworkTransport", "0"}, {"EnableMulticastIP", "1"}, {"TCP", "0"}, {"MulticastIP", "224.1.1.1"}}, true,
       nullptr},
      {"jitter 0", 5002, nullptr, {{"NETWORK_JITTER", "0"}}, false,
       [] { EXPECT_EQ(NETWORK_JITTER.load(), 0); EXPECT_EQ(NeedRebuffer.load(), 1); }},
      {"jitter 10 keeps running", 5004, nullptr, {{"NETWORK_JITTER", "10"}}, false,
       [] { EXPECT_EQ(NETWORK_JITTER.load(), 10); EXPECT_EQ(NeedRebuffer.load(), 1); }},
      {"jitter 2000", 5012, nullptr, {{"NETWORK_JITTER", "2000"}}, false,
       [] { EXPECT_EQ(NETWORK_JITTER.load(), 2000); }},
      {"jitter2 10", 5104, nullptr, {{"NETWORK_JITTER2", "10"}}, false,
       [] { EXPECT_EQ(NETWORK_JITTER2.load(), 10); EXPECT_EQ(NETWORK_JITTER.load(), 7); EXPECT_EQ(NeedRebuffer.load(), 1); }},
      {"jitter2 800", 5110, nullptr, {{"NETWORK_JITTER2", "800"}}, false, nullptr},
      {"autojitter stored 3", 5116, [] { SetProfInt("AUTOJITTER", 3); }, {{"AUTOJITTER", "0"}}, false,
       [] { EXPECT_EQ(AUTOJITTER.load(), 0); }},
      {"autojitter stored 0", 5116, [] { SetProfInt("AUTOJITTER", 0); }, {{"AUTOJITTER", "1"}}, false,
       [] { EXPECT_EQ(AUTOJITTER.load(), 0); }},
      {"autojitter timeout 0", 5400, nullptr, {{"AUTOJITTERTIMEOUT", "0"}}, true,
       [] { EXPECT_EQ(AUTOJITTERTIMEOUT.load(), 0); }},
      {"autojitter timeout 120", 5404, nullptr, {{"AUTOJITTERTIMEOUT", "120"}}, true, nullptr},
      {"autojitter timeout 9999", 5407, nullptr, {{"AUTOJITTERTIMEOUT", "9999"}}, true,
       [] { EXPECT_EQ(AUTOJITTERTIMEOUT.load(), 9999); }},
      {"standby delay 1", 5303, nullptr, {{"StandbyDelayTimeSec", "1"}}, false,
       [] { EXPECT_EQ(StandbyDelayTimeSec, 1); }},
      {"standby delay 60", 5311, nullptr, {{"StandbyDelayTimeSec", "60"}}, false,
       [] { EXPECT_EQ(StandbyDelayTimeSec, 60); }},
      {"close decoder", 1073, nullptr, {}, true, nullptr},
      {"pattern disable", 2012, nullptr, {}, false, [] { EXPECT_EQ(g_startImageCalls, 1); }},
      {"last pattern", 2011, nullptr, {}, false,
       [] { EXPECT_EQ(g_loadedPicture, "/pictures/patterns/5step.bmp"); EXPECT_EQ(ForcePattern, 1); }},
      {"device pattern off", 4201, nullptr, {}, false, [] { EXPECT_EQ(ForcePattern, 0); }},
      {"75% bars", 4202, nullptr, {}, false, [] { EXPECT_EQ(ForcePattern, 102); }},
      {"100% bars", 4203, nullptr, {}, false, [] { EXPECT_EQ(ForcePattern, 101); }},
      {"linesweep", 4206, nullptr, {}, false, [] { EXPECT_EQ(ForcePattern, 105); }},
      {"SDI without a device", 4001, nullptr, {}, false, nullptr},
      {"SDI with a device", 4001, [] { AjaPresent = 1; }, {{"EnableSDI", "1"}, {"EnableMAPCA", "0"}}, true, nullptr},
      {"composite without a device", 4002, nullptr, {}, false, nullptr},
      {"composite with a device", 4002, [] { MapPresent = 1; }, {{"EnableSDI", "0"}, {"EnableMAPCA", "1"}}, true,
       nullptr},
      {"SDI audio and video", 4005, nullptr,
       {{"EnableMAPCA", "0"}, {"EnableAES", "0"}, {"EnableXLR", "0"}, {"EnableSDI", "1"}, {"EnableSDIAudio", "1"}},
       true, nullptr},
      {"RCA", 4003, nullptr, {{"EnableXLR", "0"}, {"EnableAES", "0"}}, true, nullptr},
      {"RCA leaves SDI audio", 4003, [] { EnableSDI = 1; },
       {{"EnableSDIAudio", "0"}, {"EnableXLR", "0"}, {"EnableAES", "0"}}, true, nullptr},
      {"XLR without a device", 4004, nullptr, {}, false, nullptr},
      {"XLR with a device", 4004, [] { XLRPresent = 1; EnableSDI = 1; },
       {{"EnableSDIAudio", "0"}, {"EnableAES", "0"}, {"EnableXLR", "1"}}, true, nullptr},
      {"AES without a device", 4009, nullptr, {}, false, nullptr},
      {"AES with a device", 4009, [] { AESPresent = 1; }, {{"EnableXLR", "0"}, {"EnableAES", "1"}}, true, nullptr},
      {"closed captions", 4047, nullptr, {{"EnableCCOutput", "1"}}, false, [] { EXPECT_EQ(EnableCCOutput, 1); }},
      {"audio bits", 4048, nullptr, {{"Enable24BitsAudio", "0"}}, true, [] { EXPECT_EQ(Enable24BitsAudio, 0); }},
      {"audio channels 6", 4050, nullptr, {{"SdiAudChannels", "8"}}, true, [] { EXPECT_EQ(SdiAudChannels, 8); }},
      {"audio channels 8", 4050, [] { SdiAudChannels = 8; }, {{"SdiAudChannels", "6"}}, true, nullptr},
      {"audio channels 2", 4050, [] { SdiAudChannels = 2; }, {{"SdiAudChannels", "6"}}, true, nullptr},
      {"VANC 0", 4049, nullptr, {{"EnableVANC", "1"}}, true, [] { EXPECT_EQ(EnableVANC, 1); }},
      {"VANC 2 wraps", 4049, [] { EnableVANC = 2; }, {{"EnableVANC", "0"}}, true, [] { EXPECT_EQ(EnableVANC, 0); }},
      {"dither on asks for VANC", 4051, nullptr, {{"Enable10bitDither", "1"}, {"EnableVANC", "1"}}, true,
       [] { EXPECT_EQ(Enable10bitDither, 1); EXPECT_EQ(EnableVANC, 0); }},
      {"dither on with VANC", 4051, [] { EnableVANC = 2; }, {{"Enable10bitDither", "1"}}, true, nullptr},
      {"dither off", 4051, [] { Enable10bitDither = 1; }, {{"Enable10bitDither", "0"}}, true, nullptr},
      {"standby picture", 4029, nullptr, {{"EnableStandByImage", "0"}}, false,
       [] { EXPECT_EQ(EnableStandByImage, 0); }},
      {"auto fields", 4037, nullptr, {{"AutoFields", "1"}}, false, [] { EXPECT_EQ(AutoFields, 1); }},
      {"fields", 4006, nullptr, {{"InvertFields", "1"}}, false, [] { EXPECT_EQ(g_watchdogStarts, 1); }},
      {"output auto", 5500, nullptr, {{"OutputAuto", "1"}}, true, [] { EXPECT_EQ(NTSCJ, 0); }},
      {"output NTSC", 5507, nullptr, {{"OutputAuto", "0"}, {"OutputStandard", "0"}}, true, nullptr},
      {"output PAL", 5508, nullptr, {{"OutputAuto", "0"}, {"OutputStandard", "1"}}, true, nullptr},
      {"US", 4015, nullptr, {{"NTSCJ", "0"}}, true, [] { EXPECT_EQ(NTSCJ, 0); }},
      {"Japan", 4016, [] { NTSCJ = 0; }, {{"NTSCJ", "1"}}, true, [] { EXPECT_EQ(NTSCJ, 1); }},
      {"AV sync reset", 4018, [] { AV_SyncAdjust = 4; }, {{"AV_SyncAdjust", "0"}}, false, nullptr},
      {"AV sync +1", 4019, [] { AV_SyncAdjust = 4; }, {{"AV_SyncAdjust", "5"}}, false, nullptr},
      {"AV sync -1 from -5", 4020, [] { AV_SyncAdjust = -5; }, {{"AV_SyncAdjust", "-6"}}, false,
       [] { EXPECT_EQ(AV_SyncAdjust, -6); }},
      {"vertical reset", 4022, [] { AV_TimingRefAdjust = 3; }, {{"AV_TimingRefAdjust", "0"}}, false, nullptr},
      {"vertical +1", 4023, nullptr, {{"AV_TimingRefAdjust", "1"}}, false, nullptr},
      {"vertical -1", 4024, nullptr, {{"AV_TimingRefAdjust", "-1"}}, false, nullptr},
      {"horizontal reset", 4025, [] { AV_TimingRefAdjustH = 3; }, {{"AV_TimingRefAdjustH", "0"}}, false, nullptr},
      {"horizontal +1", 4026, nullptr, {{"AV_TimingRefAdjustH", "1"}}, false, nullptr},
      {"horizontal -1", 4027, nullptr, {{"AV_TimingRefAdjustH", "-1"}}, false, nullptr},
      {"SMPTE", 4031, nullptr, {{"SMPTEcomp", "0"}}, true, [] { EXPECT_EQ(SMPTEcomp, 0); }},
      {"RGB", 4032, nullptr, {{"SMPTEcomp", "1"}}, true, nullptr},
      {"XVGA", 4033, nullptr, {{"SMPTEcomp", "2"}}, true, nullptr},
      {"HD-SDI", 4041, nullptr, {{"SDI2_Mode", "0"}}, true, [] { EXPECT_EQ(SDI2_Mode, 0); }},
      {"SD-ANAMORPHIC", 4044, nullptr, {{"SDI2_Mode", "3"}}, true, nullptr},
      {"latency control", 4035, nullptr, {{"EnableLatencyControl", "0"}}, false,
       [] { EXPECT_EQ(EnableLatencyControl.load(), 0); }},
      {"show audio", 4007, nullptr, {}, false, [] { EXPECT_EQ(ShowAudioLevel, 1); }},
      {"show timer", 4008, [] { ShowTimer = 1; }, {}, false, [] { EXPECT_EQ(ShowTimer, 0); }},
      {"unknown identifier", 4012, nullptr, {}, false, nullptr},
      {"value entry", 6, nullptr, {}, false, nullptr},
  };
  for (const ActionRow& row : rows) {
    // Adds the row's name to a failure message, since all rows share the same assertion lines.
    SCOPED_TRACE(row.name);
    // Must come before the setup, because some setups store a setting that the action then reads.
    // Without a new file, keys from earlier rows would also turn up in the whole-file comparison.
    NewSettings();
    ResetRunningValues();
    // Cleared per row because the checks below expect exact counts, not growing totals.
    g_safeExitCalls = 0;
    g_watchdogStarts = g_startImageCalls = 0;
    // Runs after the reset, which would otherwise overwrite the values the row has just prepared.
    if (row.setup) row.setup();
    EXPECT_EQ(Decoder_LCD_PerfomAction(row.id), 0);
    // Stored() has to be the fixture's reader here, which class scope finds ahead of the alias of
    // the same name. The alias would yield an empty map and fail each row that expects a key.
    EXPECT_EQ(Stored(), row.stored);
    // Exactly one request is expected, so an action that asks for the shutdown twice fails too.
    EXPECT_EQ(g_safeExitCalls, row.shutdown ? 1 : 0);
    if (row.check) row.check();
  }
}

// Nothing is reset between the three presses, so each one continues from the value the last one
// left: 0 becomes 1, then 2, then wraps to 0. The table covers only the first step.
TEST_F(PanelActions, FieldsCyclesAndArmsTheWatchdogEachTime) {
  const char* expected[] = {"1", "2", "0"};
  for (int i = 0; i < 3; ++i) {
    Decoder_LCD_PerfomAction(4006);
    EXPECT_EQ(StoredValue("InvertFields"), expected[i]);
    // The watchdog is started on every press, including the one that wraps to 0, so the count
    // after press i is i + 1.
    EXPECT_EQ(g_watchdogStarts, i + 1);
  }
  // The running value has followed the stored one back to 0, and none of the presses asked for a
  // shutdown.
  EXPECT_EQ(InvertFields, 0);
  EXPECT_EQ(g_safeExitCalls, 0);
}

// Each role identifier writes its word to 2000.txt in the working directory and asks for one
// shutdown. The trailing blank belongs to the word, and the comparison covers the entire file.
TEST_F(PanelActions, RoleWordsGoToTheSideFile) {
  struct {
    int id;
    const char* word;
  } const cases[] = {{4108, "ENCODER "}, {4109, "HD_ENCODER "}, {4110, "SD_ENCODER "}, {4111, "HD_DECODER "},
                     {4112, "SD_DECODER "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    g_safeExitCalls = 0;
    // Clears the word of the previous pass, so that the text read below can only come from this
    // action. Removing a file that doesn't exist is not an error, which makes the first pass work
    // as well.
    std::filesystem::remove("2000.txt");
    Decoder_LCD_PerfomAction(c.id);
    EXPECT_EQ(test::ReadWholeFile("2000.txt"), c.word);
    EXPECT_EQ(g_safeExitCalls, 1);
  }
  // The setting blocks them.
  std::filesystem::remove("2000.txt");
  // The file was removed just before, as the last pass of the loop left one behind. Otherwise the
  // check that no file exists would fail even when the action is blocked.
  SetProfInt("DisableHalfDuplex", 1);
  g_safeExitCalls = 0;
  Decoder_LCD_PerfomAction(4108);
  EXPECT_FALSE(std::filesystem::exists("2000.txt"));
  EXPECT_EQ(g_safeExitCalls, 0);
}

// Presses the same entry twice: the fresh file goes to 1 and FULL DUPLEX, then to 0 and HALF
// DUPLEX. The second press depends on what the first one stored, so their order matters.
TEST_F(PanelActions, DuplexSwitchPrintsTheNewMode) {
  test::StdoutCapture out;
  Decoder_LCD_PerfomAction(7012);
  EXPECT_EQ(out.Finish(), "Switching Duplex mode to: FULL DUPLEX\n");
  EXPECT_EQ(StoredValue("FullDuplex"), "1");
  EXPECT_EQ(g_safeExitCalls, 1);
  // A capture of its own, so that the second message is compared alone.
  test::StdoutCapture again;
  Decoder_LCD_PerfomAction(7012);
  EXPECT_EQ(again.Finish(), "Switching Duplex mode to: HALF DUPLEX\n");
  EXPECT_EQ(StoredValue("FullDuplex"), "0");
}

// Checks the direct call by name first, then the menu identifier, and expects both to end at the
// same file with ForcePattern at 1.
TEST_F(PanelActions, TestPatternSmpteLoadsItsFile) {
  test::StdoutCapture out;
  // The bare name is enough: "smpte" becomes patterns/smpte.bmp below the application folder.
  EXPECT_EQ(SetTestPatten("smpte"), 1);
  EXPECT_EQ(out.Finish(), "Loading test pattern: /pictures/patterns/smpte.bmp\n");
  EXPECT_EQ(g_loadedPicture, "/pictures/patterns/smpte.bmp");
  EXPECT_EQ(ForcePattern, 1);
  // The menu entry "SMPTE BARS" loads the same picture.
  g_loadedPicture.clear();
  // Put back along with the picture path, so the checks below see the menu action's own effect and
  // not what the direct call left.
  ForcePattern = 0;
  Decoder_LCD_PerfomAction(2001);
  EXPECT_EQ(g_loadedPicture, "/pictures/patterns/smpte.bmp");
  EXPECT_EQ(ForcePattern, 1);
}

// Works in two halves. With all the statistics at 0 a reset changes nothing, and with all of them
// set it clears the lot. The second half goes through menu identifier 1300 to show that the panel
// reaches the same reset.
TEST_F(PanelActions, ResetStatClearsOnlyWhenAStatisticIsSet) {
  // Zeroes the statistics except the loss, which the caller chooses. The run time is set to 12
  // either way and serves as the witness: it survives a reset that does nothing and falls to 0 in
  // one that acts.
  auto setAll = [](int loss) {
    Current_bitrate = 0.0;
    BYTES_PREBUFFER = 0;
    totalFrameFECrestored = 0;
    FEC_SIZE = 0;
    totalFrameLoss = loss;
    super_frames = 0;
    run_time = 12.0;
  };
  setAll(0);
  ResetStat();
  // A run time of 12 by itself is not enough to trigger the clearing.
  EXPECT_EQ(run_time.load(), 12.0);
  setAll(1);
  // Gives the remaining statistics a value as well, so that each zero expected below is a real
  // change.
  Current_bitrate = 2.5;
  BYTES_PREBUFFER = 4096;
  totalFrameFECrestored = 3;
  FEC_SIZE = 20;
  super_frames = 7;
  Decoder_LCD_PerfomAction(1300);
  EXPECT_EQ(run_time.load(), 0.0);
  EXPECT_EQ(Current_bitrate.load(), 0.0);
  EXPECT_EQ(BYTES_PREBUFFER.load(), 0u);
  EXPECT_EQ(totalFrameFECrestored.load(), 0);
  EXPECT_EQ(FEC_SIZE.load(), 0);
  EXPECT_EQ(totalFrameLoss.load(), 0);
  EXPECT_EQ(super_frames.load(), 0);
}

}  // namespace
}  // namespace zorl::receiver
