// The option table: every argument is tested against the options in this
// order. Most options end their argument's pass; /org, /mf and /NPDELTA go on
// testing (the last two with their value) against the options after them.
#include <cstdlib>

#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver::command_line {

namespace {

// An option without a value that changes only the running configuration.
struct FlagOption {
  // Compared whole and case-sensitively by strcmp, so /if does not catch /if2 and the order of
  // such rows does not matter.
  const char* name;
  // Points at the configuration global itself. Several rows may share one global, and then the
  // last such option on the command line wins.
  int* global;
  int value;
  // Passed as an argument to a "%s" format, so a percent sign in a message would be printed as it
  // stands.
  const char* message;
};

// /t1 and /e1 choose the T1/E1 transport, /tcp and /udp the IP protocol;
// each stores what it changes.
Outcome TransportOption(const Walk& w) {
  // The caller passes only /t1, /e1, /tcp and /udp, so the else branch can treat whatever is not
  // /tcp as /udp. A new name added to the caller's test needs its own branch here.
  if (w.Is("/t1") || w.Is("/e1")) {
    const bool e1 = w.Is("/e1");
    // 1 selects T1/E1 and 0 selects IP, the value EnableIP stores. E1_transport then tells the two
    // line types apart, so /t1 has to write 0 there to undo an earlier or stored /e1.
    NetworkTransport = 1;
    E1_transport = e1 ? 1 : 0;
    SetProfInt("NetworkTransport", NetworkTransport);
    SetProfInt("E1_transport", E1_transport);
    StdOutPrint(e1 ? "E1 Transport enabled\n" : "T1 Transport enabled\n");
  } else {
    isTCP = w.Is("/tcp") ? 1 : 0;
    SetProfInt("TCP", isTCP);
    StdOutPrint(isTCP ? "TCP is enabled\n" : "UDP is enabled\n");
  }
  return Outcome::kNext;
}

// Shared by /ip and /ip2. It also clears and stores EnableMulticastIP, so /ip after /mip ends
// multicast while the MulticastIP text stays as it was; in the opposite order /mip wins.
void EnableIP(const char* message) {
  NetworkTransport = 0;
  EnableMulticastIP = 0;
  SetProfInt("EnableMulticastIP", EnableMulticastIP);
  SetProfInt("NetworkTransport", NetworkTransport);
  StdOutPrint("%s", message);
}

}  // namespace

// An option that takes a value moves w.i onto its last value, so that "next argument" means the
// one behind it. For example, with w.i at 1 on /p and the port at 2, w.i leaves as 2. An argument
// that matches nothing runs through every test and returns kNext without a message.
Outcome WalkOneArgument(Walk& w) {
  // /t1, /tcp, /udp, /e1 come first in the table.
  if (w.Is("/t1") || w.Is("/tcp") || w.Is("/udp") || w.Is("/e1")) return TransportOption(w);
  if (w.Is("/ip")) {
    EnableIP("IP Transport enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/vanc") || w.Is("/10d")) {
    // Either option also needs 10-bit video, the same rule ReadDecoderSettings applies to the
    // stored flags. Nothing is written to the settings here, so the choice lasts for this run
    // only.
    const bool vanc = w.Is("/vanc");
    (vanc ? EnableVANC : Enable10bitDither) = 1;
    is10bitsVideo = 1;
    StdOutPrint(vanc ? "VANC is enabled\n" : "Enable10bitDither is enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/ip2")) {
    EnableIP("IP Transport on second IP is enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/nip2")) {
    // Only the second address is emptied, in memory and in the settings. EnableMulticastIP and
    // NetworkTransport keep their values.
    SecondIP[0] = '\0';
    SetProfStr("SecondIP", SecondIP);
    StdOutPrint("IP Transport on second IP is disabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/player")) return PlayerOption();
  if (w.Is("/p")) {
    // This test must come before Value(), which reads argv[i + 1]. On the last argument that index
    // equals argc, where there is no argument to read.
    if (!w.HasValue()) return MissingValue("/p");
    // ParseNumber reads as atoi does, so text that does not start with a number gives 0, and that
    // 0 is stored as well.
    TargetPort = ParseNumber(w.Value());
    SetProfInt("TargetPort", TargetPort);
    StdOutPrint("IP Port number is set to %d\n", TargetPort);
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/timer")) {
    ShowTimer = 1;
    StdOutPrint("Show timer Enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/info")) {
    if (!w.HasValue()) return MissingValue("/info");
    // CopyValue either copies the whole text or ends the process, so the lines after it can rely
    // on a complete value.
    CopyValue(StreamInfoStr, w.Value(), "/info");
    StdOutPrint("Stream info is set to %s\n", StreamInfoStr);
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/audiolevel")) {
    ShowAudioLevel = 1;
    StdOutPrint("Show audio level enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/async")) {
    if (!w.HasValue()) return MissingValue("/async");
    AV_SyncAdjust = ParseNumber(w.Value());
    SetProfInt("AV_SyncAdjust", AV_SyncAdjust);
    // The sign is printed apart from the size: -3 gives "-3", 2 gives "+2" and 0 gives "+0".
    // std::abs has a defined result here because ParseNumber never returns INT_MIN.
    StdOutPrint("AV sync adjustment is set to %c%d frames\n", AV_SyncAdjust < 0 ? '-' : '+',
                std::abs(AV_SyncAdjust));
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/addvb")) {
    if (!w.HasValue()) return MissingValue("/addvb");
    AddVideoBuffer = ParseNumber(w.Value());
    SetProfInt("AddVideoBuffer", AddVideoBuffer);
    StdOutPrint("Additional frames for video buffer are set to %d\n", AddVideoBuffer);
    ++w.i;
    return Outcome::kNext;
  }
  // /dc0 and /dc1 write the same global with 1 and 2, leaving 0 for no daisy chain, the value
  // resetVariables gives it. None of these flags is stored.
  static const FlagOption kDisplayFlags[] = {
      {"/dc0", &DaisyChain, 1, "Daisy chaining second interface, network clock\n"},
      {"/dc1", &DaisyChain, 2, "Daisy chaining second interface, master clock\n"},
      {"/ntscj", &NTSCJ, 1, "NTSC-Japan enabled\n"},
      {"/secam", &SECAM, 1, "SECAM enabled\n"},
  };
  for (const FlagOption& f : kDisplayFlags) {
    if (w.Is(f.name)) {
      *f.global = f.value;
      StdOutPrint("%s", f.message);
      return Outcome::kNext;
    }
  }
  if (w.Is("/dlc")) {
    EnableLatencyControl = 0;
    StdOutPrint("Latency control disabled.\n");
    return Outcome::kNext;
  }
  if (w.Is("/raw")) return RawOption(w);
  if (w.Is("/file")) {
    if (!w.HasValue()) return MissingValue("/file");
    CopyValue(sfile_name, w.Value(), "/file");
    // file_name points into the global text rather than at argv. A non-null pointer marks local
    // playback, which is why ServerOption cancels an earlier /file by setting it to null.
    file_name = sfile_name;
    StdOutPrint("Local file playback enabled\n");
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/org")) {
    UseOrgSize = 1;
    StdOutPrint("Original video size will be used  for QuickTime output.\n");
    // No value and no end of the pass: the argument goes on being tested.
  }
  if (w.Is("/qt")) {
    if (!w.HasValue()) return MissingValue("/qt");
    CopyValue(t_file_name, w.Value(), "/qt");
    EnableTranscoder = 1;
    StdOutPrint("Store to QuickTime enabled\n");
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/wi")) {
    Transcoder_WaitForIFRAME = 1;
    StdOutPrint("Transcoder, wait for i-frame enabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/mf")) {
    if (!w.HasValue()) return MissingValue("/mt");
    // With "/mf 300 /x" the limit becomes 300, w.i moves to "300", no later option has that name,
    // and the function ends with kNext; /x is then the next argument. A value spelled like a later
    // option would be carried out as that option too.
    Transcoder_Max_Frames = ParseNumber(w.Value());
    StdOutPrint("Max Farmes for transcoder is set to: %d\n", Transcoder_Max_Frames);
    // The value itself is tested against the options that follow.
    ++w.i;
  }
  if (w.Is("/sf")) {
    if (!w.HasValue()) return MissingValue("/sf");
    Transcoder_SkipFrames = ParseNumber(w.Value());
    StdOutPrint("Skip Frames for transcoder is set to: %d\n", Transcoder_SkipFrames);
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/ef")) {
    StdOutPrint("Skip Frames for transcoder is set to: %d\n", Transcoder_SkipFrames);
    return Outcome::kNext;
  }
  if (w.Is("/mip")) {
    if (!w.HasValue()) return MissingValue("/mip");
    // The copy comes first, so a value that does not fit ends the process before any transport
    // setting is changed or stored.
    CopyValue(MulticastIP, w.Value(), "/mip");
    NetworkTransport = 0;
    EnableMulticastIP = 1;
    SetProfInt("NetworkTransport", NetworkTransport);
    SetProfInt("EnableMulticastIP", EnableMulticastIP);
    SetProfStr("MulticastIP", MulticastIP);
    StdOutPrint("IP Transport enabled\n");
    StdOutPrint("Multicast IP enabled, IP %s\n", MulticastIP);
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/mip2")) {
    if (!w.HasValue()) return MissingValue("/mip2");
    CopyValue(SecondIP, w.Value(), "/mip2");
    // The transport is stored and announced only when it really changes from T1/E1 to IP; after
    // /ip or /mip this block is skipped.
    if (NetworkTransport != 0) {
      NetworkTransport = 0;
      SetProfInt("NetworkTransport", NetworkTransport);
      StdOutPrint("IP Transport enabled\n");
    }
    // One flag serves both addresses: /mip and /mip2 each set it, and each writes only its own
    // address text.
    EnableMulticastIP = 1;
    SetProfInt("EnableMulticastIP", EnableMulticastIP);
    SetProfStr("SecondIP", SecondIP);
    StdOutPrint("Multicast on Second IP enabled, IP %s\n", SecondIP);
    ++w.i;
    return Outcome::kNext;
  }
  if (w.Is("/nrip")) {
    // Only the flag goes off. The ReliableIP text and its stored key remain, and the transport is
    // not switched.
    EnableReliableIP = 0;
    SetProfInt("EnableReliableIP", EnableReliableIP);
    StdOutPrint("Reliable IP disabled\n");
    return Outcome::kNext;
  }
  if (w.Is("/rip")) {
    // Without its address /rip ends the walk like every option that needs
    // a value.
    if (!w.HasValue()) return MissingValue("/rip");
    CopyValue(ReliableIP, w.Value(), "/rip");
    NetworkTransport = 0;
    EnableReliableIP = 1;
    SetProfInt("NetworkTransport", NetworkTransport);
    SetProfInt("EnableReliableIP", EnableReliableIP);
    SetProfStr("ReliableIP", ReliableIP);
    StdOutPrint("IP Transport enabled\n");
    StdOutPrint("Reliable IP enabled, Encoder's - IP %s\n", ReliableIP);
    ++w.i;
    return Outcome::kNext;
  }
  // These rows replace the value read from the settings for this run without storing it, so the
  // next start reads the old one again.
  static const FlagOption kOutputFlags[] = {
      {"/if", &InvertFields, 1, "Invert Video Fields is ON (second filed first #1\n"},
      {"/if2", &InvertFields, 2, "Invert Video Fields is ON (second filed first #2\n"},
      {"/if0", &InvertFields, 0, "Invert Video Fields is OFF (second filed first\n"},
      {"/inPAL", &InputStandard, 1, "INPUT:: PAL \n"},
      {"/inNTSC", &InputStandard, 0, "INPUT:: NTSC \n"},
      {"/in2393", &InputStandard, 2, "INPUT:: 23.93 \n"},
      {"/in24", &InputStandard, 4, "INPUT:: 24 FPS \n"},
  };
  for (const FlagOption& f : kOutputFlags) {
    if (w.Is(f.name)) {
      *f.global = f.value;
      StdOutPrint("%s", f.message);
      return Outcome::kNext;
    }
  }
  if (w.Is("/1080") || w.Is("/720")) {
    const bool fix1080 = w.Is("/1080");
    // The two fixed HD outputs exclude each other, so each option clears the other's flag.
    // OutputAuto must go off as well, since a fixed output and the automatic choice are
    // alternatives.
    Fix1080i = fix1080 ? 1 : 0;
    Fix720p = fix1080 ? 0 : 1;
    OutputAuto = 0;
    StdOutPrint(fix1080 ? "OUTPUT:: HD-1080i \n" : "OUTPUT:: HD-720p \n");
    return Outcome::kNext;
  }
  static const struct {
    const char* name;
    const char* alias;
    int standard;
    const char* message;
  } kOutputStandards[] = {
      {"/outPAL", "/PAL", 1, "OUTPUT:: PAL \n"},
      {"/out2398", "/2398", 2, "OUTPUT:: 2398 \n"},
      {"/out24", "/24", 4, "OUTPUT:: 24 FPS \n"},
      {"/outNTSC", "/NTSC", 0, "OUTPUT:: NTSC \n"},
  };
  for (const auto& s : kOutputStandards) {
    if (w.Is(s.name) || w.Is(s.alias)) {
      // The alias and the long name share one row, so both give the same code; /PAL and /outPAL
      // each store 1. Choosing a standard also ends the automatic output.
      OutputStandard = s.standard;
      OutputAuto = 0;
      StdOutPrint("%s", s.message);
      return Outcome::kNext;
    }
  }
  if (w.Is("/auto")) {
    OutputAuto = 1;
    StdOutPrint("OUTPUT:: AUTOMATIC");
    return Outcome::kNext;
  }
  if (w.Is("/ford10")) {
    FirstField = 1;
    StdOutPrint("Input=PAL Output=NTSC \n");
    return Outcome::kNext;
  }
  if (w.Is("/NPDELTA")) {
    // Without its number /NPDELTA ends the walk like every option that needs
    // a value.
    if (!w.HasValue()) return MissingValue("/NPDELTA");
    // As with /mf, w.i then rests on the number, and that number is what the remaining tests see.
    NPDELTA = ParseNumber(w.Value());
    StdOutPrint("NTSC-PAL DELTA= %d\n", NPDELTA);
    ++w.i;
  }
  if (w.Is("/x")) {
    EnableDX = 1;
    StdOutPrint("DirectX enabled \n");
    return Outcome::kNext;
  }
  if (w.Is("/fullduplex")) {
    // Full duplex brings the second channel with it, the same pairing ReadDecoderSettings makes
    // for the stored flag.
    FullDuplex = 1;
    AjaUseCh2 = 1;
    StdOutPrint("FullDuplex enabled \n");
    return Outcome::kNext;
  }
  // ServerOption moves w.i over the address and the port: with /server at 1 it leaves 3, so the
  // argument at 4 comes next. Its sub-options are read there by a look-ahead and later pass
  // through this table too.
  if (w.Is("/server")) return ServerOption(w);
  // These three tests need no return: the names are compared whole, so at most one matches, and
  // the shared return follows.
  if (w.Is("/log")) LogLevel = 1;
  if (w.Is("/log2")) LogLevel = 2;
  if (w.Is("/log0")) LogLevel = 0;
  return Outcome::kNext;
}

}  // namespace zorl::receiver::command_line
