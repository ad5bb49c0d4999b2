// The stored settings that InitDecoredParams reads, in their order. A
// missing key is stored with its default.
#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver::command_line {

namespace {
// The encoder's address until one is stored: a private address.
constexpr char kDefaultReliableIP[] = "192.168.0.100";
}  // namespace

// The order carries meaning: some values are corrected by ones read before them, so a line moved
// above the flag it depends on would use an old value. The corrections change the globals, while
// the stored keys keep what they held, except for the two HD keys below.
void ReadDecoderSettings() {
  EnableRebufferOnUnderflow = GetProfInt("EnableRebufferOnUnderflow", 0);
  EnableLatencyControl = GetProfInt("EnableLatencyControl", 1);
  NetworkTransport = GetProfInt("NetworkTransport", 1);
  Freeze = GetProfInt("Freeze", 0);
  LoadResolution();
  E1_transport = GetProfInt("E1_transport", 0);
  STREAM_TIMEOUT = GetProfInt("STREAM_TIMEOUT", 15000);
  AUTOJITTER = GetProfInt("AUTOJITTER", 0);
  NETWORK_JITTER = GetProfInt("NETWORK_JITTER", 5);
  StdOutPrint("Network jitter (UDP reorder) is set to %d packet\n", int(NETWORK_JITTER));
  NETWORK_JITTER2 = GetProfInt("NETWORK_JITTER2", 5);
  StdOutPrint("Network jitter2 (buffer-delay) is set to %d packet\n", int(NETWORK_JITTER2));
  AUTOJITTER = GetProfInt("AUTOJITTER", 0);
  AUTOJITTERTIMEOUT = GetProfInt("AUTOJITTERTIMEOUT", 10);
  EnableMulticastIP = GetProfInt("EnableMulticastIP", 0);
  GetProfStr("MulticastIP", MulticastIP, "224.1.1.1");
  EnableReliableIP = GetProfInt("EnableReliableIP", 0);
  GetProfStr("ReliableIP", ReliableIP, kDefaultReliableIP);
  TargetPort = GetProfInt("TargetPort", 1770);
  InvertFields = GetProfInt("InvertFields", 2);
  InputStandard = GetProfInt("InputStandard", 0);
  OutputStandard = GetProfInt("OutputStandard", 0);
  OutputAuto = GetProfInt("OutputAuto", 1);
  // The keys are cleared before they are read a few lines further down. With OutputAuto 1 and a
  // stored Fix1080i of 1, the key becomes 0 first and the global then reads 0.
  if (OutputAuto) {
    // Automatic output leaves no fixed HD output behind it.
    SetProfInt("Fix1080i", 0);
    SetProfInt("Fix720p", 0);
  }
  AutoFields = GetProfInt("AutoFields", 1);
  // Must stay below the OutputAuto block, or a fixed HD output left from an earlier run would be
  // loaded beside the automatic one.
  Fix1080i = GetProfInt("Fix1080i", 0);
  Fix720p = GetProfInt("Fix720p", 0);
  UseBlackMagic = GetProfInt("UseBlackMagic", 0);
  // The key is "Wide", not the global's name; renaming it would lose the stored choice.
  DefaultWide = GetProfInt("Wide", 0);
  MirrorPrompter = GetProfInt("MirrorPrompter", 0);
  AjaUseCh2 = GetProfInt("AjaUseCh2", 0);
  FullDuplex = GetProfInt("FullDuplex", 0);
  // Full duplex overrides a stored AjaUseCh2 of 0 in memory only, so switching FullDuplex off
  // brings the stored choice back.
  if (FullDuplex) AjaUseCh2 = 1;
  NTSCJ = GetProfInt("NTSCJ", 0);
  AV_SyncAdjust = GetProfInt("AV_SyncAdjust", 0);
  AV_TimingRefAdjust = GetProfInt("AV_TimingRefAdjust", 0);
  AV_TimingRefAdjustH = GetProfInt("AV_TimingRefAdjustH", 0);
  AddVideoBuffer = GetProfInt("AddVideoBuffer", 0);
  EnableStandByImage = GetProfInt("EnableStandByImage", 1);
  StandbyDelayTimeSec = GetProfInt("StandbyDelayTimeSec", 10);
  EnableCCOutput = GetProfInt("EnableCCOutput", 1);
  Enable24BitsAudio = GetProfInt("Enable24BitsAudio", 1);
  SdiAudChannels = GetProfInt("SdiAudChannels", 8);
  // Relies on FullDuplex having been read above. A stored channel count of 2, for example, runs as
  // 8 in full duplex and stays 2 in the settings.
  if (FullDuplex) SdiAudChannels = 8;
  SMPTEcomp = GetProfInt("SMPTEcomp", 0);
  SDI2_Mode = GetProfInt("SDI2_Mode", 0);
  ShowTimer = GetProfInt("ShowTimer", 0);
  EnableVANC = GetProfInt("EnableVANC", 0);
  Enable10bitDither = GetProfInt("Enable10bitDither", 0);
  ResetAjaOnStart = GetProfInt("ResetAjaOnStart", 1);
  ShowAudioLevel = GetProfInt("ShowAudioLevel", 0);
  UseOpenGL = GetProfInt("UseOpenGL", 1);
  // The same "TCP" key that /tcp and /udp write, so their choice carries over to the next start.
  isTCP = GetProfInt("TCP", 0);
  Tag_VR = GetProfInt("Tag_VR", 0);
  VRMode = GetProfInt("VRMode", 0);
  GetProfStr("SecondIP", SecondIP, "");
  // Derived, not stored: it has to follow both reads above, and either flag alone is enough to
  // make it 1.
  is10bitsVideo = (Enable10bitDither || EnableVANC) ? 1 : 0;
}

}  // namespace zorl::receiver::command_line
