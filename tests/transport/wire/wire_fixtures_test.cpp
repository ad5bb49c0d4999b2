// The wire kit against hand-written fixtures: each unit's bytes, made from
// the layout tables by hand, equal what the kit's builder writes from the
// plain fields, and the kit's parsers read the receiver's replies back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Lib/packet/packetizer.h"
#include "tests/support/wire_kit/hex_fixture.h"
#include "tests/support/wire_kit/interface_info_builder.h"
#include "tests/support/wire_kit/media_payloads.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/packet_builder.h"
#include "tests/support/wire_kit/parity.h"
#include "tests/support/wire_kit/receiver_replies.h"
#include "tests/support/wire_kit/recording_builder.h"
#include "tests/support/wire_kit/video_packets.h"

namespace {

using namespace zorl::wire;

// Runs the kit's builders on plain field values and compares the result byte for byte with
// hand-made hex files, then runs the reply parsers over other hex files and checks the fields that
// come out. Fixture loads a file, and EXPECT_BYTES does the comparison for the builder tests.
// Nested units are made from the inside out: a packet is serialised first, then wrapped, framed or
// recorded. The limit tests at the end need no files and pin sizes and argument checks. The video
// test also depends on packetizer_seed, a global that it sets before building.
Bytes Fixture(const std::string& name) { return ReadHexFixture(std::string(ZORL_TRANSPORT_FIXTURES "/") + name); }

// The built expression is evaluated once, into a local, because its value is printed as well as
// compared. Its commas must stay inside parentheses, since the preprocessor would split the
// argument at a comma that only braces enclose. The do/while makes the macro one statement.
#define EXPECT_BYTES(fixture, built)                                                     \
  do {                                                                                   \
    const Bytes want_ = Fixture(fixture);                                                \
    const Bytes got_ = (built);                                                          \
    EXPECT_EQ(got_, want_) << fixture << "\n want " << ToHex(want_) << "\n  got " << ToHex(got_); \
  } while (0)

TEST(WireFixtures, PlainPackets) {
  // Header fields go in as sequence number, stream identifier, type and timestamp. The bytes of
  // 0x89ABCDEF all differ, so a wrong byte order cannot pass.
  EXPECT_BYTES("packet.hex", BuildPacket({{0x1234, 7, 0xFC, 0x89ABCDEF}, {1, 2, 3}}));
  EXPECT_BYTES("restart.hex", BuildPacket(RestartPacket({65535, 9, 0, 0x12345678})));
}

TEST(WireFixtures, AudioCaptionAndVancPayloads) {
  const Bytes caption = {0x14, 0x2C, 0x94, 0x20, 0xC1, 0xC2};
  EXPECT_BYTES("captions.hex", BuildPacket({{1, 2, kTypeCaptions, 400}, CaptionPayload(caption)}));

  // 0x3FF is the largest word the builder takes; the limits test below shows 0x400 refused.
  const uint16_t values[] = {0x3FF, 0x001, 0x200, 0x155, 0x0AA};
  EXPECT_BYTES("vanc.hex", BuildPacket({{2, 2, kTypeVanc, 400}, VancPayload(values)}));

  // Each frame is exactly 33 bytes. After the first byte f0 counts 0x00 to 0x1F and f1 0x20 to
  // 0x3F, so swapped frames or a shift by one byte change the result.
  Bytes f0(33), f1(33);
  f0[0] = 0xD8;
  f1[0] = 0xD9;
  for (int i = 1; i < 33; ++i) {
    f0[static_cast<size_t>(i)] = static_cast<uint8_t>(i - 1);
    f1[static_cast<size_t>(i)] = static_cast<uint8_t>(0x20 + i - 1);
  }
  EXPECT_BYTES("gsm.hex", BuildPacket({{3, 2, AudioType(kTypeGsm, false), 4000}, GsmPayload({f0, f1})}));

  const Bytes adts = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x3F, 0xFC, 0x21, 0x00, 0x49};
  EXPECT_BYTES("aac.hex", BuildPacket({{4, 2, AudioType(kTypeAac, true), 4000}, AacPayload({adts})}));

  EXPECT_BYTES("celp.hex",
               BuildPacket({{5, 2, AudioType(kTypeCelp, false), 4000}, CelpPayload({{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}})}));
}

TEST(WireFixtures, Metadata) {
  Metadata m;
  m.prebuffer_kib = 512;
  m.delay_centis = 150;
  m.bitrate_kbps = 8000;
  m.fec = {2, 10, 3, 1};
  // One record of each helper, with 8-bit, 16-bit, 32-bit and text values, so the width and byte
  // order of each are pinned together.
  m.tags = {TagU8(0x21, 1), TagU16(0x25, 576), TagU32(0x30, 0x5F5E1000), TagText(0x91, "News")};
  EXPECT_BYTES("metadata.hex", BuildPacket(MetadataPacket({0x0100, 5, 0, 0x1000}, m)));

  // The damaged section, written byte by byte through the raw form and
  // through records that misstate their lengths.
  Metadata bare;
  bare.fec = {0, 0, 0, 0};
  bare.format = 0x21;
  // The 0x91 record claims 0x10 = 16 bytes while two follow, and nothing closes the section.
  const Bytes section = {0x25, 0x01, 0x40, 0x91, 0x10, 0x41, 0x42};
  EXPECT_BYTES("metadata_malformed.hex", BuildPacket({{0x0101, 5, kTypeMetadata, 0x1000}, MetadataPayloadRaw(bare, section)}));
  // With nullopt the record's real length is written, here 1; the second record's 0x10 replaces
  // its real length of 2. That gives 25 01 40 and 91 10 41 42, the same bytes as the raw section.
  bare.tags = {TagRecord{0x25, {0x40}, std::nullopt}, TagRecord{0x91, {0x41, 0x42}, 0x10}};
  // A closing end tag would add to the section and break the match with the raw form.
  bare.end_tag = false;
  // The type is passed as 0 yet the fixture is the one that kTypeMetadata produced above, so
  // MetadataPacket has to fill in the type itself.
  EXPECT_BYTES("metadata_malformed.hex", BuildPacket(MetadataPacket({0x0101, 5, 0, 0x1000}, bare)));
}

TEST(WireFixtures, InterfaceInformation) {
  // The numbers run across the 16-bit wrap: counted from 0xFFFE they are offsets 0, 1 and 3, and
  // 0x0000 at offset 2 is the gap.
  const uint16_t received[] = {0xFFFE, 0xFFFF, 0x0001};
  const Bytes payload = InterfaceInfoPayload(
      {InterfaceName("eth0"), ProviderName("ACME"), SendTime(0x01020304, 500000), SequenceBitmapOf(0xFFFE, received)});
  EXPECT_BYTES("interface_info.hex", BuildPacket({{6, 2, kTypeInterfaceInfo, 0}, payload}));
}

TEST(WireFixtures, MpudpWrappersAndTcpFraming) {
  const Bytes inner5 = BuildPacket({{5, 1, 0xFC, 0}, {0xAA}});
  // The sequence number, control and echo used here are the ones the full acknowledgement fixture
  // is expected to carry back.
  EXPECT_BYTES("mpudp_f7.hex", WrapMpudp({0x0102, 3, kTypeMpudp5, 0x99, {}, inner5}));
  const Bytes inner13 = BuildPacket({{0, 1, 0x32, 16}, {}});
  EXPECT_BYTES("mpudp_f6.hex", WrapMpudp({0xFFFF, 1, kTypeMpudp13, 0, {1, 2, 3, 4, 5, 6, 7, 8}, inner13}));
  // A 9-byte packet is followed by a bare 8-byte header, so each frame needs its own length.
  EXPECT_BYTES("tcp_framing.hex", TcpStream({inner5, BuildPacket({{6, 1, 0xFC, 0}, {}})}));
}

TEST(WireFixtures, Recording) {
  const Bytes packet = BuildPacket({{5, 1, 0xFC, 0}, {0xAA}});
  RecordingRecord good = PacketRecord(packet);
  RecordingRecord empty;
  empty.junk_before = {0x00, 0xB5, 0xFF};
  RecordingRecord too_long;
  // One more than the 2000 bytes a packet may have.
  too_long.declared_length = 2001;
  RecordingRecord cut = PacketRecord(BuildPacket({{6, 1, 0xFC, 0}, {0xAA}}));
  // The record stops short of its 9-byte packet. It has to stay last in the file, or a reader
  // would take the next record's bytes for the missing ones.
  cut.written = 4;
  EXPECT_BYTES("recording.hex", RecordingFile({{'Z', 'O', 'R', 'L'}, 1, 1920, 1080}, {good, empty, too_long, cut}));
}

TEST(WireFixtures, Parity) {
  // The sequence numbers here are placeholders: ProtectStream numbers from 10, giving data 10 and
  // 11 and the parity 12. Serialised, the packets have 10 and 9 bytes, so the parity's length
  // field is 10 ^ 9 = 3.
  const std::vector<Packet> data = {{{0, 1, 0xFC, 0x100}, {0x11, 0x22}}, {{0, 1, 0xFC, 0x100}, {0x33}}};
  FecPlan xor_plan;
  xor_plan.group = 2;
  const std::vector<Packet> x = ProtectStream(data, 10, xor_plan);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_BYTES("xor_parity.hex", BuildPacket(x[2]));

  FecPlan erasure;
  erasure.kind = FecPlan::Kind::kErasure;
  erasure.group = 2;
  erasure.parities = 2;
  const std::vector<Packet> e = ProtectStream(data, 10, erasure);
  ASSERT_EQ(e.size(), 4u);
  // Index 3 is the second parity. The first is a plain XOR, so this is the one that exercises
  // field multiplication.
  EXPECT_BYTES("erasure_parity.hex", BuildPacket(e[3]));
}

TEST(WireFixtures, SinglePacketVideo) {
  // The sequence byte is the low 8 bits of the packetizer's frame counter.
  packetizer_seed = 0x41;
  const Bytes frame = {0x07, 0x00, 0x00, 0x00, 0xD7, 0x02, 0x00, 0x01, 0x80, 0x00, 0x00};
  VideoPacketSpec spec;
  spec.first_seq = 16;
  spec.stream_id = 2;
  spec.timestamp = 0x500;
  const std::vector<Packet> packets = VideoPackets(frame, spec);
  // Checked before packets[0] is used; an 11-byte frame must not be split.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_BYTES("video_single.hex", BuildPacket(packets[0]));
}

TEST(WireReplies, MpudpAcknowledgements) {
  const auto full = ParseMpudpAck(Fixture("mpudp_ack_full.hex"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->seq, 0x0102);
  EXPECT_EQ(full->control, 3);
  EXPECT_EQ(full->echo, 0x99);
  EXPECT_TRUE(full->full);
  // The value needs more than 16 bits, so a parser that read two bytes would fail.
  EXPECT_EQ(full->latency_ms, 0x012345u);
  EXPECT_EQ(full->seqs, (std::vector<uint16_t>{0x0100, 0x0101, 0x0102}));

  const auto brief = ParseMpudpAck(Fixture("mpudp_ack_short.hex"));
  ASSERT_TRUE(brief);
  EXPECT_FALSE(brief->full);
  EXPECT_EQ(brief->seq, 0x0102);
  EXPECT_EQ(brief->control, 1);
  EXPECT_TRUE(brief->seqs.empty());

  // Malformed replies are refused, never read past their end.
  const Bytes good = Fixture("mpudp_ack_full.hex");
  // Each damaged copy starts from a good reply and spoils one thing, so the refusal can be put
  // down to that byte or length.
  Bytes odd = good;
  odd.pop_back();  // half a sequence number
  Bytes wrong_type = good;
  wrong_type[3] = 0xF7;
  Bytes no_zero = good;
  no_zero[8] = 1;
  // Nine bytes come before the list and each number takes two, so this holds 33 numbers, one over
  // the limit; the block after the loop shows that 32 pass.
  Bytes too_many(9 + 33 * 2, 0);
  too_many[3] = 0xF4;
  const Bytes cases[] = {odd, wrong_type, no_zero, too_many, Bytes(4, 0), Bytes(6, 0), Bytes{}};
  for (const Bytes& c : cases) EXPECT_FALSE(ParseMpudpAck(c)) << ToHex(c);
  Bytes most(9 + 32 * 2, 0);
  most[3] = 0xF4;
  ASSERT_TRUE(ParseMpudpAck(most));
  EXPECT_EQ(ParseMpudpAck(most)->seqs.size(), 32u);
}

TEST(WireReplies, RetransmitRequest) {
  const auto r = ParseRetransmitRequest(Fixture("retransmit_request.hex"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first_missing, 101);
  EXPECT_EQ(r->missing_count, 3);
  EXPECT_EQ(r->request_id, 7);
  Bytes bad = Fixture("retransmit_request.hex");
  bad[0] = 0xFA;
  EXPECT_FALSE(ParseRetransmitRequest(bad));
  // The first byte is right here and in the next case, but 6 and 8 bytes are both refused:
  // trailing bytes are not ignored.
  EXPECT_FALSE(ParseRetransmitRequest(Bytes{0xFB, 1, 0, 1, 0, 1}));
  EXPECT_FALSE(ParseRetransmitRequest(Bytes{0xFB, 1, 0, 1, 0, 1, 0, 0}));
}

TEST(WireLimits, BuildersRefuseOversizePacketsUnlessAsked) {
  // The header takes 8 bytes, so 1992 bytes of payload reach the 2000-byte limit exactly.
  const Packet largest{{1, 1, 0xA1, 0}, Bytes(1992, 0x5A)};
  EXPECT_EQ(BuildPacket(largest).size(), 2000u);
  const Packet over{{1, 1, 0xA1, 0}, Bytes(1993, 0x5A)};
  EXPECT_THROW(BuildPacket(over), std::length_error);
  EXPECT_EQ(BuildPacket(over, Oversize::kAllow).size(), 2001u);

  const Bytes inner = BuildPacket(over, Oversize::kAllow);
  EXPECT_THROW(WrapMpudp({1, 0, kTypeMpudp5, 0, {}, inner}), std::length_error);
  // The wrapper adds 5 bytes to the 2001 of the inner packet.
  EXPECT_EQ(WrapMpudp({1, 0, kTypeMpudp5, 0, {}, inner}, Oversize::kAllow).size(), 2006u);
  EXPECT_THROW(TcpFrame(inner), std::length_error);
  EXPECT_THROW(RecordingFile({}, {PacketRecord(inner)}), std::length_error);
  // The sum is the 12-byte file header, 5 bytes ahead of the packet in its record, and the packet.
  EXPECT_EQ(RecordingFile({}, {PacketRecord(inner)}, Oversize::kAllow).size(), 12u + 5u + 2001u);

  // Parity packets of data packets too long to protect within the limit.
  FecPlan plan;
  plan.group = 2;
  const std::vector<Packet> full = {largest, largest};
  // Both packets are legal alone, but XOR parity puts an 8-byte header and 5 bytes of fields
  // before an image as long as the longest packet: 8 + 5 + 2000 = 2013.
  EXPECT_THROW(ProtectStream(full, 0, plan), std::length_error);

  // Video packets are cut to fit the limit.
  VideoPacketSpec spec;
  // The setting itself is refused, as an invalid argument, although this 11-byte frame would fit
  // under any such limit.
  spec.max_packet_bytes = 2001;
  const Bytes frame = {0x07, 0x00, 0x00, 0x00, 0xD7, 0x02, 0x00, 0x01, 0x80, 0x00, 0x00};
  EXPECT_THROW(VideoPackets(frame, spec), std::invalid_argument);
}

TEST(WireLimits, ArgumentsOutsideTheLayoutsAreRefused) {
  EXPECT_THROW(GsmPayload({Bytes(32)}), std::invalid_argument);
  const uint16_t eleven_bits[] = {0x400};
  EXPECT_THROW(VancPayload(eleven_bits), std::invalid_argument);
  Metadata m;
  m.fec = {1, 2, 3, 4, 5};
  EXPECT_THROW(MetadataPayload(m), std::invalid_argument);
  EXPECT_THROW(VideoPayloadType(0, 3, 0), std::invalid_argument);
  EXPECT_THROW(VideoPayloadType(0, 2, 2), std::invalid_argument);
  EXPECT_THROW(VideoPayloadType(2, 0, 0), std::invalid_argument);
  EXPECT_THROW(ParseHex("0g"), std::invalid_argument);
  EXPECT_THROW(ParseHex("012"), std::invalid_argument);
  // CELP with a count that does not split the frames, on purpose.
  EXPECT_EQ(CelpPayload({{1, 2, 3}}, 2), (Bytes{2, 1, 2, 3}));
}

}  // namespace
