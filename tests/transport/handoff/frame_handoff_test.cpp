// The frame hand-off on the test clock: prebuffering after a start, the
// depth of the first rebuffer after metadata and of later ones, the frames
// left at the end of a recording, the empty-ring waits, the video time-out,
// damaged ring entries, and the resets of IsInRebuffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/streams/interface_accounting.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/transport_clock.h"
#include "Transport/wire/payload_types.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata_values.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/handoff_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

uint8_t Tag(const FrameType& f) { return f.slices[0][4]; }

// Right after a start: no metadata, the ring must hold FramesToPrebuffer
// frames, the buffer more than J packets and more than BYTES_PREBUFFER
// bytes ahead of them (or the encoder's delay in time ahead of them).
struct PrebufferCase {
  const char* name;
  int frames;
  int packets;
  uint32_t bytesTarget;
  float encoderDelay;
  uint32_t tsStep;
  bool handed;
};
void PrintTo(const PrebufferCase& c, std::ostream* os) { *os << c.name; }


class Prebuffer : public HandoffTest, public ::testing::WithParamInterface<PrebufferCase> {};

TEST_P(Prebuffer, HoldsFramesUntilTheRingAndTheBufferAreDeepEnough) {
  const PrebufferCase& c = GetParam();
  NETWORK_JITTER = 5;  // J = 6 without parity
  FramesToPrebuffer = 3;
  NeedRebuffer = 1;
  FirstRebufferAfterCRC = 1;
  BYTES_PREBUFFER = c.bytesTarget;
  EncoderDelay = c.encoderDelay;
  for (int i = 0; i < c.frames; ++i) AddFrame(uint8_t(0x10 + i), 40 * i);
  AddPackets(c.packets, 100, c.tsStep);

  int r = Read();
  if (c.handed) {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(NeedRebuffer.load(), 0);
    EXPECT_EQ(out->videoBytes, 104);
    EXPECT_EQ(Tag(*out), 0x10);
    EXPECT_EQ(stackFramesAvailable.load(), c.frames - 1);
    EXPECT_TRUE(LogHas("Rebuffer done."));
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(NeedRebuffer.load(), 1);
    EXPECT_EQ(out->videoBytes, 0);
    EXPECT_EQ(out->audioBytes, 0);
    EXPECT_EQ(stackFramesAvailable.load(), c.frames);
    EXPECT_NE(prebuffer_start.load(), 0u);
  }
  EXPECT_EQ(WasInRebuffer.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    HandOff, Prebuffer,
    ::testing::Values(PrebufferCase{"TwoFramesOfThree", 2, 20, 99, 0.0f, 1, false},
                      PrebufferCase{"PacketsEqualToTheReserve", 3, 6, 0, 0.0f, 1, false},
                      PrebufferCase{"BytesAheadEqualToTheTarget", 3, 7, 100, 0.0f, 1, false},
                      PrebufferCase{"BytesAheadAboveTheTarget", 3, 7, 99, 0.0f, 1, true},
                      PrebufferCase{"EncoderDelayNotYetInTheBuffer", 3, 20, 1000000, 0.2f, 20, false},
                      PrebufferCase{"EncoderDelayInTheBuffer", 3, 20, 1000000, 0.2f, 40, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffTest, RebufferLinesAreExactAndTheRequestIsPrintedOnce) {
  NETWORK_JITTER = 5;
  FramesToPrebuffer = 1;
  NeedRebuffer = 1;
  BYTES_PREBUFFER = 150;
  AddFrame(0x21, 0);
  AddPackets(7, 100, 10);  // 100 bytes ahead of the 6 reserved
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Read(), 0);
  std::string log = LogText();
  const std::string request =
      ">>>REBUFFER REQUEST [FIREST=0], PACKETS AVAILABLE=[7] (need=6 J1=[5] J2=5), bytes in buffer=100(700/150/150) "
      "FEC_SIZE=0\n";
  const std::string before =
      ">>>BEFORE REBUFFER: SEC_IN_BUF=-50 LATENCY=10 ms, Latency(+jitter)=60 ms stackFramesAvailable=1 "
      "REQ_EncoderDelay=0.00\n";
  size_t at = log.find(request);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(request, at + 1), std::string::npos) << "printed on the first step only";
  EXPECT_NE(log.find(before), std::string::npos) << log;

  BYTES_PREBUFFER = 99;
  EXPECT_EQ(Read(), 1);
  log = LogText();
  EXPECT_NE(log.find("REBUFFER DONE (FIRST=0)  , PACKETS [available=7/][REQ=6] , bytes in buffer=100(700/99/99) "
                     "FEC_SIZE=0\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("AFTER REBUFFER: SEC_IN_BUF=-50 LATENCY=10 ms, Latency(+jitter)=60 ms stackFramesAvailable=1 "
                     "REQ_EncoderDelay=0.00\n"),
            std::string::npos);
  EXPECT_EQ(prebuffer_start.load(), 0u);
}

// With NETWORK_JITTER 2000 and NETWORK_JITTER2 5, the first rebuffer after
// metadata waits for more than 2006 packets; the next ones for J (2001):
// they complete by the metadata rule at 2000 packets, and the frame leaves
// once the reserve of 2001 is in the buffer.
TEST_F(HandoffTest, FirstRebufferAfterMetadataWaitsForTheSecondJitter) {
  NETWORK_JITTER = 2000;
  NETWORK_JITTER2 = 5;
  meta_data_CRC = 0x1234;
  FirstRebufferAfterCRC = 1;
  NeedRebuffer = 1;
  FramesToPrebuffer = 2;
  for (int i = 0; i < 4; ++i) AddFrame(uint8_t(0x30 + i), 40 * i);
  AddPackets(2006, 16);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(NeedRebuffer.load(), 1);
  EXPECT_TRUE(LogHas("PACKETS AVAILABLE=[2006] (need=2006 J1=[2000] J2=5)"));
  EXPECT_TRUE(LogHas("[FIREST=1]"));
  AddPackets(1, 16);
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Tag(*out), 0x30);
  EXPECT_EQ(NeedRebuffer.load(), 0);
  EXPECT_EQ(FirstRebufferAfterCRC.load(), 0);
  EXPECT_TRUE(LogHas("REBUFFER DONE (FIRST=1)  , PACKETS [available=2007/][REQ=2006]"));

  // The next rebuffer: the buffer emptied to 1999 packets.
  EnterCriticalSection(&R_THREAD);
  while (ThreadedIndex > 1999) FlushPacket(0);
  LeaveCriticalSection(&R_THREAD);
  NeedRebuffer = 1;
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(NeedRebuffer.load(), 1);
  AddPackets(1, 16);  // 2000: done by the metadata rule, below the reserve
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(NeedRebuffer.load(), 0);
  EXPECT_EQ(out->videoBytes, 0);
  EXPECT_TRUE(LogHas("REBUFFER DONE (FIRST=0)  , PACKETS [available=2000/][REQ=2001]"));
  AddPackets(1, 16);  // 2001
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Tag(*out), 0x31);
}

TEST_F(HandoffTest, RequiredDepthIsCappedAt31400) {
  NETWORK_JITTER = 31395;  // J = 31396; with NETWORK_JITTER2 10: 31406, capped
  NETWORK_JITTER2 = 10;
  meta_data_CRC = 1;
  FirstRebufferAfterCRC = 1;
  NeedRebuffer = 1;
  AddFrame(0x41, 0);
  AddPackets(31400, 16);
  EXPECT_EQ(Read(), 0);
  AddPackets(1, 16);
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Tag(*out), 0x41);
  EXPECT_TRUE(LogHas("PACKETS [available=31401/][REQ=31400]"));
}

// After the end of a recording every frame in the ring goes out, whatever
// J is and however few packets remain: nothing is lost at the tail.
TEST_F(HandoffTest, FramesLeaveAfterTheEndOfARecordingDownToTheLast) {
  for (int packets : {0, 3}) {
    SCOPED_TRACE(packets);
    ResetTransport();
    stackFramesAvailable = 0;
    stackReadIndex = stackWriteIndex.load();
    NETWORK_JITTER = 2000;
    EndOfVideoFile = 1;
    for (int i = 0; i < 5; ++i) AddFrame(uint8_t(0x50 + i), 40 * i);
    AddPackets(packets);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(Read(), 1);
      EXPECT_EQ(Tag(*out), 0x50 + i);
      EXPECT_EQ(out->videoTimeStamp, uint32_t(40 * i));
    }
    EXPECT_EQ(stackFramesAvailable.load(), 0);
    EXPECT_EQ(Read(), 1);
    EXPECT_EQ(out->videoBytes, 0);
    EXPECT_EQ(out->audioBytes, 0);
  }
}

TEST_F(HandoffTest, SteadyStateKeepsTheReserveInTheBuffer) {
  NETWORK_JITTER = 5;
  AddFrame(0x61, 0);
  AddFrame(0x62, 40);
  AddPackets(6);
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Tag(*out), 0x61);
  // Below the reserve: the call waits for packets; one arrives at the
  // third tick.
  EnterCriticalSection(&R_THREAD);
  FlushPacket(0);
  LeaveCriticalSection(&R_THREAD);
  int ticks = 0;
  onTick = [&] {
    if (++ticks == 3) AddPackets(1);
  };
  uint32_t spent = 0;
  EXPECT_EQ(Read(&spent), 1);
  onTick = nullptr;
  EXPECT_EQ(Tag(*out), 0x62);
  EXPECT_GE(spent, 3u);
}

// The stream stopped with frames in the ring and the buffer below the
// reserve: the wait ends when the decoder is told to stop, nothing handed
// out and the frame left in the ring. (Were it to go on waiting, the
// packets filed after 200 ticks would hand the frame out instead.)
TEST_F(HandoffTest, AStopOfTheDecoderEndsTheWaitForTheReserve) {
  NETWORK_JITTER = 5;
  AddFrame(0x63, 0);
  AddPackets(5);
  static std::atomic<bool> stopRequested;
  stopRequested = false;
  SetDecoderStopRequestedHook([] { return stopRequested.load(); });
  int ticks = 0;
  onTick = [&] {
    ++ticks;
    if (ticks == 20) stopRequested = true;
    if (ticks == 200) AddPackets(1);
  };
  uint32_t spent = 0;
  int r = Read(&spent);
  onTick = nullptr;
  SetDecoderStopRequestedHook(nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out->videoBytes, 0);
  EXPECT_EQ(stackFramesAvailable.load(), 1);
  EXPECT_GE(spent, 20u);
  EXPECT_LE(spent, 22u);
}

TEST_F(HandoffTest, AnEmptyRingReturnsWithin30Milliseconds) {
  NETWORK_JITTER = 5;
  AddPackets(10);  // more than NETWORK_JITTER: no video timeout mark
  uint32_t spent = 0;
  EXPECT_EQ(Read(&spent), 1);
  EXPECT_GT(spent, 30u);
  EXPECT_LE(spent, 34u);
  EXPECT_EQ(out->videoBytes, 0);

  // A frame arriving during the wait is handed out at once.
  int ticks = 0;
  onTick = [&] {
    if (++ticks == 5) AddFrame(0x71, 0);
  };
  EXPECT_EQ(Read(&spent), 1);
  onTick = nullptr;
  EXPECT_EQ(Tag(*out), 0x71);
  EXPECT_LE(spent, 6u);
}

TEST_F(HandoffTest, ADrainedBufferReturnsAfterItsFirstWaitThenTimesOutAfterASecond) {
  NETWORK_JITTER = 5;
  AddPackets(6);
  // The buffer drains during the first wait: one tick, then the mark.
  onTick = [&] {
    EnterCriticalSection(&R_THREAD);
    while (ThreadedIndex > 0) FlushPacket(0);
    LeaveCriticalSection(&R_THREAD);
  };
  uint32_t spent = 0;
  uint32_t start = timeGetTime();
  EXPECT_EQ(Read(&spent), 1);
  onTick = nullptr;
  EXPECT_LE(spent, 2u);
  EXPECT_EQ(NeedRebuffer.load(), 0);

  // The ring stays empty and the buffer drained: once the mark is older
  // than a second, a rebuffer is requested.
  int calls = 0;
  while (NeedRebuffer == 0 && calls < 100000) {
    ++calls;
    uint32_t before = timeGetTime();
    EXPECT_EQ(Read(&spent), 1);
    if (NeedRebuffer == 0) AdvanceTestClock(10);  // the decoder's own pace
    ASSERT_LE(timeGetTime() - before, 40u);
  }
  ASSERT_EQ(NeedRebuffer.load(), 1);
  uint32_t waited = timeGetTime() - start;
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 1020u);
  std::smatch m;
  std::string log = LogText();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Video stream timeout (\\d+) miliseconds\n"))) << log;
  int age = std::stoi(m[1]);
  EXPECT_GT(age, 1000);
  EXPECT_LE(age, 1020);
}

TEST_F(HandoffTest, ARebufferCompletedWithAnEmptyRingReturnsOneWithNothing) {
  NETWORK_JITTER = 5;
  meta_data_CRC = 7;
  FirstRebufferAfterCRC = 0;
  NeedRebuffer = 1;
  MAX_SEC_PREBUFFER = 0.01f;  // 10 ms
  AddPackets(5);
  uint32_t spent = 0;
  EXPECT_EQ(Read(&spent), 1);
  EXPECT_EQ(NeedRebuffer.load(), 0);
  EXPECT_EQ(out->videoBytes, 0);
  EXPECT_EQ(out->audioBytes, 0);
  EXPECT_GE(spent, 10u);
  EXPECT_TRUE(LogHas("Rebuffer done."));
}

TEST_F(HandoffTest, AnEmptyRingDuringARebufferGivesUpAfter30Milliseconds) {
  NETWORK_JITTER = 5;
  NeedRebuffer = 1;
  AddPackets(3);
  uint32_t spent = 0;
  EXPECT_EQ(Read(&spent), 1);
  EXPECT_GT(spent, 30u);
  EXPECT_LE(spent, 34u);
  EXPECT_EQ(NeedRebuffer.load(), 1);
}

// Entries whose counts or slice lengths lie beyond their areas are dropped
// with "Frame memory overflow!"; the next entry is handed out in the same
// call.
struct DamageCase {
  const char* name;
  int slices;
  void (*damage)(FrameType& e);
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }


class DamagedEntry : public HandoffTest, public ::testing::WithParamInterface<DamageCase> {};

void SetSliceLength(FrameType& e, int s, uint32_t n) {
  e.slices[s][0] = uint8_t(n);
  e.slices[s][1] = uint8_t(n >> 8);
  e.slices[s][2] = uint8_t(n >> 16);
  e.slices[s][3] = uint8_t(n >> 24);
}

TEST_P(DamagedEntry, IsDroppedAndTheNextOneHandedOut) {
  const DamageCase& c = GetParam();
  Enable2Slice = c.slices;
  NETWORK_JITTER = 5;
  AddFrame(0x81, 0);
  AddFrame(0x82, 40);
  for (int i : {0, 1}) {
    FrameType& e = FrameStack[i];
    e.sliceCount = c.slices;
    for (int s = 0; s < std::max(c.slices, 1); ++s) {
      SetSliceLength(e, s, 10);
      std::memset(e.slices[s] + 4, 0x81 + i, 10);
    }
    e.videoBytes = c.slices ? 14 * c.slices : 14;
  }
  c.damage(FrameStack[0]);
  AddPackets(6);
  EXPECT_EQ(Read(), 1);
  EXPECT_TRUE(LogHas("Frame memory overflow!\n"));
  EXPECT_EQ(Tag(*out), 0x82);
  EXPECT_EQ(out->audioBytes, 4);
  EXPECT_EQ(stackFramesAvailable.load(), 0);
  for (int s = 0; s < std::max(c.slices, 1); ++s) EXPECT_EQ(out->slices[s][4 + 9], 0x82);
}

INSTANTIATE_TEST_SUITE_P(
    HandOff, DamagedEntry,
    ::testing::Values(
        DamageCase{"Captions1024", 0, [](FrameType& e) { e.captionBytes = 1024; }},
        DamageCase{"Vanc4096", 0, [](FrameType& e) { e.vancWords = 4096; }},
        DamageCase{"Pcm409600", 0, [](FrameType& e) { e.audioBytes = 409600; }},
        DamageCase{"NegativeAudio", 0, [](FrameType& e) { e.audioBytes = -1; }},
        DamageCase{"SinglePicture276480", 0, [](FrameType& e) { e.videoBytes = 276480; }},
        DamageCase{"TwoSlices1105920", 2, [](FrameType& e) { e.videoBytes = 1105920; }},
        DamageCase{"TwoSlicesLengthPastItsArea", 2, [](FrameType& e) { SetSliceLength(e, 1, 276477); }},
        DamageCase{"FourSlicesHugeLength", 4, [](FrameType& e) { SetSliceLength(e, 3, 0xFFFFFFFFu); }},
        DamageCase{"EightSlicesLengthPastItsArea", 8, [](FrameType& e) { SetSliceLength(e, 7, 276477); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffTest, EightSlicesOfFullAreasAreCopiedWhole) {
  Enable2Slice = 8;
  NETWORK_JITTER = 5;
  AddFrame(0x91, 0);
  FrameType& e = FrameStack[0];
  e.sliceCount = 8;
  for (int s = 0; s < 8; ++s) {
    SetSliceLength(e, s, 276476);
    std::memset(e.slices[s] + 4, 0x91 + s, 276476);
  }
  e.videoBytes = 8 * 276480;
  AddPackets(6);
  EXPECT_EQ(Read(), 1);
  EXPECT_FALSE(LogHas("Frame memory overflow!"));
  EXPECT_EQ(out->videoBytes, 8 * 276480);
  for (int s = 0; s < 8; ++s) EXPECT_EQ(out->slices[s][276479], 0x91 + s);
}

// IsInRebuffer: a stream silent for longer than STREAM_TIMEOUT brings the
// transport back to its start state; 60 s without metadata forgets the
// metadata.
TEST_F(HandoffTest, StreamTimeOutResetsTheTransportButKeepsTheRing) {
  AddFrame(0xA1, 0);
  AddPackets(40);
  TempBytesIn = 5000;
  TempVFramesInD = 9;
  totalFrameLoss = 3;
  FEC_SIZE = 6;
  Tag_ABN = 1;
  Tag_AudioOnly = 1;
  STREAM_ID = 4;
  meta_data_CRC = 0xBEEF;
  MetaDataMissing = 0;
  std::strcpy(Meta_Slug, "slug");
  std::strcpy(Meta_Encoder_IP, "10.0.0.1");
  NETWORK_JITTER = 300;
  STREAM_TIMEOUT = 5000;
  ResetStatData();
  IncomingStreams[3].state = kFlowActive;
  IncomingStreamsTime = 77;
  uint32_t now = timeGetTime();
  LastReceivedData = now - 5000;  // not yet more than STREAM_TIMEOUT
  DECODER_LAST_ACTIVE = now - 2000;
  NeedRebuffer = 1;
  EXPECT_EQ(IsInRebuffer(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 40);
  EXPECT_EQ(LastSyncIssueTime.load(), now);

  AdvanceTestClock(1);
  EXPECT_EQ(IsInRebuffer(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 0);
  EXPECT_EQ(BytesInPacketBuffer.load(), 0u);
  EXPECT_EQ(TempBytesIn.load(), 0u);
  EXPECT_EQ(TempVFramesInD.load(), 0u);
  EXPECT_EQ(totalFrameLoss.load(), 0);
  EXPECT_EQ(FEC_SIZE.load(), 0);
  EXPECT_EQ(Tag_ABN.load(), 0);
  EXPECT_EQ(Tag_AudioOnly.load(), 0);
  EXPECT_EQ(STREAM_ID.load(), -1);
  EXPECT_EQ(LastReceivedData.load(), 0u);
  EXPECT_EQ(meta_data_CRC.load(), 0u);
  EXPECT_EQ(MetaDataMissing.load(), 1);
  EXPECT_EQ(FirstRebufferAfterCRC.load(), 1);
  EXPECT_STREQ(Meta_Slug, "");
  EXPECT_STREQ(Meta_Encoder_IP, "");
  EXPECT_EQ(Tag_VideoSource.load(), -1);
  EXPECT_EQ(NETWORK_JITTER.load(), 2000);
  EXPECT_EQ(NETWORK_JITTER2.load(), 5);
  EXPECT_EQ(AUTOJITTER.load(), 1);
  EXPECT_EQ(AUTOJITTERTIMEOUT.load(), 6000);
  EXPECT_EQ(IncomingStreams[3].state, kFlowFree);
  EXPECT_EQ(IncomingStreams[3].delaySeconds, kNoDelay);
  EXPECT_EQ(IncomingStreamsTime.load(), 0u);
  EXPECT_EQ(stackFramesAvailable.load(), 1);
  for (const char* line : {"Stream time-out time out 5 seconds\n", "Reset-purging data stack\n",
                           "Metadata reset CRC=0x0\n", "==== ResetStatData ======\n",
                           "QT_TRANSCODER NETWORK_JITTER=2000 NETWORK_JITTER2=5 packets\n"})
    EXPECT_TRUE(LogHas(line)) << line;
}

// The receive thread stamps its data after the decoder read the clock: a
// packet a millisecond "in the future" is fresh data, not a stream silent
// since the clock wrapped; no reset follows, whatever the decoder does.
TEST_F(HandoffTest, DataStampedAfterTheCallersClockReadIsNoTimeOut) {
  AddPackets(10);
  STREAM_TIMEOUT = 100;
  NeedRebuffer = 1;
  uint32_t now = timeGetTime();
  DECODER_LAST_ACTIVE = now - 5000;
  for (uint32_t ahead : {1u, 40u}) {
    LastReceivedData = now + ahead;
    LastReceivedMetaData = now + ahead;
    EXPECT_EQ(IsInRebuffer(), 1);
    EXPECT_EQ(ThreadedIndex.load(), 10) << ahead;
    EXPECT_FALSE(LogHas("Stream time-out")) << ahead;
  }
  LastReceivedData = now - 101;
  IsInRebuffer();
  EXPECT_EQ(ThreadedIndex.load(), 0) << "a stream silent for longer than the time-out is still reset";
}

TEST_F(HandoffTest, AnActiveDecoderOrARecordingHoldsTheStreamTimeOutBack) {
  AddPackets(10);
  STREAM_TIMEOUT = 100;
  NeedRebuffer = 1;
  uint32_t now = timeGetTime();
  LastReceivedData = now - 1000;
  DECODER_LAST_ACTIVE = now - 500;
  EXPECT_EQ(IsInRebuffer(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 10);
  int file = 0;
  fplayback = &file;
  DECODER_LAST_ACTIVE = now - 5000;
  EXPECT_EQ(IsInRebuffer(), 1);
  EXPECT_EQ(ThreadedIndex.load(), 10);
  fplayback = nullptr;
}

TEST_F(HandoffTest, SixtySecondsWithoutMetadataResetsOnlyTheMetadata) {
  AddPackets(10);
  meta_data_CRC = 0xBEEF;
  MetaDataMissing = 0;
  FirstRebufferAfterCRC = 0;
  Tag_MIN_JITTER = 40;
  std::strcpy(Meta_Location, "here");
  NeedRebuffer = 0;
  uint32_t now = timeGetTime();
  LastReceivedMetaData = now - 60000;
  DECODER_LAST_ACTIVE = now - 5000;
  EXPECT_EQ(IsInRebuffer(), 0);
  EXPECT_EQ(meta_data_CRC.load(), 0xBEEFu) << "60000 ms is not more than 60000";
  AdvanceTestClock(1);
  EXPECT_EQ(IsInRebuffer(), 0);
  EXPECT_EQ(meta_data_CRC.load(), 0u);
  EXPECT_EQ(MetaDataMissing.load(), 1);
  EXPECT_EQ(FirstRebufferAfterCRC.load(), 1);
  EXPECT_EQ(Tag_MIN_JITTER.load(), 0);
  EXPECT_STREQ(Meta_Location, "");
  EXPECT_EQ(ThreadedIndex.load(), 10);
  EXPECT_TRUE(LogHas("Meta-data time out 60 seconds\nMetadata reset CRC=0x0\n"));
  EXPECT_FALSE(LogHas("Reset-purging data stack"));
}

}  // namespace
}  // namespace zorl::transport_test
