// CheckPrintStat's status line, rate line and panel lines, byte for byte,
// the decaying window of the counters, and makeStatistics' flow lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

// Text taken from the three places CheckPrintStat writes to: the console queue and the two front
// panel lines. Empty strings mean nothing was written since the last Take.
struct Report {
  std::string console, line1, line2;
};

// Resets the counters, stream format and output queues these tests depend on, so each expected
// line follows from the few values a test sets itself.
class Statistics : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Take enters both locks, so they must exist before its first call; a lock already created by
    // an earlier test is kept.
    for (CRITICAL_SECTION* lock : {&TXT_THREAD, &LCD_THREAD_TXT})
      if (!*lock) InitializeCriticalSection(lock);
    // Console and panel text queue up as for the console text thread; the
    // test takes them from the queue.
    EnableTxtOutThread = 1;
    // Discards text left in the queues before this test.
    Take();
    ResetCheckPrintStatForTest();
    W = 720;
    H = 480;
    ColorSpace = 0;
    AudioCodecStr = "NONE";
    LastIDReceived = 0;
    LastReceivedData = 0;
    MetaDataMissing = 1;
    wasSafeExit = 0;
    TempVPacketsInD = 0;
    TempVFramesInD = 0;
    SetGetSamplesInPlayModeForTest(nullptr);
    SetAudioOutputChannelsForTest(nullptr);
  }
  void TearDown() override {
    // Queueing is switched off before the last Take, so the queues are left empty for whatever
    // runs next.
    EnableTxtOutThread = 0;
    Take();
    SetGetSamplesInPlayModeForTest(nullptr);
    SetAudioOutputChannelsForTest(nullptr);
    TransportTest::TearDown();
  }
  // Copies and empties each queue under its own lock, so a second Take returns only newer text.
  // The locks are held one after the other, not nested.
  Report Take() {
    Report r;
    EnterCriticalSection(&TXT_THREAD);
    r.console = TXT_LINE;
    TXT_LINE[0] = '\0';
    LeaveCriticalSection(&TXT_THREAD);
    EnterCriticalSection(&LCD_THREAD_TXT);
    r.line1 = LCD_LINE1;
    r.line2 = LCD_LINE2;
    LCD_LINE1[0] = LCD_LINE2[0] = '\0';
    LeaveCriticalSection(&LCD_THREAD_TXT);
    return r;
  }
  // A first call, then the counters counted over ms milliseconds and a
  // packet received: the report of the second call.
  Report Measure(uint32_t ms) {
    // The first call starts the measuring window, so the second sees exactly ms milliseconds. Its
    // own output is thrown away.
    CheckPrintStat();
    Take();
    AdvanceTestClock(ms);
    // A changed id is what counts as a packet received; without it the second call would print
    // nothing.
    LastIDReceived = LastIDReceived + 1;
    CheckPrintStat();
    return Take();
  }
};

struct LineCase {
  const char* name;
  // Runs after SetUp and overrides its defaults. A plain function pointer, so the lambdas cannot
  // capture.
  void (*setup)();
  uint32_t ms;
  const char* status;
  const char* rate;  // empty: no rate line
  const char* panel1;
  const char* panel2;
  int buffering;
};
// Found by googletest through the argument's namespace; failures then show the case name instead
// of raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }


class StatusLines : public Statistics, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StatusLines, AreExact) {
  const LineCase& c = GetParam();
  c.setup();
  Report r = Measure(c.ms);
  // The status line always ends in a newline here, while rate carries its own, so an empty rate
  // still leaves one newline.
  EXPECT_EQ(r.console, std::string(c.status) + "\n" + c.rate);
  EXPECT_EQ(r.line1, c.panel1);
  EXPECT_EQ(r.line2, c.panel2);
  EXPECT_EQ(IsBufferingInfoOn.load(), c.buffering);
  // SetUp above does not clear this flag, and the rebuffering case sets it.
  NeedRebuffer = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Statistics, StatusLines,
    ::testing::Values(
        LineCase{"OneAndAQuarterMillionBytesInASecond",
                 [] {
                   W = 1920;
                   H = 1080;
                   ColorSpace = 1;
                   AudioCodecStr = "AAC";
                   // 1250000 * 8 / 1048576 = 9.54 Mbps, and 1250000 * 8 / 1024 = 9765.6, cut to
                   // 9765 Kbps. Panel lines are padded to 17 characters.
                   TempBytesIn = 1250000;
                   TempVBytesIn = 1000000;
                   TempABytesIn = 50000;
                   TempVPacketsIn = 1000;
                   TempVPacketsInD = 1000;
                   // V.PK/F divides the two counters ending in D: 1000 / 30 = 33.3. VID.PK is
                   // bytes per packet: 1000000 / 1000.
                   TempVFramesInD = 30;
                   ThreadedIndex = 123;
                   // 11240 bytes are 10.98K; the fraction is cut, not rounded, giving 10K.
                   BytesInPacketBuffer = 10 * 1024 + 1000;
                   SetGetSamplesInPlayModeForTest([] { return 4096; });
                   SetAudioOutputChannelsForTest([] { return 2; });
                 },
                 1000, "|9.54 Mbps|1920x1080-4:2:2|FEC=OFF%|AI= 8K S= 123 B=  10K [L=0 R=0] OV=15|0h: 0m: 1s|",
                 "9765 Kbps|VID 7812|AUD 390|FEC   0|OVR 15||AAC|V.PK/F=33.3|VID.PK=1000|FEC.PK=0\n",
                 "9.5M L=0,R=0     ", "1920x1080 BUF=10K", 0},
        LineCase{"RunTimeOf3725SecondsWithParity",
                 [] {
                   TempBytesIn = 3725u * 131072u;  // 1 Mbit/s over the run
                   // Over 3725 seconds this is about 0.26 Kbps, shown as 0, while FEC.PK still
                   // gives 125000 / 100 = 1250 bytes per packet.
                   TempFBytesIn = 125000;
                   TempFPacketsIn = 100;
                   FEC_SIZE = 4;
                   totalFrameLoss = 2;
                   totalFrameFECrestored = 7;
                 },
                 3725000, "|1.00 Mbps|720x480-4:2:0|FEC=ON%|AI= 0K S=   0 B=   0K [L=2 R=7] OV=99|1h: 2m: 5s|",
                 "1024 Kbps|VID    0|AUD  0|FEC   0|OVR 99|FEC|NONE|V.PK/F=0.0|VID.PK=0|FEC.PK=1250\n",
                 "1.0M L=2,R=7 FEC ", "720x480 BUF=0K   ", 0},
        LineCase{"WhileRebuffering",
                 [] {
                   TempBytesIn = 1250000;
                   // A pending rebuffer suppresses the rate line and replaces the first panel
                   // line, but the status line is still printed.
                   NeedRebuffer = 1;
                 },
                 1000, "|9.54 Mbps|720x480-4:2:0|FEC=OFF%|AI= 0K S=   0 B=   0K [L=0 R=0] OV=99|0h: 0m: 1s|", "",
                 "Buffering ...    ", "720x480 BUF=0K   ", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Statistics, NothingIsPrintedWithoutPackets) {
  TempBytesIn = 1250000;
  // 35 seconds of calls with an unchanged id: elapsed time and counted bytes alone do not trigger
  // a line.
  for (int i = 0; i < 50; ++i) {
    CheckPrintStat();
    AdvanceTestClock(700);
  }
  Report r = Take();
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.line1, "");
  EXPECT_EQ(r.line2, "");
  // A line, then a packet within 500 ms of it: nothing more.
  LastIDReceived = 9;
  CheckPrintStat();
  EXPECT_NE(Take().console, "");
  LastIDReceived = 10;
  AdvanceTestClock(500);
  CheckPrintStat();
  EXPECT_EQ(Take().console, "");
  // At 501 ms the same id 10 prints, so the limit is strictly more than 500 ms and the silent call
  // before it did not use up the packet.
  AdvanceTestClock(1);
  CheckPrintStat();
  EXPECT_NE(Take().console, "");
}

TEST_F(Statistics, CountersDecayByATenthAndTheWindowFollows) {
  TempBytesIn = 1000000;
  TempABytesIn = 100000;
  TempVBytesIn = 800000;
  TempFBytesIn = 50000;
  TempVPacketsIn = 1000;
  TempFPacketsIn = 100;
  TempVPacketsInD = 990;
  TempVFramesInD = 30;
  // The start moves by a tenth of the 600 ms as the counters lose a tenth: 900000 bytes over 540
  // ms is the same rate as 1000000 over 600 ms.
  Measure(600);  // window start moves to 60 ms after the first call
  EXPECT_EQ(TempBytesIn.load(), 900000u);
  EXPECT_EQ(TempABytesIn.load(), 90000u);
  EXPECT_EQ(TempVBytesIn.load(), 720000u);
  EXPECT_EQ(TempFBytesIn.load(), 45000u);
  EXPECT_EQ(TempVPacketsIn.load(), 900u);
  EXPECT_EQ(TempFPacketsIn.load(), 90u);
  EXPECT_EQ(TempVPacketsInD.load(), 891u);
  EXPECT_EQ(TempVFramesInD.load(), 27u);
  // The rate comes from the counter before its decay. The float cast matches the precision of the
  // stored value, which an exact comparison needs.
  EXPECT_DOUBLE_EQ(Current_bitrate.load(), double(float(1000000.0 * 8 / 0.6 / 1048576)));

  AdvanceTestClock(600);
  LastIDReceived = LastIDReceived + 1;
  CheckPrintStat();
  // The window is 1200 - 60 = 1140 ms, hence 1.14, whereas run_time still counts from the first
  // call and reads 1.2.
  EXPECT_DOUBLE_EQ(Current_bitrate.load(), double(float(900000.0 * 8 / 1.14 / 1048576)));
  EXPECT_EQ(TempBytesIn.load(), 810000u);
  EXPECT_DOUBLE_EQ(run_time.load(), 1.2);
}

TEST_F(Statistics, NoLinesOnceShutdownBegins) {
  TempBytesIn = 1250000;
  // Silences the text only; the bitrate is still computed, as the last check shows.
  wasSafeExit = 1;
  Report r = Measure(1000);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.line1, "");
  EXPECT_DOUBLE_EQ(Current_bitrate.load(), double(float(1250000.0 * 8 / 1048576)));
}

TEST_F(Statistics, MakeStatisticsLogsEveryFlowInUse) {
  ResetStatData();
  AUTOJITTER = 1;
  NETWORK_JITTER = 40;
  NETWORK_JITTER2 = 5;
  Tag_ABN = 1;
  uint32_t now = timeGetTime();
  IncomingStreamInfo& a = IncomingStreams[0];
  a.state = kFlowActive;
  a.address = htonl(0x0A000001);  // 10.0.0.1
  a.lastPacketTime = now - 100;
  // 256000 * 8 / 1024 = 2000 kilobits over 2 seconds gives bitrate=1000.
  a.byteCount = 256000;
  a.byteCountStart = now - 2000;
  a.delaySeconds = 1;
  a.delayMs = 250;
  std::strcpy(a.name, "eth0");
  std::strcpy(a.provider, "lte");
  IncomingStreamInfo& b = IncomingStreams[5];
  b.state = kFlowActive;
  b.address = htonl(0xC0A80102);  // 192.168.1.2
  // Last heard 5001 ms ago, so makeStatistics turns this flow silent and logs the delay as
  // -50000.00; flow a, 100 ms ago, stays active.
  b.lastPacketTime = now - 5001;
  b.byteCount = 1000;
  // Zero elapsed time must yield bitrate=0 rather than a division by zero.
  b.byteCountStart = now;  // its count started this millisecond
  makeStatistics();
  std::string log = LogText();
  EXPECT_NE(log.find("ABN--- STATS----AJ(1) J1= 40 J2=  5 --------- \n"), std::string::npos) << log;
  EXPECT_NE(log.find("-------------------------------if0 delay = 1.25; name=eth0; provider=lte; bitrate=1000 "
                     "ip=10.0.0.1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("-------------------------------if5 delay = -50000.00; name=; provider=; bitrate=0 "
                     "ip=192.168.1.2\n"),
            std::string::npos)
      << log;
  // Slot 1 was not put in use after the reset, so it gets no line.
  EXPECT_EQ(log.find("-------------------------------if1 "), std::string::npos);
  EXPECT_EQ(a.state, kFlowActive);
  EXPECT_EQ(b.state, kFlowSilent);
  EXPECT_EQ(a.currentDelayMs, 1250);
  EXPECT_EQ(a.largestDelayMs, 1250);
  // The delay drops from 1250 to 1 * 1000 + 0 = 1000 ms; the current value follows it down while
  // the largest keeps its peak.
  a.delayMs = 0;
  makeStatistics();
  EXPECT_EQ(a.currentDelayMs, 1000);
  EXPECT_EQ(a.largestDelayMs, 1250);
}

}  // namespace
}  // namespace zorl::transport_test
