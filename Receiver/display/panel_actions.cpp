// The actions of the front-panel menu identifiers, the statistics reset and
// the test-pattern load. Actions that shut down leave the new settings in
// the store for the next start.
#include <cstdio>
#include <cstring>

#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/display/decoder_panel.h"
#include "Receiver/display/display_inputs.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

namespace {

// The number and pattern tables are indexed by an identifier minus the first of its range, and the
// range checks in Decoder_LCD_PerfomAction are the only bounds: eleven entries here serve 5002 to
// 5012 and 5102 to 5112. A change of length needs the same change in the range and in the menu
// table.
constexpr int kJitterPackets[] = {0, 5, 10, 30, 50, 100, 300, 500, 800, 1000, 2000};
constexpr int kJitterTimeouts[] = {0, 30, 45, 60, 120, 240, 300, 9999};
constexpr int kStandbyDelays[] = {1, 2, 5, 10, 15, 20, 25, 30, 60};
constexpr const char* kTestPatterns[] = {"smpte",   "fullbars", "testpat", "rvsbars", "eiabars", "redref",
                                         "mburst",  "tpulse",   "modramp", "10step",  "5step"};
constexpr int kDevicePatterns[] = {0, 102, 101, 103, 104, 105};
constexpr const char* kRoleWords[] = {"ENCODER ", "HD_ENCODER ", "SD_ENCODER ", "HD_DECODER ", "SD_DECODER "};

// The side file that tells the launcher which program to start next; the
// same name as start-up's HalfDuplexName. (Start-up's module also defines
// the memory lock that the transport's state still defines for itself, so
// the two cannot be linked together yet.)
constexpr const char* kRoleFile = "2000.txt";

void ShutDown() { SafeExit(0); }

int Toggle(int value) { return value == 0 ? 1 : 0; }

// Changes the running value and the stored one together, so that they stay equal.
void ToggleStored(int& value, const char* key) {
  value = Toggle(value);
  SetProfInt(key, value);
}

// Writes the three keys together so that no flag of the previous mode survives: UDP is 0, 0, 0,
// TCP is 0, 0, 1 and multicast is 0, 1, 0.
void StoreNetwork(int transport, int multicast, int tcp) {
  SetProfInt("NetworkTransport", transport);
  SetProfInt("EnableMulticastIP", multicast);
  SetProfInt("TCP", tcp);
}

// Leaves the role word for the launcher that starts the next program.
void WriteRoleWord(const char* word) {
  // A non-zero DisableHalfDuplex blocks the change of role: no file is written and the program
  // goes on.
  if (GetProfInt("DisableHalfDuplex", 0) != 0) return;
  FILE* file = std::fopen(kRoleFile, "wb");
  // Without the file the launcher would not learn the new role, so a failed open also skips the
  // shutdown. On success the file is closed before ShutDown, because the word is meant for the
  // next start.
  if (!file) return;
  std::fwrite(word, 1, std::strlen(word), file);
  std::fflush(file);
  std::fclose(file);
  ShutDown();
}

// Adjustments by a step, with a reset (step 0), stored at once.
void Adjust(int& value, const char* key, int which) {
  value = which == 0 ? 0 : which == 1 ? value + 1 : value - 1;
  SetProfInt(key, value);
}

void StoreAndShutDown(int& value, const char* key, int newValue) {
  value = newValue;
  SetProfInt(key, value);
  ShutDown();
}

// Audio leaves the SDI signal when another audio output is chosen.
void LeaveSdiAudio() {
  if (EnableSDI) SetProfInt("EnableSDIAudio", 0);
}

}  // namespace

void ResetStat() {
  // Returns early when these counters are already zero, so repeated calls write nothing.
  // BYTES_PREBUFFER becomes 0 below, and ControlLatency checks for that before dividing by it.
  if (Current_bitrate.load() == 0.0 && BYTES_PREBUFFER.load() == 0 && totalFrameFECrestored.load() == 0 &&
      FEC_SIZE.load() == 0 && totalFrameLoss.load() == 0 && super_frames.load() == 0) {
    return;
  }
  Current_bitrate = 0.0;
  run_time = 0.0;
  BYTES_PREBUFFER = 0;
  totalFrameFECrestored = 0;
  FEC_SIZE = 0;
  totalFrameLoss = 0;
  super_frames = 0;
}

int SetTestPatten(const char* name) {
  char path[512];
  // The name is relative to the picture folder, which LoadImageBMP receives separately: smpte
  // becomes patterns/smpte.bmp. A name too long for the buffer is cut rather than written past its
  // end.
  std::snprintf(path, sizeof path, "patterns/%s.bmp", name);
  const char* folder = DisplayOwners.AppFolder ? DisplayOwners.AppFolder() : "";
  StdOutPrint("Loading test pattern: %s%s\n", folder, path);
  if (DisplayOwners.LoadImageBMP) DisplayOwners.LoadImageBMP(folder, path, 1);
  ForcePattern = 1;
  return 1;
}

// Identifiers that form a run are handled first, by their offset into a table, as a setting or as
// a step; the switch takes the single ones. An identifier known to neither does nothing, and the
// answer is 0 in every case.
int Decoder_LCD_PerfomAction(int id) {
  if (id >= 5002 && id <= 5012) {
    NETWORK_JITTER = kJitterPackets[id - 5002];
    SetProfInt("NETWORK_JITTER", NETWORK_JITTER.load());
    // Raised after the new count is in place; the change applies to the running receiver, without
    // a shutdown.
    NeedRebuffer = 1;
    return 0;
  }
  if (id >= 5102 && id <= 5112) {
    NETWORK_JITTER2 = kJitterPackets[id - 5102];
    SetProfInt("NETWORK_JITTER2", NETWORK_JITTER2.load());
    NeedRebuffer = 1;
    return 0;
  }
  if (id >= 5400 && id <= 5407) {
    AUTOJITTERTIMEOUT = kJitterTimeouts[id - 5400];
    SetProfInt("AUTOJITTERTIMEOUT", AUTOJITTERTIMEOUT.load());
    ShutDown();
    return 0;
  }
  if (id >= 5303 && id <= 5311) {
    StandbyDelayTimeSec = kStandbyDelays[id - 5303];
    SetProfInt("StandbyDelayTimeSec", StandbyDelayTimeSec);
    return 0;
  }
  if (id >= 2001 && id <= 2011) {
    SetTestPatten(kTestPatterns[id - 2001]);
    return 0;
  }
  if (id >= 4201 && id <= 4206) {
    ForcePattern = kDevicePatterns[id - 4201];
    return 0;
  }
  if (id >= 4108 && id <= 4112) {
    WriteRoleWord(kRoleWords[id - 4108]);
    return 0;
  }
  if (id >= 4018 && id <= 4020) {
    Adjust(AV_SyncAdjust, "AV_SyncAdjust", id - 4018);
    return 0;
  }
  if (id >= 4022 && id <= 4024) {
    Adjust(AV_TimingRefAdjust, "AV_TimingRefAdjust", id - 4022);
    return 0;
  }
  if (id >= 4025 && id <= 4027) {
    Adjust(AV_TimingRefAdjustH, "AV_TimingRefAdjustH", id - 4025);
    return 0;
  }
  if (id >= 4031 && id <= 4033) {
    StoreAndShutDown(SMPTEcomp, "SMPTEcomp", id - 4031);
    return 0;
  }
  if (id >= 4041 && id <= 4044) {
    StoreAndShutDown(SDI2_Mode, "SDI2_Mode", id - 4041);
    return 0;
  }
  switch (id) {
    case 1000:
      LCD_EnableInfoUpdate = 1;
      menu_index = 1;
      break;
    // T1 and E1 share transport 1 and differ only in E1_transport, so both keys are written each
    // time.
    case 1003:
      SetProfInt("NetworkTransport", 1);
      SetProfInt("E1_transport", 0);
      ShutDown();
      break;
    case 1004:
      SetProfInt("NetworkTransport", 1);
      SetProfInt("E1_transport", 1);
      ShutDown();
      break;
    case 4107:
      SetProfInt("NetworkTransport", 2);
      ShutDown();
      break;
    case 1005:
      StoreNetwork(0, 0, 0);
      ShutDown();
      break;
    case 1008:
      StoreNetwork(0, 0, 1);
      ShutDown();
      break;
    case 1006:
      StoreNetwork(0, 1, 0);
      ShutDown();
      break;
    case 1007:
      StoreNetwork(0, 1, 0);
      SetProfStr("MulticastIP", "224.1.1.1");
      ShutDown();
      break;
    // Only the stored value flips; the AUTOJITTER that ControlLatency reads is not touched here.
    case 5116:
      SetProfInt("AUTOJITTER", GetProfInt("AUTOJITTER", 0) == 0 ? 1 : 0);
      break;
    case 1073:
      ShutDown();
      break;
    case 1300:
      ResetStat();
      break;
    case 2012:
      if (DisplayOwners.ReadStartImage) DisplayOwners.ReadStartImage();
      break;
    case 4001:
      // Without the device the choice is ignored: nothing is stored and the program keeps running.
      // The composite, XLR and AES entries do the same.
      if (!AjaPresent) break;
      SetProfInt("EnableSDI", 1);
      SetProfInt("EnableMAPCA", 0);
      ShutDown();
      break;
    case 4002:
      if (!MapPresent) break;
      SetProfInt("EnableSDI", 0);
      SetProfInt("EnableMAPCA", 1);
      ShutDown();
      break;
    // Clears the rival outputs and sets both SDI keys, so that picture and sound share the one
    // signal at the next start.
    case 4005:
      SetProfInt("EnableMAPCA", 0);
      SetProfInt("EnableAES", 0);
      SetProfInt("EnableXLR", 0);
      SetProfInt("EnableSDI", 1);
      SetProfInt("EnableSDIAudio", 1);
      ShutDown();
      break;
    // Sets no key to 1: this output is what remains when SDI audio, XLR and AES are off.
    case 4003:
      LeaveSdiAudio();
      SetProfInt("EnableXLR", 0);
      SetProfInt("EnableAES", 0);
      ShutDown();
      break;
    case 4004:
      if (!XLRPresent) break;
      LeaveSdiAudio();
      SetProfInt("EnableAES", 0);
      SetProfInt("EnableXLR", 1);
      ShutDown();
      break;
    case 4009:
      if (!AESPresent) break;
      LeaveSdiAudio();
      SetProfInt("EnableXLR", 0);
      SetProfInt("EnableAES", 1);
      ShutDown();
      break;
    case 4047:
      ToggleStored(EnableCCOutput, "EnableCCOutput");
      break;
    case 4048:
      ToggleStored(Enable24BitsAudio, "Enable24BitsAudio");
      ShutDown();
      break;
    case 4050:
      StoreAndShutDown(SdiAudChannels, "SdiAudChannels", SdiAudChannels == 6 ? 8 : 6);
      break;
    case 4049:
      // Steps through 0, 1, 2 and back to 0.
      StoreAndShutDown(EnableVANC, "EnableVANC", EnableVANC + 1 == 3 ? 0 : EnableVANC + 1);
      break;
    case 4051:
      ToggleStored(Enable10bitDither, "Enable10bitDither");
      // Turning dither on raises a VANC setting of 0 to 1 in the store only; the shutdown follows,
      // so the running value is left as it is. Turning dither off does not change VANC.
      if (Enable10bitDither && EnableVANC == 0) SetProfInt("EnableVANC", 1);
      ShutDown();
      break;
    case 4029:
      ToggleStored(EnableStandByImage, "EnableStandByImage");
      break;
    case 4037:
      ToggleStored(AutoFields, "AutoFields");
      break;
    case 4006:
      // Goes round 0, 1, 2; a value above 2 also returns to 0. It is stored before the watchdog
      // starts, because the watchdog can shut the receiver down.
      InvertFields = InvertFields + 1 > 2 ? 0 : InvertFields + 1;
      SetProfInt("InvertFields", InvertFields);
      if (DisplayOwners.StartWatchDogThread) DisplayOwners.StartWatchDogThread();
      break;
    case 5500:
      NTSCJ = 0;
      SetProfInt("OutputAuto", 1);
      ShutDown();
      break;
    case 5507:
      SetProfInt("OutputAuto", 0);
      SetProfInt("OutputStandard", 0);
      ShutDown();
      break;
    case 5508:
      SetProfInt("OutputAuto", 0);
      SetProfInt("OutputStandard", 1);
      ShutDown();
      break;
    case 4015:
      StoreAndShutDown(NTSCJ, "NTSCJ", 0);
      break;
    case 4016:
      StoreAndShutDown(NTSCJ, "NTSCJ", 1);
      break;
    case 4035:
      // Takes effect without a restart, because ControlLatency reads the flag again on later
      // passes.
      EnableLatencyControl = Toggle(EnableLatencyControl.load());
      SetProfInt("EnableLatencyControl", EnableLatencyControl.load());
      break;
    // This switch and the timer's are not stored, so the choice lasts for the current run.
    case 4007:
      ShowAudioLevel = Toggle(ShowAudioLevel);
      break;
    case 4008:
      ShowTimer = Toggle(ShowTimer);
      break;
    case 7012:
      // Flips the stored value; the log line reads it back from the store and so reports the mode
      // of the next start.
      SetProfInt("FullDuplex", GetProfInt("FullDuplex", 0) == 0 ? 1 : 0);
      StdOutPrint("Switching Duplex mode to: %s\n", GetProfInt("FullDuplex", 0) ? "FULL DUPLEX" : "HALF DUPLEX");
      ShutDown();
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace zorl::receiver
