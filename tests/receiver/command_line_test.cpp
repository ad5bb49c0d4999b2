// The command line and the stored settings, in process: every option's
// globals, stored keys and text; the early return; /server; /player with a
// usable input; /raw; the relay-server password's sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Receiver/config/command_line.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "tests/receiver/support/receiver_fixture.h"

namespace zorl::receiver {
namespace {

using platform::PreferenceMap;
using test::ReadWholeFile;
using test::WriteWholeFile;

// The input and the movie that let a run go on past the usage test.
const std::vector<std::string> kTranscode{"/file", "in.zorl", "/qt", "out.mov"};

// Keys that options store, seeded with values no option writes, so that a
// stored value shows even where it equals the key's default.
const PreferenceMap kSeed{
    {"NetworkTransport", "7"}, {"E1_transport", "7"},      {"TCP", "7"},
    {"EnableMulticastIP", "7"}, {"SecondIP", "seeded"},    {"TargetPort", "7"},
    {"AV_SyncAdjust", "7"},     {"AddVideoBuffer", "7"},   {"MulticastIP", "seeded"},
    {"EnableReliableIP", "7"},  {"ReliableIP", "seeded"},
};

// Globals that the reset and the settings do not set: scrambled before each
// run so that a check cannot pass on a value left from an earlier one.
void ScrambleGlobals() {
  // No option row expects -77, so a global that an option fails to set cannot match by accident.
  for (int* g : {&UseOrgSize, &Transcoder_WaitForIFRAME, &Transcoder_Max_Frames, &Transcoder_SkipFrames,
                 &FirstField, &NPDELTA, &EnableDX, &WasPlayer, &EnableVANC, &Enable10bitDither, &is10bitsVideo}) {
    *g = -77;
  }
  std::strcpy(StreamInfoStr, "scrambled");
  std::strcpy(sfile_name, "scrambled");
}

// Keys whose value differs between two settings files.
PreferenceMap Changed(const PreferenceMap& before, const PreferenceMap& after) {
  // Reports keys that are new or hold another value in `after`. A key that exists only in `before`
  // is not reported, so this does not detect removals.
  PreferenceMap changed;
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    // The test for a missing key must stay on the left: it keeps the end iterator from being
    // dereferenced.
    if (it == before.end() || it->second != value) changed[key] = value;
  }
  return changed;
}

// Runs Init inside the test process, so the globals can be read directly afterwards. They also
// survive from one Init to the next, which is why tests scramble them or call NewSettings between
// runs.
class CommandLine : public test::ReceiverFixture {};

// One row is one run: the arguments go in front of kTranscode, and afterwards the globals, the
// settings file and the output are checked against the other three fields.
struct OptionRow {
  // Must not be empty, since the first argument labels the row in failure messages. A row may hold
  // several options: {"/PAL", "/NTSC"} first moves the output standard to 1 so that the return to
  // 0 is visible.
  std::vector<std::string> args;
  // Called after Init, so it sees the values that the row's own run left.
  std::function<bool()> globals;  // true when the globals are as the option sets them
  // Compared as a whole with the keys that changed, so an empty map claims that the option stores
  // nothing.
  PreferenceMap stored;           // keys the option stores, with their values
  // Looked for anywhere in the output, since other settings print too. An empty text matches any
  // output, as the row of unknown arguments needs.
  std::string printed;            // text the option prints
};

// Each row is compared with a baseline run that has the same seed and no option. For /udp, TCP is
// seeded as 7 and stays 7 in the baseline; the option stores 0, so the change shows although 0 is
// also the default.
TEST_F(CommandLine, EveryOptionSetsItsGlobalsStoresItsKeysAndPrintsItsText) {
  // Skip frames 7 shows in /ef's text; the seeded transport 7 shows /mip2's
  // switch to IP.
  const OptionRow rows[] = {
      {{"/t1"}, [] { return NetworkTransport == 1 && E1_transport == 0; },
       {{"NetworkTransport", "1"}, {"E1_transport", "0"}}, "T1 Transport enabled\n"},
      {{"/tcp"}, [] { return isTCP == 1; }, {{"TCP", "1"}}, "TCP is enabled\n"},
      {{"/udp"}, [] { return isTCP == 0; }, {{"TCP", "0"}}, "UDP is enabled\n"},
      {{"/e1"}, [] { return NetworkTransport == 1 && E1_transport == 1; },
       {{"NetworkTransport", "1"}, {"E1_transport", "1"}}, "E1 Transport enabled\n"},
      {{"/ip"}, [] { return NetworkTransport == 0 && EnableMulticastIP == 0; },
       {{"NetworkTransport", "0"}, {"EnableMulticastIP", "0"}}, "IP Transport enabled\n"},
      {{"/vanc"}, [] { return EnableVANC == 1 && is10bitsVideo == 1; }, {}, "VANC is enabled\n"},
      {{"/10d"}, [] { return Enable10bitDither == 1 && is10bitsVideo == 1; }, {}, "Enable10bitDither is enabled\n"},
      {{"/ip2"}, [] { return NetworkTransport == 0 && EnableMulticastIP == 0; },
       {{"NetworkTransport", "0"}, {"EnableMulticastIP", "0"}}, "IP Transport on second IP is enabled\n"},
      {{"/nip2"}, [] { return SecondIP[0] == '\0'; }, {{"SecondIP", ""}}, "IP Transport on second IP is disabled\n"},
      {{"/p", "1234"}, [] { return TargetPort == 1234; }, {{"TargetPort", "1234"}}, "IP Port number is set to 1234\n"},
      {{"/timer"}, [] { return ShowTimer == 1; }, {}, "Show timer Enabled\n"},
      {{"/info", "studio 4"}, [] { return std::strcmp(StreamInfoStr, "studio 4") == 0; }, {},
       "Stream info is set to studio 4\n"},
      {{"/audiolevel"}, [] { return ShowAudioLevel == 1; }, {}, "Show audio level enabled\n"},
      {{"/async", "-3"}, [] { return AV_SyncAdjust == -3; }, {{"AV_SyncAdjust", "-3"}},
       "AV sync adjustment is set to -3 frames\n"},
      {{"/async", "4"}, [] { return AV_SyncAdjust == 4; }, {{"AV_SyncAdjust", "4"}},
       "AV sync adjustment is set to +4 frames\n"},
      {{"/addvb", "2"}, [] { return AddVideoBuffer == 2; }, {{"AddVideoBuffer", "2"}},
       "Additional frames for video buffer are set to 2\n"},
      {{"/dc0"}, [] { return DaisyChain == 1; }, {}, "Daisy chaining second interface, network clock\n"},
      {{"/dc1"}, [] { return DaisyChain == 2; }, {}, "Daisy chaining second interface, master clock\n"},
      {{"/ntscj"}, [] { return NTSCJ == 1; }, {}, "NTSC-Japan enabled\n"},
      {{"/secam"}, [] { return SECAM == 1; }, {}, "SECAM enabled\n"},
      {{"/dlc"}, [] { return EnableLatencyControl == 0; }, {}, "Latency control disabled.\n"},
      {{"/org"}, [] { return UseOrgSize == 1; }, {}, "Original video size will be used  for QuickTime output.\n"},
      {{"/wi"}, [] { return Transcoder_WaitForIFRAME == 1; }, {}, "Transcoder, wait for i-frame enabled\n"},
      {{"/mf", "100"}, [] { return Transcoder_Max_Frames == 100; }, {}, "Max Farmes for transcoder is set to: 100\n"},
      {{"/sf", "7", "/ef"}, [] { return Transcoder_SkipFrames == 7; }, {},
       "Skip Frames for transcoder is set to: 7\nSkip Frames for transcoder is set to: 7\n"},
      {{"/mip", "239.1.2.3"},
       [] { return NetworkTransport == 0 && EnableMulticastIP == 1 && std::strcmp(MulticastIP, "239.1.2.3") == 0; },
       {{"NetworkTransport", "0"}, {"EnableMulticastIP", "1"}, {"MulticastIP", "239.1.2.3"}},
       "IP Transport enabled\nMulticast IP enabled, IP 239.1.2.3\n"},
      {{"/mip2", "239.9.9.9"},
       [] { return NetworkTransport == 0 && EnableMulticastIP == 1 && std::strcmp(SecondIP, "239.9.9.9") == 0; },
       {{"NetworkTransport", "0"}, {"EnableMulticastIP", "1"}, {"SecondIP", "239.9.9.9"}},
       "IP Transport enabled\nMulticast on Second IP enabled, IP 239.9.9.9\n"},
      {{"/nrip"}, [] { return EnableReliableIP == 0; }, {{"EnableReliableIP", "0"}}, "Reliable IP disabled\n"},
      {{"/rip", "10.0.0.9"},
       [] { return NetworkTransport == 0 && EnableReliableIP == 1 && std::strcmp(ReliableIP, "10.0.0.9") == 0; },
       {{"NetworkTransport", "0"}, {"EnableReliableIP", "1"}, {"ReliableIP", "10.0.0.9"}},
       "IP Transport enabled\nReliable IP enabled, Encoder's - IP 10.0.0.9\n"},
      {{"/if"}, [] { return InvertFields == 1; }, {}, "Invert Video Fields is ON (second filed first #1\n"},
      {{"/if2"}, [] { return InvertFields == 2; }, {}, "Invert Video Fields is ON (second filed first #2\n"},
      {{"/if0"}, [] { return InvertFields == 0; }, {}, "Invert Video Fields is OFF (second filed first\n"},
      {{"/inPAL"}, [] { return InputStandard == 1; }, {}, "INPUT:: PAL \n"},
      {{"/in2393"}, [] { return InputStandard == 2; }, {}, "INPUT:: 23.93 \n"},
      {{"/in24"}, [] { return InputStandard == 4; }, {}, "INPUT:: 24 FPS \n"},
      {{"/inPAL", "/inNTSC"}, [] { return InputStandard == 0; }, {}, "INPUT:: NTSC \n"},
      {{"/1080"}, [] { return Fix1080i == 1 && Fix720p == 0 && OutputAuto == 0; }, {}, "OUTPUT:: HD-1080i \n"},
      {{"/720"}, [] { return Fix1080i == 0 && Fix720p == 1 && OutputAuto == 0; }, {}, "OUTPUT:: HD-720p \n"},
      {{"/outPAL"}, [] { return OutputStandard == 1 && OutputAuto == 0; }, {}, "OUTPUT:: PAL \n"},
      {{"/PAL"}, [] { return OutputStandard == 1 && OutputAuto == 0; }, {}, "OUTPUT:: PAL \n"},
      {{"/out2398"}, [] { return OutputStandard == 2 && OutputAuto == 0; }, {}, "OUTPUT:: 2398 \n"},
      {{"/2398"}, [] { return OutputStandard == 2 && OutputAuto == 0; }, {}, "OUTPUT:: 2398 \n"},
      {{"/out24"}, [] { return OutputStandard == 4 && OutputAuto == 0; }, {}, "OUTPUT:: 24 FPS \n"},
      {{"/24"}, [] { return OutputStandard == 4 && OutputAuto == 0; }, {}, "OUTPUT:: 24 FPS \n"},
      {{"/PAL", "/outNTSC"}, [] { return OutputStandard == 0 && OutputAuto == 0; }, {}, "OUTPUT:: NTSC \n"},
      {{"/PAL", "/NTSC"}, [] { return OutputStandard == 0 && OutputAuto == 0; }, {}, "OUTPUT:: NTSC \n"},
      {{"/1080", "/auto"}, [] { return OutputAuto == 1; }, {}, "OUTPUT:: AUTOMATIC"},
      {{"/ford10"}, [] { return FirstField == 1; }, {}, "Input=PAL Output=NTSC \n"},
      {{"/NPDELTA", "12"}, [] { return NPDELTA == 12; }, {}, "NTSC-PAL DELTA= 12\n"},
      {{"/x"}, [] { return EnableDX == 1; }, {}, "DirectX enabled \n"},
      {{"/fullduplex"}, [] { return FullDuplex == 1 && AjaUseCh2 == 1; }, {}, "FullDuplex enabled \n"},
      // Unknown arguments and case variants are ignored.
      {{"/FILE", "/Qt", "extra"}, [] { return true; }, {}, ""},
  };
  // The settings after a run with kTranscode alone. Init itself stores missing keys with their
  // defaults, and measuring against this map keeps those out of every row's difference.
  PreferenceMap baseline;
  {
    // Same order as in the loop below: new settings, then the seed, then the scrambling, and Init
    // last. Baseline and rows are comparable only while both are prepared alike.
    NewSettings();
    Seed(kSeed);
    ScrambleGlobals();
    Init(kTranscode);
    baseline = Stored();
  }
  for (const OptionRow& row : rows) {
    SCOPED_TRACE(row.args[0]);
    NewSettings();
    Seed(kSeed);
    ScrambleGlobals();
    std::vector<std::string> args = row.args;
    // The input and the movie follow the row's options, so each row also shows that reading goes
    // on correctly after the option and its value.
    args.insert(args.end(), kTranscode.begin(), kTranscode.end());
    const std::string printed = Init(args);
    EXPECT_TRUE(row.globals());
    // Equality works both ways: a key the option should have stored and a key it should have left
    // alone both fail the row.
    EXPECT_EQ(Changed(baseline, Stored()), row.stored);
    EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
    // The run goes on: input and movie named, transcoding on.
    EXPECT_EQ(file_name, sfile_name);
    EXPECT_STREQ(sfile_name, "in.zorl");
    EXPECT_STREQ(t_file_name, "out.mov");
    EXPECT_EQ(EnableTranscoder, 1);
  }
}

// An option's value is not skipped when the later entries of the option table are tested, so one
// argument can serve as a value and as an option. Which of the two happens depends on the order of
// that table, and this test holds the order in place.
TEST_F(CommandLine, MaxFramesValueIsTestedAgainstTheOptionsAfterIt) {
  Seed(kSeed);
  ScrambleGlobals();
  // "/sf" is /mf's value (read as 0) and then an option of its own.
  Init({"/mf", "/sf", "5", "/file", "in.zorl", "/qt", "out.mov"});
  // "/sf" has no leading digits and gives 0 as a number. The same argument then acts as /sf and
  // takes the 5 that follows.
  EXPECT_EQ(Transcoder_Max_Frames, 0);
  EXPECT_EQ(Transcoder_SkipFrames, 5);
  // "/t1" stands before /mf in the table: as /mf's value it is not an option.
  Init({"/mf", "/t1", "/file", "in.zorl", "/qt", "out.mov"});
  // The seeded 7 is still there; had /t1 been taken as an option, both the global and the stored
  // key would be 1.
  EXPECT_EQ(NetworkTransport, 7);
  EXPECT_EQ(Stored().at("NetworkTransport"), "7");
  // /NPDELTA's value goes on the same way.
  Init({"/NPDELTA", "/x", "/file", "in.zorl", "/qt", "out.mov"});
  // "/x" is read as the number 0 for /NPDELTA and then switches DirectX on as an option.
  EXPECT_EQ(NPDELTA, 0);
  EXPECT_EQ(EnableDX, 1);
}

TEST_F(CommandLine, SettingsAreReadWithTheirDefaultsAndStoredValuesOverridden) {
  // OutputAuto is stored as 0 because automatic output would clear Fix1080i. SdiAudChannels is
  // stored as 2 so that the 8 required by full duplex can be seen to replace it.
  Seed({{"OutputAuto", "0"}, {"Fix1080i", "1"}, {"FullDuplex", "1"}, {"SdiAudChannels", "2"},
        {"EnableVANC", "1"}, {"NETWORK_JITTER", "40"}, {"NETWORK_JITTER2", "60"}});
  const std::string printed = Init(kTranscode);
  EXPECT_EQ(Fix1080i, 1);
  EXPECT_EQ(AjaUseCh2, 1);       // full duplex takes the second channel
  EXPECT_EQ(SdiAudChannels, 8);  // and eight audio channels whatever is stored
  // No option asks for 10-bit video here; it follows from the stored EnableVANC.
  EXPECT_EQ(is10bitsVideo, 1);
  EXPECT_NE(printed.find("Network jitter (UDP reorder) is set to 40 packet\n"), std::string::npos);
  EXPECT_NE(printed.find("Network jitter2 (buffer-delay) is set to 60 packet\n"), std::string::npos);
  const PreferenceMap stored = Stored();
  // Missing keys are stored with their defaults.
  for (const auto& [key, value] : PreferenceMap{{"STREAM_TIMEOUT", "15000"}, {"MulticastIP", "224.1.1.1"},
                                                 {"TargetPort", "1770"}, {"InvertFields", "2"},
                                                 {"AudioSamplingRate", "48000"}, {"Wide", "0"},
                                                 {"TCP", "0"}, {"SecondIP", ""}, {"ResW", "720"}}) {
    // An assertion rather than an expectation, because at() in the next line throws on a missing
    // key.
    ASSERT_TRUE(stored.count(key)) << key;
    EXPECT_EQ(stored.at(key), value) << key;
  }
  EXPECT_EQ(STREAM_TIMEOUT, 15000);
  EXPECT_STREQ(MulticastIP, "224.1.1.1");
  // Only shows that the address has some default; the text itself is not fixed by this test.
  EXPECT_NE(ReliableIP[0], '\0');
}

// With automatic output on, the two fixed formats seeded as 1 must become 0 both in the settings
// file and in the globals. With it off, both keep their 1, even though they are set together.
TEST_F(CommandLine, AutomaticOutputStoresBothFixedOutputsAsZero) {
  for (const char* automatic : {"1", "0"}) {
    SCOPED_TRACE(automatic);
    // The first pass writes zeros back to the settings, so the second needs a fresh set before it
    // is seeded.
    NewSettings();
    Seed({{"OutputAuto", automatic}, {"Fix1080i", "1"}, {"Fix720p", "1"}});
    Init(kTranscode);
    const bool cleared = std::strcmp(automatic, "1") == 0;
    EXPECT_EQ(Stored().at("Fix1080i"), cleared ? "0" : "1");
    EXPECT_EQ(Stored().at("Fix720p"), cleared ? "0" : "1");
    EXPECT_EQ(Fix1080i, cleared ? 0 : 1);
    EXPECT_EQ(Fix720p, cleared ? 0 : 1);
  }
}

// Puts values that differ from the expected ones into a sample of numbers, texts and array
// elements, calls resetVariables directly, and expects the starting values back.
TEST_F(CommandLine, ResetPutsTheRunTimeConfigurationBack) {
  // The sampling rate comes back from the stored settings: 44100 is expected at the end, not the
  // default of 48000.
  Seed({{"AudioSamplingRate", "44100"}});
  NeedRebuffer = 0;
  fW = fH = 1;
  NETWORK_JITTER2 = 99;
  Server_Port = 9;
  // file_name is a pointer, and a value other than null is needed here for the later null check to
  // prove anything.
  file_name = sfile_name;
  for (char* text : {t_file_name, MulticastIP, Meta_Slug, Meta_GPS_Y, StreamInfoStr, Server_IP}) {
    std::strcpy(text, "left");
  }
  AudioLevelStatus[3] = 200;
  SliceH7 = 100;
  resetVariables();
  EXPECT_EQ(NeedRebuffer, 1);
  EXPECT_EQ(fW, 720);
  EXPECT_EQ(fH, 480);
  // The reset gives 5, unlike the 99 set above. A stored NETWORK_JITTER2 is applied when Init
  // reads the settings, as the settings test shows with 60.
  EXPECT_EQ(NETWORK_JITTER2, 5);
  EXPECT_EQ(Server_Port, 0);
  EXPECT_EQ(file_name, nullptr);
  for (const char* text : {t_file_name, MulticastIP, Meta_Slug, Meta_GPS_Y, StreamInfoStr, Server_IP}) {
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(AudioLevelStatus[3], 0);
  EXPECT_EQ(SliceH7, 0);
  EXPECT_EQ(AudioSamplingRate, 44100);
}

// Options that take a value, and the name their missing-value message gives.
struct ValueOption {
  // Given as the last argument, so that its value is missing.
  const char* option;
  // The name as the program prints it. It differs from the option in two rows: /raw reports
  // "/file" and /mf reports "/mt".
  const char* named;
};

// A value option at the end of the line makes Init return at once. The steps that follow the
// reading, which are the usage test and the opening of the log, are not reached, while whatever
// was read before stays set.
TEST_F(CommandLine, ValueOptionAsLastArgumentReturnsEarly) {
  const ValueOption options[] = {{"/p", "/p"},       {"/info", "/info"}, {"/async", "/async"},
                                 {"/addvb", "/addvb"}, {"/file", "/file"}, {"/raw", "/file"},
                                 {"/qt", "/qt"},     {"/mf", "/mt"},     {"/sf", "/sf"},
                                 {"/mip", "/mip"},   {"/mip2", "/mip2"}, {"/rip", "/rip"},
                                 {"/NPDELTA", "/NPDELTA"}};
  for (const ValueOption& v : options) {
    SCOPED_TRACE(v.option);
    NewSettings();
    Seed({{"LOG", "2"}});
    ScrambleGlobals();
    // There is no /file here, so a run that went on would reach the usage text and end the test
    // process. The options before the last one supply the state that must survive the early
    // return.
    const std::string printed = Init({"/timer", "/qt", "out.mov", "/log2", v.option});
    EXPECT_NE(printed.find(std::string("Invalid command line, argument is required for ") + v.named + "\n"),
              std::string::npos)
        << printed;
    // Earlier options stay in force; no usage, no log file.
    EXPECT_EQ(ShowTimer, 1);
    EXPECT_EQ(EnableTranscoder, 1);
    EXPECT_STREQ(t_file_name, "out.mov");
    EXPECT_EQ(LogLevel.load(), 2);
    EXPECT_EQ(printed.find("Invalid usage"), std::string::npos);
    // A null pointer and a missing file together show that the log was not opened at all, although
    // level 2 was asked for both on the line and in the settings.
    EXPECT_EQ(LogFile, nullptr);
    EXPECT_FALSE(std::filesystem::exists(InFolder("transport_log.txt")));
  }
  // /server needs two values, so it is tried with none and with one. Its message differs from that
  // of the options with a single value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/file", "in.zorl", "/server"}, {"/file", "in.zorl", "/server", "10.0.0.1"}}) {
    const std::string printed = Init(args);
    EXPECT_NE(printed.find("Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT \n"),
              std::string::npos);
    // Compares the two pointers, not their texts: file_name is null until an input is chosen and
    // points at sfile_name afterwards. /server clears it only once both of its values are present.
    EXPECT_EQ(file_name, sfile_name);  // /server did not get as far as cancelling it
    EXPECT_EQ(printed.find("Invalid usage"), std::string::npos);
  }
}

// The level from the command line holds while the arguments are read; the stored "LOG" takes its
// place when Init goes on to open the log. With /log2 on the line and 1 stored, the level ends as
// 1.
TEST_F(CommandLine, LogOptionsLastOnlyUntilTheLogOpens) {
  Seed({{"LOG", "1"}});
  std::vector<std::string> args{"/log2"};
  args.insert(args.end(), kTranscode.begin(), kTranscode.end());
  Init(args);
  EXPECT_EQ(LogLevel.load(), 1);
  // Must stop the test on failure, because the file is closed through this pointer further down.
  ASSERT_NE(LogFile, nullptr);
  const std::string log = ReadWholeFile(InFolder("transport_log.txt"));
  for (const char* line : {" >>>>>>>>>>>>>>>>>STARTING UP >>>>>>>>>>>>>>>>>>>>>>>>>>\n",
                           " Quorvalen Transport Decoder\n", ", ZOR-L3 AP, v 3.165.03 \n",
                           " VBR buffer size =1 Kbytes\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_STREQ(PC_IP, "N/A");
  // With "LOG" 0 the stored level wins over /log2 too, and no file opens.
  std::fclose(LogFile);
  // Cleared by hand after the close, so that the null check after the next run speaks about that
  // run and nothing uses the closed file.
  LogFile = nullptr;
  NewSettings();
  Seed({{"LOG", "0"}});
  Init(args);
  EXPECT_EQ(LogLevel.load(), 0);
  EXPECT_EQ(LogFile, nullptr);
  // /log and /log0 on the early return.
  Init({"/log", "/p"});
  // /p without a value returns before the stored level is applied, which lets the level set by
  // /log be seen.
  EXPECT_EQ(LogLevel.load(), 1);
  Init({"/log2", "/log0", "/p"});
  // Of several log options the last one wins: 2 is set first and then replaced by 0.
  EXPECT_EQ(LogLevel.load(), 0);
}

// Arguments after the two server values may be sub-options or ordinary options in one line.
// /s_login is taken by the server, and the /file and /qt behind it are still read as usual.
TEST_F(CommandLine, ServerTakesItsSubOptionsAndCancelsAnEarlierInput) {
  const std::string printed = Init({"/file", "early.zorl", "/server", "10.1.2.3", "5000", "/s_login", "abc",
                                    "/file", "in.zorl", "/qt", "out.mov"});
  EXPECT_STREQ(Server_IP, "10.1.2.3");
  EXPECT_EQ(Server_Port, 5000);
  EXPECT_STREQ(Server_Login, "abc");
  EXPECT_EQ(file_name, sfile_name);
  EXPECT_STREQ(sfile_name, "in.zorl");
  EXPECT_EQ(EnableMulticastIP, 0);
  EXPECT_NE(printed.find("Server IP port is set to 5000\n"), std::string::npos);

  // The second member points at the global text itself, so the table can be checked again after
  // each Init and shows what that run left there.
  const std::pair<const char*, const char*> subOptions[] = {
      {"/rep", Server_Reporter},          {"/net1", Server_Network1},     {"/net2", Server_Network2},
      {"/net3", Server_Network3},         {"/s_login", Server_Login},     {"/s_pass", Server_Password},
      {"/s_proto", Server_proto},         {"/s_ack_to", Server_ACK_TO},   {"/s_snd_to", Server_SND_TO},
      {"/s_cwnd", Server_MPUDP_CWND},     {"/s_cwnd_min", Server_MPUDP_CWND_MIN},
      {"/s_cwnd_max", Server_MPUDP_CWND_MAX}, {"/s_cwnd_psize", Server_MPUDP_packetsize},
  };
  std::vector<std::string> args{"/server", "10.0.0.1", "6000"};
  for (const auto& [option, text] : subOptions) {
    args.push_back(option);
    // Each option gets a value of its own, such as "v/rep", so two texts mixed up would be
    // noticed. The leading "v" keeps the value from being read as an option.
    args.push_back(std::string("v") + option);
  }
  args.insert(args.end(), kTranscode.begin(), kTranscode.end());
  Init(args);
  for (const auto& [option, text] : subOptions) EXPECT_EQ(std::string(text), std::string("v") + option);
  // A second run without sub-options empties every text again; a sub-option
  // without a following value copies nothing.
  Init({"/server", "10.0.0.1", "6000", "/file", "in.zorl", "/qt", "out.mov", "/rep"});
  // Server_Password is in this table too, so it ends empty only while neither the environment nor
  // the settings offer a password.
  for (const auto& [option, text] : subOptions) EXPECT_STREQ(text, "") << option;
}

// All three sources are filled at first and then taken away in order of rank, so each result shows
// which source wins among those that remain.
TEST_F(CommandLine, PasswordComesFromTheCommandLineThenTheEnvironmentThenTheSetting) {
  const std::vector<std::string> withPass{"/server", "10.0.0.1", "6000", "/s_pass", "from-line",
                                          "/file", "in.zorl", "/qt", "out.mov"};
  const std::vector<std::string> withoutPass{"/server", "10.0.0.1", "6000", "/file", "in.zorl", "/qt", "out.mov"};
  Seed({{"ServerPassword", "from-setting"}});
  // The last argument of 1 makes setenv replace a value that the environment may already have.
  setenv("ZORL_SERVER_PASSWORD", "from-environment", 1);
  Init(withPass);
  EXPECT_STREQ(Server_Password, "from-line");
  Init(withoutPass);
  EXPECT_STREQ(Server_Password, "from-environment");
  // Needed for the third source to be reached, and it also keeps the variable from affecting tests
  // that run later in this process.
  unsetenv("ZORL_SERVER_PASSWORD");
  Init(withoutPass);
  EXPECT_STREQ(Server_Password, "from-setting");
  // Without a relay server the setting is not even read.
  NewSettings();
  Init(kTranscode);
  // Reading a missing key stores it with its default, as the settings test shows, so a key that is
  // absent afterwards has not been read.
  EXPECT_EQ(Stored().count("ServerPassword"), 0u);
}

// Only the first line counts, and its line end is removed whether it is CRLF, LF or absent. A
// carriage return left on the name would make the file impossible to find.
TEST_F(CommandLine, PlayerReadsTheFirstLineOfItsListFile) {
  // The input has to exist: /player ends the process when the file named in the list is not there.
  WriteWholeFile(InFolder("in.zorl"), "ZORL");
  const std::pair<const char*, const char*> lists[] = {
      {"in.zorl\r\nother.zorl\r\n", "CRLF"}, {"in.zorl\nother.zorl\n", "LF"}, {"in.zorl", "no line end"}};
  for (const auto& [list, label] : lists) {
    SCOPED_TRACE(label);
    WriteWholeFile(InFolder("playname.txt"), list);
    // Removed before each pass so that the marker found afterwards was written by that pass.
    std::filesystem::remove(InFolder("2000.txt"));
    // Both sfile_name and WasPlayer hold the expected values after the first pass; scrambling
    // makes the later passes set them anew.
    ScrambleGlobals();
    const std::string printed = Init({"/player", "/qt", "out.mov"});
    EXPECT_STREQ(sfile_name, "in.zorl");
    EXPECT_EQ(file_name, sfile_name);
    EXPECT_EQ(WasPlayer, 1);
    EXPECT_EQ(ReadWholeFile(InFolder("2000.txt")), "DECODER ");
    EXPECT_NE(printed.find("File name to play: in.zorl\nLocal file playback enabled\n"), std::string::npos)
        << printed;
  }
}

// The header is five 32-bit words, lowest byte first. Width 80 07 is 0x0780 = 1920, height 38 04
// is 0x0438 = 1080, and the rate B5 0B is 0x0BB5 = 2997, printed in hundredths as 29.97.
TEST_F(CommandLine, RawPrintsTheHeaderOfItsFile) {
  // Header word 5, 3 frames, 1920 x 1080, 29.97 frames per second, then data.
  const unsigned char header[] = {0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00,
                                  0x38, 0x04, 0x00, 0x00, 0xB5, 0x0B, 0x00, 0x00, 0xEE, 0xEE};
  // The length is passed explicitly because the header contains zero bytes, at which a plain C
  // string would end.
  WriteWholeFile(InFolder("pictures.raw"), std::string(reinterpret_cast<const char*>(header), sizeof header));
  std::string printed = Init({"/raw", "pictures.raw", "/file", "in.zorl", "/qt", "out.mov"});
  EXPECT_NE(printed.find("RAW file playback enabled\nheader 0x       5 #3 frames 1920x1080@29.97fps color=1\n"),
            std::string::npos)
      << printed;
  ASSERT_NE(raw_file, nullptr);
  // Five words of four bytes have been read, which leaves the file at the first EE, where the data
  // begins.
  EXPECT_EQ(std::ftell(raw_file), 20);
  // A file that does not open is ignored; its name is still taken as the value.
  std::fclose(raw_file);
  raw_file = nullptr;
  printed = Init({"/raw", "missing.raw", "/file", "in.zorl", "/qt", "out.mov"});
  // The pointer was cleared before this run, so null means that /raw stored nothing for the
  // missing file.
  EXPECT_EQ(raw_file, nullptr);
  EXPECT_EQ(printed.find("RAW file"), std::string::npos);
  EXPECT_EQ(file_name, sfile_name);
  // A short file shows zeros for the words it lacks.
  WriteWholeFile(InFolder("short.raw"), std::string("\x09\x00\x00\x00\x01\x00", 6));
  printed = Init({"/raw", "short.raw", "/file", "in.zorl", "/qt", "out.mov"});
  // The six bytes hold one whole word, 9, and half of the next. The half word 01 00 is not used,
  // so the frame count shows 0 and not 1.
  EXPECT_NE(printed.find("header 0x       9 #0 frames 0x0@0.00fps color=1\n"), std::string::npos) << printed;
}

// LE_fread takes a count and then an element size. It fills the buffer from the last element to
// the first, keeps the byte order inside each element as it is in the file, and returns how many
// whole elements it read.
TEST(LittleEndianRead, ElementsLandInReverseOrderAndShortReadsAreCounted) {
  test::TempFolder folder;
  const std::string path = folder.path() + "/words";
  WriteWholeFile(path, std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  uint8_t three[6];
  // 0xAA does not occur in the file, so bytes that were not written can be told from bytes that
  // were.
  std::memset(three, 0xAA, sizeof three);
  EXPECT_EQ(LE_fread(three, 3, 2, file), 3u);
  // The pairs are read as 1 2, 3 4 and 5 6 and placed from the back, which gives 5 6 3 4 1 2. The
  // seventh byte stays in the file for the short read below.
  EXPECT_EQ(std::vector<uint8_t>(three, three + 6), (std::vector<uint8_t>{5, 6, 3, 4, 1, 2}));
  // One byte left: the element is not read and its slot is left alone.
  std::memset(three, 0xAA, sizeof three);
  EXPECT_EQ(LE_fread(three, 3, 2, file), 0u);
  EXPECT_EQ(std::vector<uint8_t>(three, three + 6), std::vector<uint8_t>(6, 0xAA));
  // Besides going back to the start, rewind clears the end-of-file state that the short read left.
  std::rewind(file);
  uint32_t word = 0;
  EXPECT_EQ(LE_fread(&word, 1, 4, file), 1u);
  // With a single element the reversal has no effect: the first file byte, 01, becomes the lowest
  // byte of the word.
  EXPECT_EQ(word, 0x04030201u);
  std::rewind(file);
  uint8_t two[4];
  std::memset(two, 0xAA, sizeof two);
  std::fseek(file, 3, SEEK_SET);
  // From offset 3 the pairs are 4 5 and 6 7, so the later pair comes first in the buffer. This
  // also shows that reading starts at the current position, not at the beginning of the file.
  EXPECT_EQ(LE_fread(two, 2, 2, file), 2u);
  EXPECT_EQ(std::vector<uint8_t>(two, two + 4), (std::vector<uint8_t>{6, 7, 4, 5}));
  std::fclose(file);
}

}  // namespace
}  // namespace zorl::receiver
