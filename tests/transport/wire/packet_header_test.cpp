/*
 * Pins the 8-byte packet header reader and writer, and the payload type classifier, to references
 * that don't come from the code under test. Put and Get wrap the two header calls, check that each
 * reports 8 bytes and return the result, so tests chain them into round trips in both directions.
 * Those round trips are backed by a hex fixture and by the wire kit's own header writer. The
 * classifier is compared with a table spelled out here and with hand-picked types. Tests share no
 * state, and random cases use a fixed seed.
 */
#include "Transport/wire/packet_header.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "Transport/wire/payload_types.h"
#include "tests/support/wire_kit/hex_fixture.h"
#include "tests/support/wire_kit/packet_builder.h"

namespace {

using zorl::receiver::GetLE_QV_RTP;
using zorl::receiver::IsPayloadVideo;
using zorl::receiver::PutLE_QV_RTP;
using zorl::receiver::QV_RTP;
using zorl::wire::Bytes;

Bytes Put(const QV_RTP& h) {
  Bytes out(8, 0xEE);
  // EXPECT rather than ASSERT, because gtest's fatal checks can't be used in a function that
  // returns a value.
  EXPECT_EQ(PutLE_QV_RTP(h, out), 8);
  return out;
}

QV_RTP Get(std::span<const uint8_t> in) {
  // The 0x55 pattern makes a field that the reader left unset differ from the expected value
  // instead of passing as zero.
  QV_RTP h{0x5555, 0x55, 0x55, 0x55555555};
  EXPECT_EQ(GetLE_QV_RTP(h, in), 8);
  return h;
}

void ExpectSame(const QV_RTP& a, const QV_RTP& b) {
  EXPECT_EQ(a.SequenceNumber, b.SequenceNumber);
  EXPECT_EQ(a.StreamID, b.StreamID);
  EXPECT_EQ(a.PayloadType, b.PayloadType);
  EXPECT_EQ(a.TimeStamp, b.TimeStamp);
}

TEST(PacketHeader, WireBytesFollowTheFixture) {
  const Bytes packet = zorl::wire::ReadHexFixture(ZORL_TRANSPORT_FIXTURES "/packet.hex");
  const QV_RTP h = Get(packet);
  EXPECT_EQ(h.SequenceNumber, 0x1234);
  EXPECT_EQ(h.StreamID, 7);
  EXPECT_EQ(h.PayloadType, 0xFC);
  EXPECT_EQ(h.TimeStamp, 0x89ABCDEFu);
  EXPECT_EQ(Put(h), Bytes(packet.begin(), packet.begin() + 8));
}

TEST(PacketHeader, SequenceWrapRoundTripsByteForByte) {
  // 65535 followed by 0 in the same stream: both come back unchanged, and
  // the bytes equal what the kit's own writer makes of the same fields.
  for (const QV_RTP h : {QV_RTP{65535, 3, 0x32, 1000}, QV_RTP{0, 3, 0x32, 1033}}) {
    const Bytes wire = Put(h);
    EXPECT_EQ(wire, zorl::wire::HeaderBytes({h.SequenceNumber, h.StreamID, h.PayloadType, h.TimeStamp}));
    // The kit's bytes above catch a mistake made the same way in Put and Get, such as a swapped
    // byte order, which these round trips would let through.
    ExpectSame(Get(wire), h);
    EXPECT_EQ(Put(Get(wire)), wire);
  }
}

TEST(PacketHeader, RandomHeadersRoundTrip) {
  std::mt19937 rng(6101);
  for (int i = 0; i < 2000; ++i) {
    // Braced initialisers are evaluated left to right, so the fixed seed yields the same headers
    // on each run and a failure can be repeated.
    const QV_RTP h{static_cast<uint16_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                   static_cast<uint32_t>(rng())};
    const Bytes wire = Put(h);
    ASSERT_EQ(wire, zorl::wire::HeaderBytes({h.SequenceNumber, h.StreamID, h.PayloadType, h.TimeStamp}));
    ExpectSame(Get(wire), h);
    // Random wire bytes read and write back unchanged.
    Bytes raw(8);
    for (auto& b : raw) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(Put(Get(raw)), raw);
  }
}

TEST(PacketHeader, ShortBuffersAreRefusedUntouched) {
  const QV_RTP h{1, 2, 3, 4};
  for (size_t n = 0; n < 8; ++n) {
    Bytes out(n, 0xEE);
    EXPECT_EQ(PutLE_QV_RTP(h, out), 0) << n;
    EXPECT_EQ(out, Bytes(n, 0xEE));
    // The 9s differ from the 0x11 input bytes, so even a partly filled header would show.
    QV_RTP got{9, 9, 9, 9};
    const Bytes in(n, 0x11);
    EXPECT_EQ(GetLE_QV_RTP(got, in), 0) << n;
    ExpectSame(got, QV_RTP{9, 9, 9, 9});
  }
  // A longer buffer: only the first 8 bytes are written or read.
  Bytes out(12, 0xEE);
  EXPECT_EQ(PutLE_QV_RTP(h, out), 8);
  EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(4, 0xEE));
}

// The video table as the protocol lists it, written out type by type.
struct Expected {
  int video, chroma, count, index;
};

// The index is the distance from the first type of the group: 0x46 falls in 0x44 to 0x47 and gives
// {1, 1, 4, 2}. Types outside the listed ranges, such as 0x4C, reach the final line of zeros.
Expected ExpectedVideo(int t) {
  if (t == 0x32 || t == 0xEC) return {1, 0, 0, 0};
  if (t == 0x33) return {1, 1, 0, 0};
  if (t >= 0x40 && t <= 0x43) return {1, 0, 4, t - 0x40};
  if (t >= 0x44 && t <= 0x47) return {1, 1, 4, t - 0x44};
  if (t >= 0x48 && t <= 0x49) return {1, 0, 2, t - 0x48};
  if (t >= 0x4A && t <= 0x4B) return {1, 1, 2, t - 0x4A};
  if (t >= 0x50 && t <= 0x57) return {1, 0, 8, t - 0x50};
  if (t >= 0x58 && t <= 0x5F) return {1, 1, 8, t - 0x58};
  return {0, 0, 0, 0};
}

TEST(PayloadTypes, IsPayloadVideoAgreesOverEveryType) {
  for (int t = 0; t < 256; ++t) {
    const Expected e = ExpectedVideo(t);
    // No expected value is -7, so the checks also prove that the outputs are written for types
    // that aren't video.
    int chroma = -7, count = -7, index = -7;
    EXPECT_EQ(IsPayloadVideo(t, &chroma, &count, &index), e.video) << std::hex << t;
    EXPECT_EQ(chroma, e.chroma) << std::hex << t;
    EXPECT_EQ(count, e.count) << std::hex << t;
    EXPECT_EQ(index, e.index) << std::hex << t;
    // Null outputs are accepted in any combination.
    EXPECT_EQ(IsPayloadVideo(t, nullptr, nullptr, nullptr), e.video);
    int only = -7;
    EXPECT_EQ(IsPayloadVideo(t, nullptr, &only, nullptr), e.video);
    EXPECT_EQ(only, e.count);
    only = -7;
    EXPECT_EQ(IsPayloadVideo(t, nullptr, nullptr, &only), e.video);
    EXPECT_EQ(only, e.index);
  }
}

TEST(PayloadTypes, NamedCases) {
  struct Case {
    int type, video, chroma, count, index;
  };
  // The last three rows don't fit in a byte. Cut to eight bits, 0x32 + 256 would become 0x32,
  // which is video, so that row requires the whole int to be judged.
  const Case cases[] = {
      {0x4B, 1, 1, 2, 1}, {0x33, 1, 1, 0, 0}, {0xEC, 1, 0, 0, 0}, {0x34, 0, 0, 0, 0}, {0x4C, 0, 0, 0, 0},
      {0x60, 0, 0, 0, 0}, {0xA0, 0, 0, 0, 0}, {0xFD, 0, 0, 0, 0}, {-1, 0, 0, 0, 0},   {256, 0, 0, 0, 0},
      {0x32 + 256, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int chroma = 5, count = 5, index = 5;
    EXPECT_EQ(IsPayloadVideo(c.type, &chroma, &count, &index), c.video) << c.type;
    EXPECT_EQ(chroma, c.chroma) << c.type;
    EXPECT_EQ(count, c.count) << c.type;
    EXPECT_EQ(index, c.index) << c.type;
  }
}

TEST(PayloadTypes, VideoConstantsNameTheirGroups) {
  using namespace zorl::receiver;
  struct Group {
    uint8_t first;
    int chroma, count;
  };
  const Group groups[] = {{kPayloadVideo420, 0, 0},        {kPayloadVideo422, 1, 0},
                          {kPayloadVideo4Slices420, 0, 4}, {kPayloadVideo4Slices422, 1, 4},
                          {kPayloadVideo2Slices420, 0, 2}, {kPayloadVideo2Slices422, 1, 2},
                          {kPayloadVideo8Slices420, 0, 8}, {kPayloadVideo8Slices422, 1, 8}};
  for (const Group& g : groups) {
    // A count of 0 means an uncut picture, which still has one type to check, hence the minimum of
    // 1. A group of 4 is walked from first to first + 3, expecting index 0 to 3.
    for (int i = 0; i < std::max(g.count, 1); ++i) {
      int chroma, count, index;
      ASSERT_EQ(IsPayloadVideo(g.first + i, &chroma, &count, &index), 1);
      EXPECT_EQ(chroma, g.chroma);
      EXPECT_EQ(count, g.count);
      EXPECT_EQ(index, i);
    }
  }
  EXPECT_EQ(IsPayloadVideo(kPayloadEncryptedVideo, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(IsPayloadVideo(kPayloadEncryptedAudio, nullptr, nullptr, nullptr), 0);
}

}  // namespace
