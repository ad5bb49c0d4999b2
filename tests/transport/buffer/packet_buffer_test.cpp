// The packet buffer: serial order, late and repeated packets, the limits of
// an entry and of the buffer, purging, the latency queries, and automatic
// jitter sizing with its statistics windows, all on the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Services/settings/settings_store.h"
#include "Services/threads/thread_layer.h"
#include "Transport/buffer/jitter_statistics.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/transport/support/transport_fixture.h"

namespace {

using namespace zorl::receiver;
using zorl::transport_test::TransportTest;

constexpr uint8_t kVideo = kPayloadVideo420;
constexpr uint8_t kAudio = kPayloadAudioAac;

TEST(SerialCompare, SequenceNumbersAndTimestamps) {
  struct Case {
    int a, b, less;
  };
  const Case seq[] = {{1, 2, 1},     {2, 1, 0},         {5, 5, 0},         {65535, 0, 1}, {0, 65535, 0},
                      {0, 32766, 1}, {32766, 0, 0},     {0, 32767, 0},     {32767, 0, 1}, {65000, 100, 1},
                      {100, 65000, 0}, {40000, 7233, 1}, {40000, 7234, 0}};
  for (const Case& c : seq) EXPECT_EQ(CompareSeqLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  struct TsCase {
    uint32_t a, b;
    int less;
  };
  const TsCase ts[] = {{1, 2, 1},
                       {2, 1, 0},
                       {7, 7, 0},
                       {0xFFFFFFF0u, 5, 1},
                       {5, 0xFFFFFFF0u, 0},
                       {0, 2147483646u, 1},
                       {0, 2147483647u, 0},
                       {2147483647u, 0, 1}};
  for (const TsCase& c : ts) EXPECT_EQ(CompareTSLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(TransportTest, OrdersBySequenceNearInTimeAndByTimestampFarApart) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint32_t>> filed;  // seq, timestamp in filing order
    std::vector<uint16_t> order;
  };
  const Case cases[] = {
      {"wrap keeps 0 after 65535", {{65535, 1000}, {0, 1001}}, {65535, 0}},
      {"65535 filed after 0 moves before it when close in time", {{0, 1000}, {65535, 1000 + 4999}}, {65535, 0}},
      {"65535 filed after 0 stays after it 5 s later", {{0, 1000}, {65535, 1000 + 5000}}, {0, 65535}},
      {"6 s apart by timestamp, whatever the sequence", {{10, 20000}, {500, 14000}}, {500, 10}},
      {"6 s apart, later one with lower number stays last", {{500, 14000}, {10, 20000}}, {500, 10}},
      {"reordered run", {{3, 100}, {1, 100}, {4, 101}, {2, 100}, {5, 102}}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnterCriticalSection(&R_THREAD);
    ResetPacketBuffer();
    LeaveCriticalSection(&R_THREAD);
    for (auto [seq, ts] : c.filed) File(seq, kVideo, ts);
    EXPECT_EQ(Seqs(), c.order);
  }
}

TEST_F(TransportTest, LatePacketsAreDroppedByTheirOwnKindsLastTimestamp) {
  Last_Decoded_Time_Stamp = 50000;
  Last_Decoded_Time_Stamp_Audio = 60000;
  testing::internal::CaptureStderr();
  File(1, kVideo, 50000);  // equal: accepted
  File(2, kVideo, 49999);  // a millisecond older: dropped
  File(3, kAudio, 55000);  // audio older than the video stamp, newer than... no: older than the audio one
  File(4, kAudio, 60000);
  File(5, kPayloadEncryptedAudio, 59999);  // counts as audio
  File(6, kPayloadCaptions, 49000);        // not audio: judged by the video stamp
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{1, 4}));
  EXPECT_NE(err.find("------------------------> DELAYED packet ignored! LD=c350d ts=49999 dif="), std::string::npos)
      << err;
  EXPECT_NE(err.find("DELAYED packet ignored! LD=c350d ts=55000"), std::string::npos) << err;
}

TEST_F(TransportTest, RepeatsAreDroppedOnlyWhileLearning) {
  AUTOJITTER = 1;
  NETWORK_JITTER = 1000;  // no learning line in the way
  File(10, kVideo, 5000);
  File(10, kVideo, 5000);
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{10}));
  EXPECT_TRUE(LogHas("------------------------> duplicate packet ignored! signuture=a1388 seq_no=10"));
  // Same number, other timestamp: another packet.
  File(10, kVideo, 5001);
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{10, 10}));

  AUTOJITTER = 0;
  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  File(zorl::wire::Packet{{20, 1, kVideo, 7000}, {1, 1, 1}});
  File(21, kVideo, 7001);
  File(zorl::wire::Packet{{20, 1, kVideo, 7000}, {2, 2, 2}});
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{20, 20, 21}));
  EXPECT_EQ(ThreadedPacket[0][0], 1);  // the twin filed first stays first
  EXPECT_EQ(ThreadedPacket[1][0], 2);
}

TEST_F(TransportTest, AFreshSignatureRingMatchesNoPacket) {
  // Sequence 0 at a timestamp whose low 16 bits are 0 has signature 0, the
  // value of every slot of an emptied ring.
  AUTOJITTER = 1;
  NETWORK_JITTER = 1000;
  File(0, kVideo, 0x30000);
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{0}));
}

TEST_F(TransportTest, CountsBytesByClass) {
  File(1, kVideo, 100, 100);
  File(2, kAudio, 100, 30);
  File(3, kPayloadXorParity, 100, 50);
  File(4, kPayloadMetadata, 100, 7);
  EnterCriticalSection(&R_THREAD);
  AddPacket2ThreadBuffer(QV_RTP{5, 0, kVideo, 100}, std::vector<uint8_t>(9), {}, 9, 1);
  LeaveCriticalSection(&R_THREAD);
  EXPECT_EQ(BytesInPacketBuffer, 196u);
  EXPECT_EQ(TotalBytesReceived, 196.0);
  EXPECT_EQ(TempVBytesIn, 109u);
  EXPECT_EQ(TempVPacketsIn, 2u);
  EXPECT_EQ(TempABytesIn, 30u);
  EXPECT_EQ(TempFBytesIn, 50u);
  EXPECT_EQ(TempFPacketsIn, 1u);
  EXPECT_EQ(totalFrameFECrestored, 1);
}

TEST_F(TransportTest, SourceAddressAndPortTravelWithTheSlot) {
  const uint8_t source[6] = {10, 1, 2, 3, 0x34, 0x12};
  File(2, kVideo, 100, 10, source);
  File(1, kVideo, 100, 10);  // moves before the first; the slots move with them
  ASSERT_EQ(Seqs(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(0, std::memcmp(ThreadedPacket[1] + kSlotSourceOffset, source, 6));
  const uint8_t zeros[6] = {};
  EXPECT_EQ(0, std::memcmp(ThreadedPacket[0] + kSlotSourceOffset, zeros, 6));
}

TEST_F(TransportTest, WhatDoesNotFitIsDroppedWithALine) {
  File(1, kVideo, 100, 1992);
  File(2, kVideo, 100, 1993);
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{1}));
  EXPECT_TRUE(LogHas("Packet of 1993 bytes does not fit the packet buffer: seq#2 dropped"));
  // A length beyond the bytes given is not read.
  EnterCriticalSection(&R_THREAD);
  std::vector<uint8_t> few(10);
  AddPacket2ThreadBuffer(QV_RTP{3, 0, kVideo, 100}, few, {}, 11, 0);
  LeaveCriticalSection(&R_THREAD);
  EXPECT_EQ(ThreadedIndex, 1);

  for (int i = 1; i < kPacketBufferEntries; ++i) File(uint16_t(i + 1), kVideo, 100 + uint32_t(i) / 16, 4);
  ASSERT_EQ(ThreadedIndex, kPacketBufferEntries);
  AdvanceTestClock(2000);  // the drop lines are limited to one a second
  File(40000, kVideo, 5000, 4);
  EXPECT_EQ(ThreadedIndex, kPacketBufferEntries);
  EXPECT_EQ(ThreadedPacketHeader[kPacketBufferEntries - 1].SequenceNumber, 35000);
  EXPECT_TRUE(LogHas("Packet buffer full (35000 packets): seq#40000 dropped"));
}

TEST_F(TransportTest, AbnStreamsLeaveTheBufferAtOnce) {
  Tag_ABN = 1;
  File(1, kVideo, 100, 40);
  EXPECT_EQ(ThreadedIndex, 0);
  EXPECT_EQ(BytesInPacketBuffer, 40u);
}

TEST_F(TransportTest, FlushAndPurgeRemoveTheOldest) {
  for (int i = 0; i < 120; ++i) File(uint16_t(i), kVideo, 100, 8);
  uint32_t bytes = BytesInPacketBuffer;
  EnterCriticalSection(&R_THREAD);
  FlushPacket(5);
  LeaveCriticalSection(&R_THREAD);
  EXPECT_EQ(ThreadedIndex, 119);
  EXPECT_EQ(ThreadedPacketHeader[5].SequenceNumber, 6);
  EXPECT_EQ(ThreadedPacketSize[119], 0);
  EXPECT_NE(ThreadedPacket[119], nullptr);  // the slot block stays for reuse

  testing::internal::CaptureStderr();
  PurgeStackReset(1);
  PurgeStackReset(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ThreadedIndex, 19);
  EXPECT_EQ(ThreadedPacketHeader[0].SequenceNumber, 101);
  EXPECT_NE(err.find("PurgeStackReset called, Flushing 100 PACKETs !!! \n---------------------------------------\n"),
            std::string::npos);
  EXPECT_NE(err.find("PurgeStackReset called, Flushing 0 PACKETs"), std::string::npos);

  EnterCriticalSection(&R_THREAD);
  ResetPacketBuffer();
  LeaveCriticalSection(&R_THREAD);
  for (int i = 0; i < 120; ++i) File(uint16_t(i), kVideo, 100, 8);
  bytes = BytesInPacketBuffer;
  testing::internal::CaptureStderr();
  PurgeStackReset(3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ThreadedIndex, 0);
  EXPECT_EQ(BytesInPacketBuffer, bytes);  // purging does not touch the byte count
  // Entries filed after the purge reuse the slots.
  File(500, kVideo, 100, 8);
  EXPECT_EQ(Seqs(), (std::vector<uint16_t>{500}));
}

TEST_F(TransportTest, LatencyQueries) {
  NETWORK_JITTER = 2;
  NETWORK_JITTER2 = 1;  // reserve 2 + 1 + 1 = 4 packets
  EXPECT_EQ(NetworkGetLatency(0), 0u);
  EXPECT_EQ(NetworkGetLastTimeStamp(0), 0u);
  File(1, kVideo, 1000);
  File(2, kAudio, 900);   // audio counts
  File(3, kPayloadMetadata, 10);  // neither video nor audio
  File(4, kVideo, 0);     // timestamp 0 is not a time
  File(5, kVideo, 1300);
  File(6, kPayloadEncryptedAudio, 2000);  // not one of the audio codecs here
  File(7, kVideo, 1400);
  File(8, kAudio, 1500);
  File(9, kVideo, 1600);
  // Without the reserve: entries 0 .. 7.
  EXPECT_EQ(NetworkGetLatency(0), 1500u - 900u);
  // With it: entries 0 .. 9-1-4-1 = 0 .. 3.
  EXPECT_EQ(NetworkGetLatency(1), 1000u - 900u);
  EXPECT_EQ(NetworkGetLastTimeStamp(0), 1600u);
  // Start at entry 9 - 4 - 1 = 4 (seq 5) and walk back to a video packet.
  EXPECT_EQ(NetworkGetLastTimeStamp(1), 1300u);
  NETWORK_JITTER = 5;  // start at entry 1, an audio packet; entry 0 is video
  EXPECT_EQ(NetworkGetLastTimeStamp(1), 1000u);
  // A reserve larger than the buffer looks at entry 0 alone.
  NETWORK_JITTER = 100;
  EXPECT_EQ(NetworkGetLatency(1), 0u);
  FEC_SIZE = 40;  // R = 42
  NETWORK_JITTER = 0;
  NETWORK_JITTER2 = 0;
  EXPECT_EQ(NetworkGetLatency(1), 0u);
}

TEST_F(TransportTest, DepthSkipsInterfaceInformationAndSizesTheJitter) {
  AUTOJITTER = 1;
  NETWORK_JITTER = 2;
  for (uint16_t s = 1; s <= 8; ++s) File(s, s % 3 == 0 ? kPayloadInterfaceInfo : kVideo, 1000 + s);
  EXPECT_EQ(MaxJitterDetected, 0);
  // Moves back over 8..1: eight places, of which 3 and 6 are interface
  // information.
  File(0, kVideo, 1000);
  EXPECT_EQ(Seqs().front(), 0);
  EXPECT_EQ(MaxJitterDetected, 6);
  EXPECT_EQ(NETWORK_JITTER, 6);
  EXPECT_TRUE(LogHas("----- New Max JITTER detected: 6 NETWORK_JITTER=6 NETWORK_JITTER2=5 if=0.0.0.0:0 AVG=0 PEAK=6 -------"));
  // A shallower move teaches nothing.
  File(20, kVideo, 2000);
  File(19, kVideo, 2000);
  EXPECT_EQ(NETWORK_JITTER, 6);
  // Restored packets never size the jitter.
  EnterCriticalSection(&R_THREAD);
  AddPacket2ThreadBuffer(QV_RTP{9, 0, kVideo, 1009}, std::vector<uint8_t>(4), {}, 4, 1);
  LeaveCriticalSection(&R_THREAD);
  EXPECT_EQ(MaxJitterDetected, 6);
}

TEST_F(TransportTest, MetadataMinimaRaiseTheJitterAndAskForARebuffer) {
  Tag_MIN_JITTER = 50;
  Tag_MIN_JITTER2 = 3;  // below NETWORK_JITTER2: nothing
  prebuffer_start = 1234;
  File(1, kVideo, 100);
  EXPECT_EQ(NETWORK_JITTER, 50);
  EXPECT_EQ(NETWORK_JITTER2, 5);
  EXPECT_EQ(NeedRebuffer, 1);
  EXPECT_EQ(FirstRebufferAfterCRC, 1);
  EXPECT_EQ(prebuffer_start, 0u);
  EXPECT_TRUE(LogHas("----- New JITTER set: NETWORK_JITTER=50 NETWORK_JITTER2=5  FROM META-DATA "));
  EXPECT_FALSE(LogHas("New JITTER2 set"));
  Tag_MIN_JITTER2 = 9;
  File(2, kVideo, 100);
  EXPECT_EQ(NETWORK_JITTER2, 9);
  EXPECT_TRUE(LogHas("----- New JITTER2 set: NETWORK_JITTER=50 NETWORK_JITTER2=9  FROM META-DATA "));
}

TEST_F(TransportTest, LearningEndsAfterItsTimeWithARebufferRequest) {
  SetProfInt("AUTOJITTERTIMEOUT", 10);
  AUTOJITTER = 1;
  AUTOJITTERTIMEOUT = 6000;  // 100 minutes
  totalFrameLoss = 4;
  totalFrameFECrestored = 2;
  prebuffer_start = 77;
  File(1, kVideo, 100);
  ASSERT_NE(AUTOJITTER_START_TIME, 0u);
  EXPECT_EQ(AUTOJITTER_TIME_LEFT, 6000);
  AdvanceTestClock(6000u * 1000u - 1500u);
  File(2, kVideo, 101);
  EXPECT_EQ(AUTOJITTER_TIME_LEFT, 1);
  AdvanceTestClock(1500u);  // exactly the learning time: not yet over
  File(3, kVideo, 102);
  EXPECT_EQ(AUTOJITTER, 1);
  EXPECT_EQ(AUTOJITTER_TIME_LEFT, 0);
  AdvanceTestClock(1);
  File(4, kVideo, 103);
  EXPECT_EQ(AUTOJITTER, 0);
  EXPECT_EQ(NeedRebuffer, 1);
  EXPECT_EQ(FirstRebufferAfterCRC, 1);
  EXPECT_EQ(totalFrameLoss, 0);
  EXPECT_EQ(totalFrameFECrestored, 0);
  EXPECT_EQ(prebuffer_start, 0u);
  EXPECT_TRUE(LogHas("------------------- AUTOJITTER SET AND DISABLED  (AJ=10) ----"));
  EXPECT_TRUE(LogHas("NETWORK_JITTER=5|NETWORK_JITTER2=5 || AUTOJITTERTIMEOUT=10 seconds"));
  EXPECT_TRUE(LogHas("-------------------------------------------- RESETING LOST STATS ----"));
  // Learning is over: repeats are filed again.
  File(4, kVideo, 103);
  EXPECT_EQ(ThreadedIndex, 5);
}

TEST_F(TransportTest, TenSecondWindowReportsEveryFlow) {
  AUTOJITTER = 1;
  AUTOJITTERTIMEOUT = 6000;
  NETWORK_JITTER = 100;  // no learning lines
  const uint8_t a[6] = {192, 168, 1, 10, 0x92, 0x1F};  // port 8082
  const uint8_t b[6] = {10, 0, 0, 2, 0xE8, 0x03};      // port 1000
  // Flow a: depths 0, 0, 2; flow b: depth 0, 1.
  File(1, kVideo, 100, 8, a);
  File(4, kVideo, 100, 8, a);
  File(5, kVideo, 100, 8, b);
  File(2, kVideo, 100, 8, a);  // moves over 5 and 4: depth 2
  File(3, kVideo, 100, 8, b);  // moves over 5 and 4: depth 2
  EXPECT_FALSE(LogHas("AVG_10"));
  AdvanceTestClock(9999);
  File(6, kVideo, 100, 8, a);
  EXPECT_FALSE(LogHas("AVG_10"));
  AdvanceTestClock(1);
  File(7, kVideo, 100, 8, b);
  // a: samples 0 0 2 0 -> sum 2 / 4; b: 0 2 0 -> 2 / 3.
  EXPECT_TRUE(LogHas("192.168.1.10:8082 || AVG_10=0|PEAK_10=2 || AVG=0|PEAK=2 || LAST_JITTER=0 || "
                     "NETWORK_JITTER=100|NETWORK_JITTER2=5 ||"));
  EXPECT_TRUE(LogHas("10.0.0.2:1000 || AVG_10=0|PEAK_10=2 || AVG=0|PEAK=2 || LAST_JITTER=0 ||"));
  EXPECT_TRUE(tempStat_cur.empty());
  EXPECT_EQ(tempStat_old.size(), 2u);

  // Next window: only flow a sends, with depth 3; b is reported from the
  // previous window alone.
  File(12, kVideo, 100, 8, a);
  File(13, kVideo, 100, 8, a);
  File(14, kVideo, 100, 8, a);
  File(11, kVideo, 100, 8, a);  // depth 3
  AdvanceTestClock(10000);
  File(15, kVideo, 100, 8, a);
  std::string log = LogText();
  EXPECT_NE(log.find("192.168.1.10:8082 || AVG_10=0|PEAK_10=3 || AVG=0|PEAK=3 || LAST_JITTER=0 ||"), std::string::npos)
      << log;
  EXPECT_NE(log.find("10.0.0.2:1000 || AVG_10=0|PEAK_10=2 || AVG=0|PEAK=2 || LAST_JITTER=0 ||"), std::string::npos);
  // a's two windows: 0 0 2 0 0 | 0 0 0 3 0 -> 5 / 10 truncated to 0; whole run
  // the same. b: 0 2 0 -> last sample from the old window is 0.
}

TEST_F(TransportTest, AnAverageAboveOneAndTheLastSampleOfTheOldWindow) {
  AUTOJITTER = 1;
  AUTOJITTERTIMEOUT = 6000;
  NETWORK_JITTER = 100;
  const uint8_t a[6] = {127, 0, 0, 9, 0x50, 0x00};  // port 80
  File(10, kVideo, 100, 8, a);
  File(11, kVideo, 100, 8, a);
  File(12, kVideo, 100, 8, a);
  File(9, kVideo, 100, 8, a);  // depth 3; samples 0 0 0 3
  File(8, kVideo, 100, 8, a);  // depth 4
  AdvanceTestClock(10000);
  File(7, kVideo, 100, 8, a);  // depth 5: samples 0 0 0 3 4 5 = 12 / 6
  EXPECT_TRUE(LogHas("127.0.0.9:80 || AVG_10=2|PEAK_10=5 || AVG=2|PEAK=5 || LAST_JITTER=5 ||"));
  const uint8_t other[6] = {127, 0, 0, 10, 0x50, 0x00};
  AdvanceTestClock(10000);
  File(30, kVideo, 100, 8, other);
  // Flow a sent nothing in this window: its last sample comes from the old one.
  EXPECT_TRUE(LogHas("127.0.0.9:80 || AVG_10=2|PEAK_10=5 || AVG=2|PEAK=5 || LAST_JITTER=5 ||"));
  size_t first = LogText().find("127.0.0.9:80");
  EXPECT_NE(LogText().find("127.0.0.9:80", first + 1), std::string::npos);
}

}  // namespace
