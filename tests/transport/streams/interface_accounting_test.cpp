// Per-flow accounting of processInterfaces: flows found by source, the
// table overflow, repeats, the trim of the sequence list, the rate counter,
// the send-time delay, the loss bitmaps, and hostile 0xFF payloads.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "Transport/streams/interface_accounting.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/interface_info_builder.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;

class Interfaces : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ResetStatData();
  }
  // A receive buffer from 10.0.0.host, port.
  static std::vector<uint8_t> Buffer(int host, uint16_t port) {
    std::vector<uint8_t> b(kReceiveSourceOffset + 6, 0);
    uint32_t address = htonl(0x0A000000u | uint32_t(host));
    std::memcpy(b.data() + kReceiveSourceOffset, &address, 4);
    std::memcpy(b.data() + kReceiveSourceOffset + 4, &port, 2);
    return b;
  }
  static void Packet(int host, uint16_t port, uint16_t seq, std::span<const uint8_t> payload,
                     uint8_t type = kPayloadVideo420) {
    QV_RTP h{seq, 7, type, 1000};
    processInterfaces(Buffer(host, port), h, payload, int(payload.size()));
  }
  static void Packet(int host, uint16_t port, uint16_t seq, size_t bytes = 100) {
    Bytes payload(bytes, 0x55);
    Packet(host, port, seq, payload);
  }
  static void Info(int host, uint16_t port, uint16_t seq, const std::vector<wire::InterfaceRecord>& records) {
    Bytes payload = wire::InterfaceInfoPayload(records);
    Packet(host, port, seq, payload, kPayloadInterfaceInfo);
  }
  static std::vector<uint16_t> Held(const IncomingStreamInfo& e) {
    return std::vector<uint16_t>(e.seq, e.seq + e.seqHeld);
  }
};

TEST_F(Interfaces, FlowsAreFoundBySourceAndThe33rdOverflows) {
  for (int host = 1; host <= 32; ++host) Packet(host, 5000, 1);
  Packet(3, 5001, 1);  // another port: another flow, and none is free
  Packet(3, 5000, 2);
  EXPECT_EQ(IncomingStreams[2].packetsAccounted, 2);
  EXPECT_EQ(IncomingStreams[2].port, 5000);
  EXPECT_EQ(ntohl(IncomingStreams[31].address), 0x0A000020u);
  for (const auto& e : IncomingStreams) EXPECT_EQ(e.state, kFlowActive);
  std::string log = LogText();
  size_t first = log.find("Info Interfaces Array Overflow\n");
  ASSERT_NE(first, std::string::npos);
  Packet(3, 5001, 2);
  log = LogText();
  size_t count = 0;
  for (size_t at = 0; (at = log.find("Info Interfaces Array Overflow", at)) != std::string::npos; ++at) ++count;
  // One log line for each packet of the 33rd flow.
  EXPECT_EQ(count, 2u);
}

TEST_F(Interfaces, SequenceNumbersAreHeldInSerialOrderAndRepeatsOnlyAddBytes) {
  AdvanceTestClock(1);
  for (uint16_t s : {65533, 65535, 1, 65534, 0, 1, 2}) Packet(1, 1, s, 10);
  const IncomingStreamInfo& e = IncomingStreams[0];
  EXPECT_EQ(Held(e), (std::vector<uint16_t>{65533, 65534, 65535, 0, 1, 2}));
  EXPECT_EQ(e.seqHeld, 6);
  EXPECT_EQ(e.packetsAccounted, 6);
  EXPECT_EQ(e.byteCount, 70u);  // the repeat's bytes count
  Packet(1, 1, 65530, 10);      // before every held number: at the front
  EXPECT_EQ(e.seq[0], 65530);
}

TEST_F(Interfaces, TheListTrimsToTheNewest8192At16384) {
  for (int s = 0; s < 16384; ++s) Packet(1, 1, uint16_t(s), 1);
  const IncomingStreamInfo& e = IncomingStreams[0];
  EXPECT_EQ(e.seqHeld, 16384);
  Packet(1, 1, 16384, 1);
  EXPECT_EQ(e.seqHeld, 8193);
  EXPECT_EQ(e.seq[0], 8192);
  EXPECT_EQ(e.seq[8192], 16384);
  EXPECT_EQ(e.packetsAccounted, 16385);
}

TEST_F(Interfaces, TheByteCounterDecaysEvery100Milliseconds) {
  uint32_t start = timeGetTime();
  Packet(1, 1, 1, 1000);
  const IncomingStreamInfo& e = IncomingStreams[0];
  EXPECT_EQ(e.byteCountStart, start);
  AdvanceTestClock(100);
  Packet(1, 1, 2, 1000);
  EXPECT_EQ(e.byteCount, 2000u) << "100 ms is not more than 100";
  AdvanceTestClock(1);
  Packet(1, 1, 3, 1001);
  EXPECT_EQ(e.byteCount, 2700u);  // 3001 x 9 / 10
  EXPECT_EQ(e.byteCountStart, start + 10);
  EXPECT_EQ(e.lastDecayTime, start + 101);
}

struct DelayCase {
  const char* name;
  uint32_t localMicroseconds;
  int32_t sentSecondsBack;
  uint32_t sentMicroseconds;
  int32_t seconds;
  int32_t ms;
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }


class SendTime : public Interfaces, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(SendTime, GivesTheOneWayDelay) {
  const DelayCase& c = GetParam();
  // The test clock starts at a whole second; step to the local microseconds.
  timeval now{};
  TransportGetTimeOfDay(&now);
  AdvanceTestClock(uint32_t((1000000 - now.tv_usec) / 1000 + c.localMicroseconds / 1000));
  TransportGetTimeOfDay(&now);
  ASSERT_EQ(uint32_t(now.tv_usec), c.localMicroseconds);
  Info(1, 1, 1, {wire::SendTime(uint32_t(now.tv_sec - c.sentSecondsBack), c.sentMicroseconds)});
  EXPECT_EQ(IncomingStreams[0].delaySeconds, c.seconds);
  EXPECT_EQ(IncomingStreams[0].delayMs, c.ms);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, SendTime,
                         ::testing::Values(DelayCase{"MicrosecondsBelowLocal", 700000, 2, 200500, 2, 499},
                                           DelayCase{"MicrosecondsAboveLocal", 100000, 2, 600000, 1, 500},
                                           DelayCase{"SenderAhead", 0, -1, 1000, -2, 999}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BitmapCase {
  const char* name;
  std::vector<uint16_t> held;
  uint16_t base;
  std::vector<uint8_t> bitmap;
  int32_t lost;
};
void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }


class LossBitmap : public Interfaces, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(LossBitmap, CountsMarkedNumbersBetweenOldestAndNewestNotHeld) {
  const BitmapCase& c = GetParam();
  for (uint16_t s : c.held) Packet(1, 1, s, 10);
  Info(1, 1, c.held.empty() ? 1 : c.held.back(), {wire::SequenceBitmap(c.base, c.bitmap)});
  EXPECT_EQ(IncomingStreams[0].lostPackets, c.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, LossBitmap,
    ::testing::Values(
        // Held 100..110 but 103, 105: all of 96..111 marked. Only 103 and 105
        // lie between oldest and newest and are missing.
        BitmapCase{"BaseBeforeTheOldest", {100, 101, 102, 104, 106, 107, 108, 109, 110}, 96, {0xFF, 0xFF}, 2},
        // The bitmap ends (at 103) before the newest held number (110).
        BitmapCase{"EndsBeforeTheNewest", {100, 101, 104, 110}, 100, {0x0F}, 2},
        BitmapCase{"MarkedAndHeldAreNotLost", {100, 110}, 100, {0x01, 0x04}, 0},
        BitmapCase{"MarkedAndMissing", {100, 110}, 100, {0x00, 0x02}, 1},
        BitmapCase{"BaseAfterTheNewest", {100, 110}, 200, {0xFF}, 0},
        BitmapCase{"StartBeyondTheBitmap", {100, 200}, 60, {0xFF}, 0},
        BitmapCase{"AcrossTheWrap", {65534, 65535, 1, 2}, 65532, {0xFF}, 1},
        BitmapCase{"OneHeldNumberCountsNothing", {100}, 90, {0xFF, 0xFF}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interfaces, NamesAreCopiedTerminatedAndBoundedByTheirFields) {
  Info(1, 1, 1, {wire::InterfaceName("wlan0"), wire::ProviderName("carrier-a")});
  EXPECT_STREQ(IncomingStreams[0].name, "wlan0");
  EXPECT_STREQ(IncomingStreams[0].provider, "carrier-a");
  Info(1, 1, 2, {wire::InterfaceName("ppp"), wire::InterfaceName(std::string(300, 'n')),
                 wire::ProviderName(std::string(400, 'p'))});
  EXPECT_EQ(std::strlen(IncomingStreams[0].name), size_t(kFlowNameBytes - 1));
  EXPECT_EQ(std::strlen(IncomingStreams[0].provider), size_t(kFlowProviderBytes - 1));
  EXPECT_EQ(IncomingStreams[0].largestDelayMs, kNoDelay) << "the field after the provider is untouched";
}

// Hostile payloads of type 0xFF: every length field 0xFFFF, records cut
// short, bitmaps that claim more bytes than the payload holds. Under ASan
// any read past the payload or write past a field fails the test.
TEST_F(Interfaces, HostilePayloadsStayInsideTheirBytes) {
  for (uint16_t s = 100; s < 140; ++s) Packet(1, 1, s, 10);
  std::vector<Bytes> payloads;
  payloads.push_back(Bytes(1, 0xFF));
  payloads.push_back(Bytes(2, 0xFF));
  payloads.push_back(Bytes(3, 0xFF));
  payloads.push_back(Bytes(1500, 0xFF));
  for (uint8_t type : {0, 1, 2, 3}) {
    Bytes p(200, 0xFF);
    p[0] = type;  // the length stays 65535
    payloads.push_back(p);
    payloads.push_back(Bytes{type, 0xFF, 0xFF});
    payloads.push_back(Bytes{type, 0x07, 0x00, 1, 2, 3});  // declares 7, holds 3
  }
  // A bitmap claiming 65535 bytes with 4 present, all marked.
  payloads.push_back(Bytes{3, 0x08, 0x00, 100, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  for (const Bytes& p : payloads) {
    // Each payload in a buffer of exactly its size.
    auto heap = std::make_unique<uint8_t[]>(p.size());
    std::memcpy(heap.get(), p.data(), p.size());
    Packet(1, 1, 140, std::span<const uint8_t>(heap.get(), p.size()), kPayloadInterfaceInfo);
    // A stated length beyond the payload is held to the payload.
    QV_RTP h{140, 7, kPayloadInterfaceInfo, 0};
    processInterfaces(Buffer(1, 1), h, std::span<const uint8_t>(heap.get(), p.size()), 65535);
  }
  const IncomingStreamInfo& e = IncomingStreams[0];
  EXPECT_LT(std::strlen(e.name), size_t(kFlowNameBytes));
  EXPECT_LT(std::strlen(e.provider), size_t(kFlowProviderBytes));
  // A send time of 7 bytes is skipped.
  IncomingStreams[0].delaySeconds = kNoDelay;
  Bytes shortTime{2, 7, 0, 1, 2, 3, 4, 5, 6, 7};
  Packet(1, 1, 141, shortTime, kPayloadInterfaceInfo);
  EXPECT_EQ(e.delaySeconds, kNoDelay);
  // The one bitmap with bits inside the flow: 100..131 marked, all held.
  EXPECT_EQ(e.lostPackets, 0);
  // A short receive buffer counts as source 0.0.0.0:0.
  QV_RTP h{1, 7, kPayloadVideo420, 0};
  Bytes tiny(4, 0xFF);
  processInterfaces(tiny, h, tiny, 4);
  EXPECT_EQ(IncomingStreams[1].address, 0u);
  EXPECT_EQ(IncomingStreams[1].state, kFlowActive);
}

}  // namespace
}  // namespace zorl::transport_test
