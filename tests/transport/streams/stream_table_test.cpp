// The stream table on the test clock with scripted datagrams and no
// sockets: registration, extra flows, erasures, the relay switch, dead
// streams, a full table, stop codes, and MPUDP acknowledgements.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Transport/config/config_globals.h"
#include "Transport/receive/receive_peer_values.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/streams/stream_table.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/receiver_replies.h"
#include "tests/support/wire_kit/tag_checksums.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

struct SentAck {
  wire::Bytes bytes;
  uint32_t address;
  uint16_t port;
};
std::vector<SentAck> g_acks;

void CaptureAck(int, std::span<const uint8_t> bytes, uint32_t address, uint16_t port) {
  g_acks.push_back({wire::Bytes(bytes.begin(), bytes.end()), address, port});
}

uint32_t Addr(const char* text) { return inet_addr(text); }

struct Flow {
  uint32_t address;
  uint16_t port;
};
const Flow kA{Addr("192.0.2.10"), 5000};
const Flow kB{Addr("198.51.100.10"), 5001};
const Flow kC{Addr("192.0.2.11"), 5002};

wire::Bytes Plain(uint16_t seq, uint8_t streamId = 1, size_t payload = 20) {
  return wire::BuildPacket(wire::Packet{wire::PacketHeader{seq, streamId, 0x01, 1000u + seq}, wire::Bytes(payload, 0x5A)});
}

std::vector<wire::TagRecord> Tags(const char* slug, bool startTime, int role = -1, uint8_t source = 1) {
  std::vector<wire::TagRecord> tags = {wire::TagText(0x91, slug), wire::TagU8(0x21, source)};
  if (startTime) tags.push_back(wire::TagU32(0x30, 0x12345678));
  if (role >= 0) tags.push_back(wire::TagU8(0xAD, uint8_t(role)));
  return tags;
}

wire::Bytes Meta(uint32_t timestamp, std::vector<wire::TagRecord> tags, uint8_t streamId = 1) {
  wire::Metadata m;
  m.fec = {0, 0, 0, 0};
  m.tags = std::move(tags);
  return wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{0, streamId, wire::kTypeMetadata, timestamp}, m));
}

wire::Bytes Wrap(uint16_t seq, uint8_t control, wire::Bytes inner) {
  wire::MpudpWrapper w;
  w.seq = seq;
  w.control = control;
  w.echo = uint8_t(seq * 3);
  w.inner = std::move(inner);
  return wire::WrapMpudp(w);
}

class StreamTableTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ResetStreamTableForTest();
    ipEmergency = 0;
    DECODER_LAST_ACTIVE = 0;
    Server_IP[0] = 0;
    g_acks.clear();
    SendAcknowledgement = CaptureAck;
    OverallLatencySource = [] { return 0x01ABCDEF; };
  }
  void TearDown() override {
    // Failure messages went to the captured console: show them.
    if (HasFailure()) std::fputs(LogText().c_str(), stderr);
    OverallLatencySource = nullptr;
    ResetStreamTableForTest();
    TransportTest::TearDown();
  }
  int Receive(const Flow& from, const wire::Bytes& datagram) {
    std::vector<uint8_t> buffer(kReceiveBufferUsed, 0);
    std::memcpy(buffer.data(), datagram.data(), datagram.size());
    std::memcpy(&buffer[kSourceAddressOffset], &from.address, 4);
    std::memcpy(&buffer[kSourcePortOffset], &from.port, 2);
    return IdentifyDatagram(buffer, int(datagram.size()), 3);
  }
  int ActiveIndex() {
    for (int i = 0; i < IP_Src_Accepted; ++i)
      if (IP_Src_IDs[i] == IP_Src_EncID) return i;
    return -1;
  }
};

TEST_F(StreamTableTest, SilentFlowPlaysAfterSixSecondsAndFirstChoiceRaisesNoStopCode) {
  wire::Bytes p = Plain(1);
  EXPECT_EQ(Receive(kA, p), 0);
  EXPECT_TRUE(LogHas("Creating new silent udp stream:"));
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_IDs[0], 100);
  AdvanceTestClock(5999);
  EXPECT_EQ(Receive(kA, p), 0);
  EXPECT_EQ(IP_Src_EncID.load(), -1);
  AdvanceTestClock(1);
  EXPECT_EQ(Receive(kA, p), int(p.size()));
  EXPECT_EQ(IP_Src_EncID.load(), 100);
  EXPECT_TRUE(LogHas("Stream found: [ 0] - ID:      100"));
  EXPECT_EQ(ipEmergency.load(), 0) << "the first choice of a stream must not stop the run";
}

// The identifying code reads the clock before it creates the entry; when the
// millisecond turns in between, the stream must still be new, or no second
// flow of the same sender can join it.
TEST_F(StreamTableTest, StreamCreatedByMetadataIsNewEvenWhenTheClockTurnedMeanwhile) {
  NewStream s;
  s.address = 0x0100000A;
  s.port = 4000;
  s.metaReceived = int64_t(timeGetTime());
  AdvanceTestClock(1);
  int e = CreateStreamEntry(s);
  ASSERT_GE(e, 0);
  EXPECT_EQ(IsNewStream(e), 1);
  EXPECT_EQ(IsRegistered(e), 1);
  NewStream silent;
  silent.port = 4001;
  int f = CreateStreamEntry(silent);
  ASSERT_GE(f, 0);
  EXPECT_EQ(IP_Src_MetaReceived[f], -1);
  EXPECT_EQ(IsNewStream(f), 0);
}

TEST_F(StreamTableTest, MetadataRegistersAtOnceAndShortDatagramsAreDropped) {
  wire::Bytes meta = Meta(50, Tags("cam", false));
  EXPECT_EQ(Receive(kA, meta), int(meta.size()));
  EXPECT_TRUE(LogHas("Creating new stream:"));
  EXPECT_EQ(IP_Src_LastMetaTimeStamp[0], 50);
  EXPECT_EQ(Receive(kA, wire::Bytes{1, 2, 3}), 0);
  // A 2048-byte datagram may have been cut: identified but never played.
  wire::Bytes full = Plain(9, 1, 1992);
  full.resize(2048, 0x33);
  EXPECT_EQ(Receive(kA, full), 0);
  EXPECT_EQ(Receive(kA, Plain(10)), int(Plain(10).size()));
}

// The datagrams handed out again after a flow's metadata: their sequence
// numbers, each identified again as the receive functions do, with what
// the identification returned.
std::vector<std::pair<int, int>> ReplayHeld() {
  std::vector<std::pair<int, int>> out;
  std::vector<uint8_t> buffer(kReceiveBufferUsed, 0);
  while (int n = TakeReplayedDatagram(buffer)) out.emplace_back(buffer[0] | (buffer[1] << 8), IdentifyDatagram(buffer, n, 3));
  return out;
}

// The first metadata packet of a stream is lost: the packets before the
// next one make a silent stream, erased by that metadata. They are the
// start of the stream: held, and handed out again once the metadata has
// made the stream.
TEST_F(StreamTableTest, PacketsBeforeTheFirstMetadataAreHandedOutAgainAfterIt) {
  using Replayed = std::vector<std::pair<int, int>>;
  const int played = int(Plain(1).size());
  for (uint16_t seq = 1; seq <= 5; ++seq) EXPECT_EQ(Receive(kA, Plain(seq)), 0);
  EXPECT_EQ(Receive(kB, Plain(7)), 0);  // another sender, silent too
  EXPECT_TRUE(ReplayHeld().empty());    // nothing before the metadata decides
  AdvanceTestClock(10);
  wire::Bytes meta = Meta(50, Tags("cam", false));
  EXPECT_EQ(Receive(kA, meta), int(meta.size()));
  EXPECT_TRUE(LogHas("Erasing stream by metadata or stream_id changed"));
  EXPECT_EQ(ReplayHeld(), (Replayed{{1, played}, {2, played}, {3, played}, {4, played}, {5, played}}));
  EXPECT_TRUE(ReplayHeld().empty());  // once
  EXPECT_EQ(Receive(kA, Plain(6)), played);
  // The other sender's metadata makes it a stream of its own; it does not
  // play (the first stream does), so its start is identified and not played.
  wire::Bytes other = Meta(60, Tags("other", false));
  EXPECT_EQ(Receive(kB, other), 0);
  EXPECT_EQ(ReplayHeld(), (Replayed{{7, 0}}));
}

TEST_F(StreamTableTest, HeldPacketsAreBounded) {
  struct Case {
    const char* name;
    int packets;
    uint32_t agedMs;  // clock moved after the first packet
    size_t replayed;
  };
  const Case cases[] = {
      {"more than 4096", 4100, 0, 4096},
      {"older than a silent stream takes to play", 2, 5999, 1},
      {"a silent stream that played by itself", 2, 6000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStreamTableForTest();
    for (int i = 0; i < c.packets; ++i) {
      Receive(kA, Plain(uint16_t(1 + i)));
      if (i == 0) AdvanceTestClock(c.agedMs);
    }
    AdvanceTestClock(1);
    Receive(kA, Meta(50, Tags("cam", false)));
    auto replayed = ReplayHeld();
    EXPECT_EQ(replayed.size(), c.replayed);
    if (!replayed.empty()) {
      EXPECT_EQ(replayed.back().first, c.packets);
    }
  }
}

struct FlowJoinCase {
  uint32_t delayMs;  // from the stream's creation by its metadata
  int streams;               // after a second address sends the same identity
};

class FlowJoinTest : public StreamTableTest, public ::testing::WithParamInterface<FlowJoinCase> {};

TEST_P(FlowJoinTest, SecondAddressJoinsOnlyANewStream) {
  const FlowJoinCase c = GetParam();
  EXPECT_GT(Receive(kA, Meta(10, Tags("cam", false))), 0);
  // A keeps playing meanwhile, so the first stream stays the active one.
  for (uint32_t t = 0; t + 1000 <= c.delayMs; t += 1000) {
    AdvanceTestClock(1000);
    EXPECT_GT(Receive(kA, Plain(uint16_t(t / 1000))), 0);
  }
  AdvanceTestClock(c.delayMs % 1000);
  int joined = Receive(kB, Meta(11, Tags("cam", false)));
  ASSERT_EQ(IP_Src_Accepted, c.streams);
  if (c.streams == 1) {
    EXPECT_EQ(IP_Src_Accepted_Ext[0], 2);
    EXPECT_EQ(IP_Src_IP_Ext[0][1], kB.address);
    EXPECT_EQ(IP_Src_Port_Ext[0][1], kB.port);
    EXPECT_TRUE(LogHas("Adding extra flow to: "));
    EXPECT_TRUE(LogHas("After update: "));
    EXPECT_GT(joined, 0) << "the extra flow belongs to the active stream";
  } else {
    EXPECT_EQ(IP_Src_Accepted_Ext[0], 1);
    EXPECT_EQ(IP_Src_Accepted_Ext[1], 1);
    EXPECT_EQ(joined, 0) << "a second stream is not the active one";
    EXPECT_EQ(IP_Src_EncID.load(), 100);
    EXPECT_EQ(ipEmergency.load(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, FlowJoinTest, ::testing::Values(FlowJoinCase{1000, 1}, FlowJoinCase{5999, 1},
                                                                 FlowJoinCase{6000, 2}, FlowJoinCase{9000, 2}));

// Count of a text in the log.
size_t Occurrences(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST_F(StreamTableTest, AFloodOfJunkSaysEachMessageOnceASecondWithACount) {
  // Junk from one flow: every datagram names another stream identifier, so
  // each one erases the silent stream of the last and makes a new one.
  auto flood = [&](int count, uint16_t from) {
    for (int i = 0; i < count; ++i) Receive(kA, Plain(uint16_t(from + i), uint8_t(from + i)));
  };
  flood(500, 0);
  std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "Creating new silent udp stream:\n"), 1u);
  EXPECT_EQ(Occurrences(log, "Erasing stream by stream_id changed ("), 1u);
  EXPECT_EQ(Occurrences(log, "Erasing stream: ["), 1u);
  EXPECT_EQ(Occurrences(log, "ip/port = "), 2u);  // the created and the erased stream
  AdvanceTestClock(999);
  flood(10, 500);
  EXPECT_EQ(Occurrences(LogText(), "Creating new silent udp stream:\n"), 1u);
  AdvanceTestClock(1);
  flood(1, 510);
  log = LogText();
  EXPECT_EQ(Occurrences(log, "Creating new silent udp stream:\n"), 2u);
  EXPECT_TRUE(LogHas("(Creating new silent udp stream: 509 more not shown)")) << log;
  EXPECT_TRUE(LogHas("(Erasing stream by stream_id changed: 508 more not shown)")) << log;
  // The table still follows every datagram: the last one's stream is there.
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_StreamID[0], uint8_t(510));
  // The loss of the playing stream is always told.
  AdvanceTestClock(2000);
  Receive(kA, Meta(1, Tags("cam", false), 7));
  EXPECT_GT(Receive(kA, Plain(600, 7)), 0);
  ASSERT_NE(IP_Src_EncID.load(), -1);
  Receive(kA, Plain(601, 8));
  Receive(kA, Plain(602, 9));
  EXPECT_EQ(Occurrences(LogText(), "current stream deleted"), 1u);
}

TEST_F(StreamTableTest, StreamIdChangeErasesAStreamWithoutStartTime) {
  Receive(kA, Meta(1, Tags("cam", false), 1));
  EXPECT_GT(Receive(kA, Plain(2, 1)), 0);
  EXPECT_EQ(Receive(kA, Plain(3, 2)), 0);
  EXPECT_TRUE(LogHas("Erasing stream by stream_id changed (For streams without START_TIME TAG"));
  EXPECT_TRUE(LogHas("current stream deleted"));
  EXPECT_EQ(ipEmergency.load(), 3) << "erasing the active stream ends the run";
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_IDs[0], 101);
  EXPECT_EQ(IP_Src_StreamID[0], 2);
}

TEST_F(StreamTableTest, WithStartTimeOnlyTheShortChecksumErases) {
  Receive(kA, Meta(1, Tags("cam", true), 1));
  // The stream identifier and a value outside the short checksum change:
  // the stream stays.
  EXPECT_GT(Receive(kA, Plain(2, 7)), 0);
  EXPECT_GT(Receive(kA, Meta(2, Tags("cam", true, -1, 9), 7)), 0);
  EXPECT_EQ(IP_Src_IDs[0], 100);
  EXPECT_FALSE(LogHas("Erasing stream"));
  // The slug is in the short checksum.
  Receive(kA, Meta(3, Tags("other", true), 7));
  EXPECT_TRUE(LogHas("Erasing stream by metadata or stream_id changed"));
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_IDs[0], 101);
}

TEST_F(StreamTableTest, MetadataTimestampFollowsTheSerialRule) {
  Receive(kA, Meta(0xFFFFFFF0u, Tags("cam", false)));
  Receive(kA, Meta(0x10, Tags("cam", false)));  // after the wrap: newer
  EXPECT_EQ(IP_Src_LastMetaTimeStamp[0], 0x10);
  Receive(kA, Meta(0x08, Tags("cam", false)));  // older
  EXPECT_EQ(IP_Src_LastMetaTimeStamp[0], 0x10);
}

TEST_F(StreamTableTest, IdentityChecksumsMatchTheReferenceAndStayInsideThePayload) {
  std::vector<wire::TagRecord> tags = {wire::TagU32(0x30, 77), wire::TagText(0x91, "slug"), wire::TagU8(0x21, 3),
                                       wire::TagU8(0xA0, 1),   wire::TagU8(0xAD, 2),          wire::TagText(0x99, "x")};
  wire::Bytes section = wire::TagSectionBytes(tags, true);
  StreamIdentity id = MetadataIdentity(section);
  wire::IdentityChecksums ref = wire::ReferenceIdentityChecksums(section);
  EXPECT_EQ(id.crc, ref.full_sum);
  EXPECT_EQ(id.crcShort, ref.short_sum);
  EXPECT_EQ(id.encStart, 77);
  EXPECT_EQ(id.abn, 1);
  EXPECT_EQ(id.role, 2);
  // A last record that claims more bytes than the section holds adds
  // nothing: the walk never reads past the end.
  wire::Bytes cut = wire::TagSectionBytes(tags, false);
  wire::Bytes longer = cut;
  longer.push_back(0x91);
  longer.push_back(200);
  longer.push_back('z');
  StreamIdentity c = MetadataIdentity(std::span<const uint8_t>(longer));
  StreamIdentity whole = MetadataIdentity(std::span<const uint8_t>(cut));
  EXPECT_EQ(c.crc, whole.crc);
  EXPECT_EQ(c.crcShort, whole.crcShort);
}

TEST_F(StreamTableTest, RelayServerDatagramSwitchesToTheStreamThroughTheServer) {
  std::strcpy(Server_IP, "198.51.100.10");
  addrServer.sin_addr.s_addr = kB.address;
  Receive(kA, Meta(1, Tags("direct", false)));
  EXPECT_GT(Receive(kA, Plain(2)), 0);
  EXPECT_EQ(IP_Src_EncID.load(), 100);
  EXPECT_TRUE(LogHas("Stream found(not server): [ 0] - ID:      100"));
  EXPECT_EQ(ipEmergency.load(), 0);
  // The relay's stream is registered by its metadata, and that same
  // datagram, coming from the relay, moves the choice over.
  EXPECT_GT(Receive(kB, Meta(1, Tags("relayed", false))), 0);
  EXPECT_GT(Receive(kB, Plain(3)), 0);
  EXPECT_EQ(IP_Src_EncID.load(), 101);
  EXPECT_EQ(ipEmergency.load(), 3);
  EXPECT_TRUE(LogHas("Stream found: [ 1] - ID:      101"));
  EXPECT_EQ(Receive(kA, Plain(4)), 0) << "the direct stream is no longer played";
}

TEST_F(StreamTableTest, DeadStreamsAreErasedUnlessTheDecoderStillPlaysTheActiveOne) {
  Receive(kA, Meta(1, Tags("one", false)));
  ASSERT_EQ(IP_Src_EncID.load(), 100);
  AdvanceTestClock(10000);
  DECODER_LAST_ACTIVE = timeGetTime() - 500;
  Receive(kC, Plain(1));
  EXPECT_EQ(IP_Src_Accepted, 2) << "the active stream stays while the decoder is busy";
  EXPECT_EQ(IP_Src_EncID.load(), 100);
  EXPECT_EQ(ipEmergency.load(), 0);
  DECODER_LAST_ACTIVE = timeGetTime() - 501;
  Receive(kC, Plain(2));
  EXPECT_TRUE(LogHas("erasing stream from IP_Src_Find (DEAD TIME OUT)"));
  EXPECT_TRUE(LogHas("current stream deleted"));
  EXPECT_EQ(ipEmergency.load(), 3);
  ASSERT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_IP_Ext[0][0], kC.address);
}

TEST_F(StreamTableTest, ReplacingASilentActiveStreamRaisesStopCodeThree) {
  Receive(kA, Meta(1, Tags("one", false)));
  ASSERT_EQ(IP_Src_EncID.load(), 100);
  Receive(kB, Meta(1, Tags("two", false)));
  EXPECT_EQ(ipEmergency.load(), 0);
  AdvanceTestClock(5000);
  EXPECT_GT(Receive(kB, Plain(2)), 0);
  EXPECT_EQ(IP_Src_EncID.load(), 101);
  EXPECT_EQ(ipEmergency.load(), 3);
}

TEST_F(StreamTableTest, FullTableTakesNo257thStreamAndNo21stFlow) {
  for (int i = 0; i < kMaxStreams; ++i) Receive(Flow{Addr("192.0.2.20"), uint16_t(10000 + i)}, Plain(1));
  ASSERT_EQ(IP_Src_Accepted, kMaxStreams);
  EXPECT_EQ(Receive(Flow{Addr("192.0.2.21"), 9}, Plain(1)), 0);
  EXPECT_EQ(Receive(Flow{Addr("192.0.2.21"), 10}, Plain(1)), 0);
  EXPECT_EQ(IP_Src_Accepted, kMaxStreams);
  std::string log = LogText();
  size_t first = log.find("Stream table full");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Stream table full", first + 1), std::string::npos) << "logged at most every 3 s";

  ResetStreamTableForTest();
  AdvanceTestClock(3000);
  for (int f = 0; f < kMaxFlows; ++f)
    EXPECT_GT(Receive(Flow{Addr("192.0.2.30"), uint16_t(20000 + f)}, Meta(1, Tags("many", false))), 0);
  ASSERT_EQ(IP_Src_Accepted_Ext[0], kMaxFlows);
  Flow extra{Addr("192.0.2.31"), 1};
  EXPECT_EQ(Receive(extra, Meta(1, Tags("many", false))), 0);
  EXPECT_EQ(IP_Src_Accepted, 1);
  EXPECT_EQ(IP_Src_Accepted_Ext[0], kMaxFlows);
  EXPECT_EQ(Receive(extra, Plain(5)), 0) << "datagrams of a refused flow are not played";
  EXPECT_TRUE(LogHas("new flow refused"));
}

TEST_F(StreamTableTest, MpudpNothingToPlayIsNeverDeliveredAndAckListsTheLast32) {
  EXPECT_GT(Receive(kA, Wrap(1, 1, Meta(1, Tags("wrapped", false)))), 0);
  ASSERT_EQ(IP_Src_IsMPUDP[0], 1);
  for (uint16_t seq = 2; seq <= 40; ++seq) {
    uint8_t control = seq == 20 ? 2 : seq == 21 ? 3 : 1;
    int played = Receive(kA, Wrap(seq, control, Plain(seq)));
    if (control >= 2) {
      EXPECT_EQ(played, 0) << "control " << int(control);
    } else {
      EXPECT_EQ(played, int(Plain(seq).size()) + 5);
    }
  }
  // Control 2 asks for nothing; every other wrapper was acknowledged.
  ASSERT_EQ(g_acks.size(), 39u);
  const SentAck& last = g_acks.back();
  EXPECT_EQ(last.address, kA.address);
  EXPECT_EQ(last.port, kA.port);
  auto ack = wire::ParseMpudpAck(last.bytes);
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->seq, 40);
  EXPECT_EQ(ack->echo, uint8_t(40 * 3));
  EXPECT_TRUE(ack->full);
  EXPECT_EQ(ack->latency_ms, 0xABCDEFu);
  std::vector<uint16_t> expected;
  for (uint16_t s = 9; s <= 40; ++s) expected.push_back(s);
  EXPECT_EQ(ack->seqs, expected);
  EXPECT_TRUE(LogHas("Filling mpudp stack for:"));
  EXPECT_TRUE(LogHas("mpudp_amt = 32"));
  EXPECT_FALSE(LogHas("mpudp_amt = 33"));
}

TEST_F(StreamTableTest, MpudpWrapperOfAnUnknownFlowGetsTheShortAckAndCreatesNothing) {
  EXPECT_EQ(Receive(kA, Wrap(7, 3, Plain(1))), 0);
  EXPECT_EQ(IP_Src_Accepted, 0);
  ASSERT_EQ(g_acks.size(), 1u);
  EXPECT_EQ(g_acks[0].bytes, (wire::Bytes{7, 0, 3, 0xF4, 21}));
  EXPECT_EQ(Receive(kA, Wrap(8, 2, {})), 0) << "an empty wrapper is not a packet";
  EXPECT_EQ(g_acks.size(), 1u);
}

TEST_F(StreamTableTest, AcknowledgementsGoToTheRoleTwoFlowAndNeverForRoleOneAlone) {
  Receive(kA, Wrap(1, 0, Meta(1, Tags("bonded", false, 0))));
  Receive(kB, Wrap(2, 0, Meta(1, Tags("bonded", false, 2))));
  ASSERT_EQ(IP_Src_Accepted_Ext[0], 2);
  g_acks.clear();
  Receive(kA, Wrap(3, 1, Plain(3)));
  ASSERT_EQ(g_acks.size(), 1u);
  EXPECT_EQ(g_acks[0].address, kB.address) << "redirected to the role-2 flow";
  EXPECT_EQ(g_acks[0].port, kB.port);

  ResetStreamTableForTest();
  g_acks.clear();
  Receive(kC, Wrap(1, 1, Meta(1, Tags("alone", false, 0))));
  ASSERT_EQ(g_acks.size(), 1u);
  Receive(kC, Wrap(2, 1, Meta(2, Tags("alone", false, 1))));
  EXPECT_EQ(g_acks.size(), 1u) << "role 1 without a role-2 flow is not acknowledged";
  // An unknown flow announcing role 1 creates nothing and gets no ack.
  Receive(kA, Wrap(3, 1, Meta(1, Tags("nobody", false, 1))));
  EXPECT_EQ(g_acks.size(), 1u);
  EXPECT_EQ(IP_Src_Accepted, 1);
}

}  // namespace
}  // namespace zorl::transport_test
