// The decompressor bundles' RTP reassembler driven through the generic
// reassembler stand-in: its rows, its image descriptions and hostile
// packets. The stand-in allocates each chunk at exactly the announced size,
// so a write past it shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Lib/packet/packetizer.h"
#include "tests/components/support/rtp_fixture.h"

namespace zorl::test {
namespace {

using zorl::platform::DeliverPacketList;
using zorl::platform::ReassemblerOutputFor;

// The library's packets of a frame.
std::vector<Bytes> LibraryPackets(const Frame& frame, int32_t maxSize) {
  // The packet count is one byte in the packet, so 255 buffers cover whatever count it can hold.
  // The spans point into the buffers, which must stay in place until the packets are copied out. A
  // frame the library refuses gives a count of 0 and so an empty result.
  std::vector<Bytes> buffers(255, Bytes(size_t(maxSize)));
  std::vector<std::span<uint8_t>> spans(buffers.begin(), buffers.end());
  std::vector<int32_t> sizes(255);
  const int32_t n = Codec_PacketizeFrame(maxSize, frame, spans, sizes);
  std::vector<Bytes> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(buffers[size_t(i)].begin(), buffers[size_t(i)].begin() + sizes[size_t(i)]);
  return out;
}

// The length field is the frame's first four bytes, lowest first, and does not count itself, so a
// whole frame takes FrameLength + 4 bytes. The top byte is widened before its shift so that 0x80
// or more does not run into the sign bit of an int.
uint32_t FrameLength(const Frame& f) { return uint32_t(f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24); }

TEST_F(RtpTest, ReassemblerInitializeAnnouncesTheDefaultDescription) {
  ComponentInstance rssm = Reassembler(kZC33);
  EXPECT_EQ(GetComponentVersion(rssm), 0x00036006);
  EXPECT_EQ(GetComponentVersion(OpenKind(kRTPReassemblerType, kZX33)), 0x00036006);
  Fixed dims[2] = {};
  ASSERT_EQ(RTPRssmGetInfo(rssm, FourCharCode("odim"), dims), noErr);
  EXPECT_EQ(dims[0], Long2Fix(160));
  EXPECT_EQ(dims[1], Long2Fix(120));
  Rect r{};
  ASSERT_EQ(RTPRssmGetInfo(rssm, FourCharCode("orct"), &r), noErr);
  EXPECT_EQ(r.right, 160);
  EXPECT_EQ(r.bottom, 120);
  const auto out = ReassemblerOutputFor(rssm);
  EXPECT_EQ(out.capabilityFlags, 0x00010002);
  EXPECT_EQ(out.capabilityMask, int32_t(0xFFFFFFFFu));
  ASSERT_EQ(out.descriptions.size(), 1u);
  // The record as it lies in memory (this processor's byte order).
  const char* fixture =
      "56000000" "3333435a" "00000000" "0000" "0000" "0100" "0100" "45564944" "00020000" "00020000"
      "a000" "7800" "0000a000" "00007800" "00000000" "0100"
      "10" "51756f7276616c656e205a4f524c2d33" "000000000000000000000000000000"
      "1800" "ffff";
  Bytes expected;
  for (const char* p = fixture; p[0] && p[1]; p += 2) expected.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  // 86 is 0x56, the size the record states in its own first four bytes.
  ASSERT_EQ(expected.size(), 86u);
  EXPECT_EQ(out.descriptions[0], expected);
}

TEST_F(RtpTest, ReassemblerRebuildsOneAndThreePacketFrames) {
  const std::vector<Frame> frames = MakeStream(352, 288, 0, "I");
  ComponentInstance rssm = Reassembler(kZC33);
  const Frame& frame = frames[0];
  const uint32_t whole = FrameLength(frame) + 4;

  // One packet.
  const std::vector<Bytes> one = LibraryPackets(frame, 64000);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(DeliverPacketList(rssm, {one[0]}), noErr);

  // Three packets, one per list; the frame's size is picked so it needs three.
  std::vector<Bytes> three;
  // Widens the packets by 16 bytes at a time until the frame falls into exactly three. The last
  // try stays in the vector, and the assertion below catches a search that ran out at 64000.
  int32_t size = 200;
  for (; size < 64000 && three.size() != 3; size += 16) three = LibraryPackets(frame, size);
  ASSERT_EQ(three.size(), 3u);
  for (const Bytes& p : three) ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
  // The last packet again alone: slots 0 and 1 were emptied by the rebuild.
  ASSERT_EQ(DeliverPacketList(rssm, {three[2]}), noErr);
  // The second packet lost.
  ASSERT_EQ(DeliverPacketList(rssm, {three[0]}), noErr);
  ASSERT_EQ(DeliverPacketList(rssm, {three[2]}), noErr);

  const auto out = ReassemblerOutputFor(rssm);
  // One entry for each delivered list, 0 where it asked for no chunk. The single packet gives
  // whole; packets 0, 1 and 2 give 0, 0 and whole; packet 2 alone gives whole; packets 0 and 2
  // give 0 and whole. The frame's last packet asks for the chunk even when others are missing,
  // hence four chunks.
  EXPECT_EQ(out.chunkSizes, (std::vector<uint32_t>{whole, 0, 0, whole, whole, 0, whole}));
  ASSERT_EQ(out.chunks.size(), 4u);
  EXPECT_EQ(out.chunks[0], frame);
  EXPECT_EQ(out.chunks[1], frame);
  EXPECT_EQ(out.chunks[2], Bytes(whole, 0)) << "incomplete frame gives a cleared chunk";
  EXPECT_EQ(out.chunks[3], Bytes(whole, 0)) << "lost packet gives a cleared chunk";
}

TEST_F(RtpTest, ReassemblerAnnouncesSizeChangesAndAfterReset) {
  const Frame small = MakeStream(352, 288, 0, "I")[0];
  const Frame large = MakeStream(720, 576, 0, "I")[0];
  ComponentInstance rssm = Reassembler(kZC33);
  auto announced = [&] { return ReassemblerOutputFor(rssm).descriptions.size(); };
  // Reads the width from bytes 32 and 33 of the newest description, low byte first; 352 lies there
  // as 60 01.
  auto lastWidth = [&] {
    const Bytes d = ReassemblerOutputFor(rssm).descriptions.back();
    return int(d[32] | d[33] << 8);
  };
  ASSERT_EQ(announced(), 1u);
  const std::vector<Bytes> smallPackets = LibraryPackets(small, 1200);
  // A single packet would complete the frame at once, and the check that the description comes
  // before the chunk would show nothing.
  ASSERT_GT(smallPackets.size(), 1u);
  // The description comes with the frame's first packet, before any chunk.
  ASSERT_EQ(DeliverPacketList(rssm, {smallPackets[0]}), noErr);
  EXPECT_EQ(announced(), 2u);
  EXPECT_EQ(lastWidth(), 352);
  EXPECT_EQ(ReassemblerOutputFor(rssm).chunkSizes, (std::vector<uint32_t>{0}));
  for (size_t i = 1; i < smallPackets.size(); ++i) ASSERT_EQ(DeliverPacketList(rssm, {smallPackets[i]}), noErr);
  EXPECT_EQ(announced(), 2u) << "same size: nothing new";
  for (const Bytes& p : LibraryPackets(large, 64000)) ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
  EXPECT_EQ(announced(), 3u);
  EXPECT_EQ(lastWidth(), 720);
  Fixed dims[2] = {};
  ASSERT_EQ(RTPRssmGetInfo(rssm, FourCharCode("odim"), dims), noErr);
  EXPECT_EQ(dims[0], Long2Fix(720));
  EXPECT_EQ(dims[1], Long2Fix(576));
  ASSERT_EQ(RTPRssmReset(rssm, 0), noErr);
  // The size is the same as before the reset, so the fourth description can only come from the
  // reset.
  for (const Bytes& p : LibraryPackets(large, 64000)) ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
  EXPECT_EQ(announced(), 4u) << "Reset announces again";
  const auto out = ReassemblerOutputFor(rssm);
  EXPECT_EQ(out.chunks.back(), large);
}

// Takes the packet by value, so the caller's copy stays intact, and writes the length lowest byte
// first, the order FrameLength reads: 2 becomes 02 00 00 00. The packet must reach past the field,
// as no bounds are checked.
Bytes WithLength(Bytes p, uint32_t length) {
  for (int i = 0; i < 4; ++i) p[size_t(kPacketFrameLength + i)] = uint8_t(length >> (8 * i));
  return p;
}
Bytes WithByte(Bytes p, int32_t at, uint8_t value) {
  p[size_t(at)] = value;
  return p;
}

// Each row feeds a fresh reassembler its bad packets and then the untouched frame. Apart from the
// empty payload, the dropped rows alter the frame's last packet, the one that would otherwise ask
// for a chunk, so a chunk size of 0 proves the drop. The other rows reach the true last packet and
// must give one cleared chunk.
TEST_F(RtpTest, ReassemblerDropsHostilePackets) {
  const Frame frame = MakeStream(352, 288, 0, "I")[0];
  const std::vector<Bytes> p = LibraryPackets(frame, 400);
  ASSERT_GE(p.size(), 3u);
  const Frame other = MakeStream(352, 288, 0, "IP")[1];
  const std::vector<Bytes> q = LibraryPackets(other, 400);
  ASSERT_GE(q.size(), 2u);
  const uint8_t n = uint8_t(p.size());
  const Bytes& last = p.back();
  // The length 255 * 64000 - 3 is 16,319,997; with the four length bytes the frame would take
  // 16,320,001, one byte more than 255 packets of 64000 hold.
  const struct {
    const char* name;
    std::vector<std::vector<Bytes>> lists;  // each delivered as one list
    bool dropped;                           // the last list asks for no chunk
  } rows[] = {
      {"empty payload", {{Bytes{}}}, true},
      {"payload under a header", {{Bytes(last.begin(), last.begin() + 15)}}, true},
      {"length 0xFFFFFFFF", {{WithLength(last, 0xFFFFFFFFu)}}, true},
      {"length under a header", {{WithLength(last, 2)}}, true},
      {"length past 255 largest packets", {{WithLength(last, 255u * 64000u - 3u)}}, true},
      {"count 0", {{WithByte(WithByte(last, kPacketCount, 0), kPacketIndex, 0)}}, true},
      {"index at the count", {{WithByte(last, kPacketIndex, n)}}, true},
      {"index above the count", {{WithByte(last, kPacketIndex, 0xFF)}}, true},
      {"stale sequence with another length",
       {std::vector<Bytes>{WithLength(p[0], FrameLength(frame) + 1)}, {p[1]}, {p[2]}}, false},
      {"two frames mixed", {{q[0]}, {p[1]}, {p[2]}}, false},
  };
  for (const auto& row : rows) {
    ComponentInstance rssm = Reassembler(kZC33);
    std::vector<std::vector<Bytes>> lists = row.lists;
    // Every row but the first few ends with the frame's last packet; fill in
    // the middle packets so only the hostile one is missing or wrong.
    if (!row.dropped)
      for (size_t i = 3; i < p.size(); ++i) lists.push_back({p[i]});
    for (const auto& list : lists) DeliverPacketList(rssm, list);
    const auto out = ReassemblerOutputFor(rssm);
    ASSERT_FALSE(out.chunkSizes.empty()) << row.name;
    if (row.dropped) {
      EXPECT_EQ(out.chunkSizes.back(), 0u) << row.name;
      EXPECT_TRUE(out.chunks.empty()) << row.name;
      EXPECT_EQ(out.descriptions.size(), 1u) << row.name << ": a dropped packet announces nothing";
    } else {
      ASSERT_EQ(out.chunks.size(), 1u) << row.name;
      EXPECT_EQ(out.chunks[0], Bytes(FrameLength(frame) + 4, 0)) << row.name;
    }
    // The slots hold nothing of the hostile packets: the frame now comes whole.
    for (const Bytes& packet : p) DeliverPacketList(rssm, {packet});
    const auto after = ReassemblerOutputFor(rssm);
    ASSERT_FALSE(after.chunks.empty()) << row.name;
    // Only the newest chunk is compared, since a row that was not dropped has already left a
    // cleared chunk before it.
    EXPECT_EQ(after.chunks.back(), frame) << row.name;
  }
}

TEST_F(RtpTest, ReassemblerLosesOnlyTheFrameWhoseCopyFails) {
  const Frame frame = MakeStream(352, 288, 0, "I")[0];
  const std::vector<Bytes> p = LibraryPackets(frame, 1200);
  ASSERT_GE(p.size(), 2u);
  ComponentInstance rssm = Reassembler(kZC33);
  ASSERT_EQ(DeliverPacketList(rssm, {p[0]}), noErr);
  zorl::platform::FailNthAllocationForTest(1);  // the next packet's copy
  // These results go unchecked because the delivery that meets the failed allocation may report
  // it.
  for (size_t i = 1; i < p.size(); ++i) DeliverPacketList(rssm, {p[i]});
  zorl::platform::FailNthAllocationForTest(0);
  for (const Bytes& packet : p) ASSERT_EQ(DeliverPacketList(rssm, {packet}), noErr);
  const auto out = ReassemblerOutputFor(rssm);
  // The first pass still asks for its chunk but gets it cleared, as one packet was not kept; the
  // second pass, with allocations working again, gives the frame whole.
  ASSERT_EQ(out.chunks.size(), 2u);
  EXPECT_EQ(out.chunks[0], Bytes(FrameLength(frame) + 4, 0));
  EXPECT_EQ(out.chunks[1], frame);
}

}  // namespace
}  // namespace zorl::test
