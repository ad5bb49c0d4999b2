/*
 * Cuts synthetic frames into packets, checks the packet bytes against the frame, and puts them
 * back together with two reassemblers. Builder functions supply frames with known section
 * positions, Packetize turns one into a Cut, and the Cut's packets go through Reassemble, which
 * works between guard pages so that a stray access faults. The wire check reads packets without
 * the reassembler, so matching errors on both sides cannot cancel out. Other tests lose, damage or
 * hand-write packets and look at the dropped or rebuilt frame. Random generators have fixed seeds,
 * so a failing run repeats.
 */
#include "Lib/packet/packetizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/frame_format.h"
#include "tests/support/frame_builder.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::BuildFrame;
using zorl::test::BuiltFrame;
using zorl::test::BuiltSection;
using zorl::test::GuardBuffer;
using zorl::test::HeaderWord;
using zorl::test::SectionSpec;
using Bytes = std::vector<uint8_t>;

// ---- Frames ----

Bytes RandomBytes(size_t n, std::mt19937& rng, int alphabet = 256) {
  // The alphabet is a count of values, not a top value: 6 gives bytes 0 to 5, and the default of
  // 256 gives the full byte range.
  std::uniform_int_distribution<int> d(0, alphabet - 1);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(d(rng));
  return b;
}

// A raw section of n payload bytes; the first byte is never 0, so a
// quantisation header made this way carries residual.
Bytes Raw(size_t n, std::mt19937& rng) {
  Bytes p = RandomBytes(n, rng);
  if (!p.empty() && p[0] == 0) p[0] = 1;
  return zorl::test::RawSection(p);
}

// A byte-coded section of n payload bytes from a small alphabet, the kind
// of payload the coder is used for.
Bytes Coded(size_t n, std::mt19937& rng) { return zorl::test::CodedSection(RandomBytes(n, rng, 6)); }

// A quantisation header without residual: the frame ends after it.
Bytes NoResidual() { return zorl::test::RawSection(Bytes{0, 0}); }

// The numbers 43 and 39 are indices into ZORL3_Resolutions, not sizes. ExpectDropped reads them
// back from bits 8 to 13 and bits 2 to 7 of the word; the two bits above them hold the frame code.
uint16_t Word720x576(int32_t code) { return HeaderWord(code, 43, 39); }

// Carries the sections of a P frame in their fixed order, which is not numerical: 16 to 20 come
// first, then 1 to 5, 58 and 7 to 9. Raw and coded sections alternate irregularly and section 17
// is empty, so small packets meet many kinds of boundary. Section 1 comes from Raw, whose first
// byte is not 0, so the sections after it belong to the frame.
BuiltFrame TinyP(std::mt19937& rng) {
  return BuildFrame(Word720x576(zorl::test::kCodeP),
                    {{16, Raw(6, rng)}, {17, Raw(0, rng)}, {18, Coded(12, rng)}, {19, Raw(2, rng)},
                     {20, Raw(4, rng)}, {1, Raw(4, rng)}, {2, Raw(8, rng)}, {3, Coded(20, rng)},
                     {4, Raw(3, rng)}, {5, Coded(16, rng)}, {58, Raw(2, rng)}, {7, Coded(10, rng)},
                     {8, Raw(6, rng)}, {9, Coded(24, rng)}});
}

BuiltFrame MediumI(std::mt19937& rng) {
  return BuildFrame(Word720x576(zorl::test::kCodeI),
                    {{1, Raw(6, rng)}, {4, Raw(300, rng)}, {5, Coded(800, rng)}, {58, Raw(40, rng)},
                     {7, Coded(2000, rng)}, {8, Raw(1500, rng)}, {9, Coded(5000, rng)}});
}

// Section 62 leads the order in this frame type, and the frame stops at section 1 because that
// header announces no residual. The packetizer has to find this end from the header's content.
BuiltFrame RWithoutResidual(std::mt19937& rng) {
  return BuildFrame(Word720x576(zorl::test::kCodeR),
                    {{62, zorl::test::RawSection(Bytes{0, 0, 5, 0})}, {16, Raw(3000, rng)}, {17, Coded(1000, rng)},
                     {18, Raw(500, rng)}, {19, Raw(0, rng)}, {20, Raw(200, rng)}, {1, NoResidual()}});
}

BuiltFrame PWithoutResidual(std::mt19937& rng) {
  return BuildFrame(Word720x576(zorl::test::kCodeP), {{16, Raw(700, rng)}, {17, Coded(300, rng)}, {18, Raw(90, rng)},
                                                      {19, Raw(20, rng)}, {20, Raw(8, rng)}, {1, NoResidual()}});
}

BuiltFrame IWithoutResidual() { return BuildFrame(Word720x576(zorl::test::kCodeI), {{1, NoResidual()}}); }

// No sections at all: the frame is the 4-byte length, the marker and the header word, 7 bytes, so
// FrameLength gives 3 and a bare 16-byte packet header carries it.
BuiltFrame SFrame() { return BuildFrame(Word720x576(zorl::test::kCodeS), {}); }

// Over 65,535 bytes, so the 16-bit frame offsets wrap.
BuiltFrame LargeP(std::mt19937& rng) {
  // Raw lengths are counted in 16-bit words in the low 15 bits of the section word, so 65534 bytes
  // (0x7FFF words) is the largest raw payload. Section 17 then starts at 7 + 2 + 65534 = 65543,
  // which the packet header's 16-bit offset field can carry only as 7.
  return BuildFrame(HeaderWord(zorl::test::kCodeP, 55, 48),
                    {{16, Raw(65534, rng)}, {17, Raw(4000, rng)}, {18, Coded(3000, rng)}, {19, Raw(10, rng)},
                     {20, Raw(10, rng)}, {1, Raw(8, rng)}, {2, Raw(1000, rng)}, {3, Coded(3000, rng)},
                     {4, Raw(500, rng)}, {5, Coded(2000, rng)}, {58, Raw(100, rng)}, {7, Coded(4000, rng)},
                     {8, Coded(4000, rng)}, {9, Raw(8000, rng)}});
}

// The length prefix does not count itself, so this is the value stored in the first four bytes: 3
// for the marker and header word, plus the sections.
int32_t FrameLength(const BuiltFrame& f) { return static_cast<int32_t>(f.bytes.size()) - 4; }

// ---- Packetizing ----

struct Cut {
  std::vector<Bytes> buffers;
  std::vector<int32_t> sizes;
  int32_t count = 0;

  // The packets are built from pointers into buffers, so keep the Cut alive while they are in use.
  // The number of packets comes from count, since buffers usually holds more entries than were
  // filled.
  std::vector<CodecPacket> Packets() const {
    std::vector<CodecPacket> p;
    for (int32_t i = 0; i < count; ++i) p.emplace_back(buffers[static_cast<size_t>(i)].data(), static_cast<size_t>(sizes[static_cast<size_t>(i)]));
    return p;
  }
};

Cut Packetize(const Bytes& frame, int32_t maxSize, size_t buffers = 0, std::span<const int32_t> coded = {},
              size_t bufferSize = 0) {
  if (buffers == 0) {
    // A packet spends 16 bytes on its own header and 8 on a fragment header, so M - 24 data bytes
    // is the most that one fragment can bring. The maximum with 1 avoids dividing by zero or a
    // negative number for M of 24 or less. A 73-byte frame at M = 40 gets 73 / 16 * 2 + 20 = 28
    // buffers.
    const size_t per = static_cast<size_t>(std::max(maxSize - 24, 1));
    // The cap is one above the packet limit, so a frame needing too many packets runs into that
    // limit rather than into a shortage of buffers made by this helper.
    buffers = std::min<size_t>(kMaxPacketsPerFrame + 1, frame.size() / per * 2 + 20);
  }
  Cut c;
  // By default the buffers are exactly maxSize long. A non-zero bufferSize lets a test offer
  // shorter ones, which the packetizer must refuse.
  c.buffers.assign(buffers, Bytes(bufferSize ? bufferSize : static_cast<size_t>(maxSize), 0xEE));
  c.sizes.assign(buffers, -1);
  std::vector<std::span<uint8_t>> views(c.buffers.begin(), c.buffers.end());
  c.count = Codec_PacketizeFrame(maxSize, frame, views, c.sizes, coded);
  return c;
}

// The wire form of the packets, read independently of the reassembler: the
// header fields, the fragment flags and lengths, the frame offsets, and the
// data of every section in order.
void CheckWireForm(const BuiltFrame& f, int32_t M, const Cut& c) {
  // The header fields checked first are shared by the whole frame: header word in bytes 0 and 1,
  // length in 4 to 7, sequence number in 10, packet count in 11. Byte 12 is the packet's own
  // index, and bytes 8 and 9 hold its frame offset.
  ASSERT_GT(c.count, 0);
  const int32_t L = FrameLength(f);
  for (int32_t i = 0; i < c.count; ++i) {
    const uint8_t* p = c.buffers[static_cast<size_t>(i)].data();
    const int32_t size = c.sizes[static_cast<size_t>(i)];
    SCOPED_TRACE("packet " + std::to_string(i));
    // In a cut frame each packet has something behind its header, if only the closing 0 byte, so
    // 17 bytes is the least. A frame sent whole may be a bare header.
    ASSERT_GE(size, kPacketHeaderSize + (c.count > 1 ? 1 : 0));
    ASSERT_LE(size, M);
    EXPECT_EQ(p[0], f.bytes[5]);
    EXPECT_EQ(p[1], f.bytes[6]);
    EXPECT_EQ(GetLE_INT(p + 4), static_cast<uint32_t>(L));
    EXPECT_EQ(p[10], c.buffers[0][10]);
    EXPECT_EQ(p[11], c.count);
    EXPECT_EQ(p[12], i);
  }
  EXPECT_EQ(GetLE_WORD(c.buffers[0].data() + 8), 7);
  if (c.count == 1) {
    // A whole frame travels without fragment headers or a closing byte. Its first 7 bytes are not
    // repeated, because the length and header word are in the packet header and the marker is a
    // constant. L counts 3 of those 7 bytes, hence L - 3.
    ASSERT_EQ(c.sizes[0], 16 + L - 3);
    EXPECT_TRUE(std::equal(f.bytes.begin() + 7, f.bytes.end(), c.buffers[0].begin() + 16));
    return;
  }

  // These three carry over from packet to packet, since a section may be spread over several.
  // Index -1 means that no section has begun, so the first fragment seen has to carry the first
  // flag.
  int32_t s = -1;  // section being carried
  int32_t sent = 0;
  int32_t fragments = 0;  // fragments of it so far
  for (int32_t i = 0; i < c.count; ++i) {
    const uint8_t* p = c.buffers[static_cast<size_t>(i)].data();
    const int32_t size = c.sizes[static_cast<size_t>(i)];
    const bool last = i == c.count - 1;
    // The last byte of the last packet is the frame's closing 0, not part of a fragment. Without
    // taking it off, the walk would try to read a fragment header there.
    const int32_t fragmentsEnd = last ? size - 1 : size;
    int32_t q = 16;
    SCOPED_TRACE("packet " + std::to_string(i));
    // This packet holds the closing byte alone, so there is no section position to report. Its
    // offset is the end of the frame: for L = 69 that is 73.
    if (q == fragmentsEnd) {
      EXPECT_EQ(GetLE_WORD(p + 8), static_cast<uint16_t>(L + 4));
    }
    while (q < fragmentsEnd) {
      ASSERT_LE(q + 8, fragmentsEnd);
      const int32_t id = p[q];
      const uint8_t flags = p[q + 1];
      const int32_t total = GetLE_WORD(p + q + 2);
      const int32_t lengthValue = GetLE_WORD(p + q + 4);
      const int32_t n = GetLE_WORD(p + q + 6);
      // A new section may begin only when the one before has been carried in full. The two bytes
      // taken off its size are the section word, which is not sent as data but rebuilt from the
      // length value in the fragment header.
      if (flags & kFragmentFirst) {
        if (s >= 0) {
          ASSERT_EQ(sent, static_cast<int32_t>(f.sections[static_cast<size_t>(s)].size) - 2);
        }
        ++s;
        sent = 0;
        fragments = 0;
      }
      ASSERT_GE(s, 0);
      ASSERT_LT(static_cast<size_t>(s), f.sections.size());
      const BuiltSection& sec = f.sections[static_cast<size_t>(s)];
      const int32_t dataBytes = static_cast<int32_t>(sec.size) - 2;
      const uint16_t word = GetLE_WORD(f.bytes.data() + sec.pos);
      EXPECT_EQ(id, sec.id);
      EXPECT_EQ((flags & kFragmentCoded) != 0, sec.coded);
      EXPECT_EQ((flags & kFragmentFirst) != 0, fragments == 0);
      EXPECT_EQ((flags & kFragmentLast) != 0, sent + n == dataBytes);
      EXPECT_EQ(total, dataBytes);
      // The length value is twice the low 15 bits of the section word. For a raw section this
      // equals the data bytes; for a coded one it can differ, which is why the header carries both
      // numbers.
      EXPECT_EQ(lengthValue, 2 * (word & 0x7FFF));
      if (q == 16) {
        // The offset of a packet is the unsplit frame's position of what it
        // carries first: a section's word, or the rest of a section's data.
        const size_t at = (flags & kFragmentFirst) ? sec.pos : sec.pos + 2 + static_cast<size_t>(sent);
        EXPECT_EQ(GetLE_WORD(p + 8), static_cast<uint16_t>(at));
      }
      ASSERT_LE(q + 8 + n, fragmentsEnd);
      // The data must match the frame right after the bytes already sent. Each step moves on by 8
      // + n, so a fragment with n = 0 still makes progress.
      EXPECT_TRUE(std::equal(p + q + 8, p + q + 8 + n, f.bytes.begin() + static_cast<std::ptrdiff_t>(sec.pos + 2 + sent)));
      sent += n;
      ++fragments;
      q += 8 + n;
    }
    if (last) {
      EXPECT_EQ(p[size - 1], 0);
    }
  }
  // Ending on the last section with all its data sent shows that nothing was left out at the tail,
  // which the checks inside the loop could not notice.
  EXPECT_EQ(static_cast<size_t>(s), f.sections.size() - 1);
  EXPECT_EQ(sent, static_cast<int32_t>(f.sections.back().size) - 2);
}

// ---- Reassembling ----

using Reassembler = int32_t (*)(std::span<uint8_t>, std::span<const CodecPacket>);

// Keeps the destination up to its full capacity, not just the frame, so that a test can also see
// bytes that had to stay at the fill value.
struct Rebuilt {
  int32_t result;
  Bytes bytes;  // the whole destination
};

// Rebuilds into a destination of exactly capacity bytes followed by an
// inaccessible page, from copies of the packets that end at one too.
// Each packet in a buffer of its own between guard pages, so that a read past
// a packet's end faults. Packets are read-only to the reassembler, so one set
// of copies serves many reassemblies.
struct GuardedPackets {
  // Holding the guard buffers by pointer keeps them at fixed addresses while the vector grows; the
  // entries in packets point into them. This object therefore has to outlive any list of packets
  // taken from it.
  std::vector<std::unique_ptr<GuardBuffer>> copies;
  std::vector<CodecPacket> packets;

  explicit GuardedPackets(std::span<const CodecPacket> from) {
    for (const CodecPacket& p : from) {
      // An empty packet still gets a buffer of one byte, so that it has an address, but it is
      // handed on with its true size of 0.
      copies.push_back(std::make_unique<GuardBuffer>(std::max<size_t>(p.size(), 1)));
      if (!p.empty()) std::memcpy(copies.back()->data(), p.data(), p.size());
      packets.emplace_back(copies.back()->data(), p.size());
    }
  }
};

// Reassembles packets that already sit between guard pages.
Rebuilt ReassembleGuarded(std::span<const CodecPacket> guarded, size_t capacity, Reassembler fn) {
  // The destination is exactly capacity bytes, so one byte written too far hits the guard page.
  // The 0xA5 fill marks what was not written, and the result is copied out before the guard buffer
  // goes away.
  GuardBuffer dst(capacity);
  std::memset(dst.data(), 0xA5, capacity);
  const int32_t r = fn(dst.bytes(), guarded);
  return Rebuilt{r, Bytes(dst.data(), dst.data() + capacity)};
}

// Makes guarded copies on each call. Loops over many subsets of the same packets should build one
// GuardedPackets and call ReassembleGuarded instead, as the lost-packet test does.
Rebuilt Reassemble(std::span<const CodecPacket> packets, size_t capacity, Reassembler fn = &Codec_ReassembleFrame) {
  const GuardedPackets guarded(packets);
  return ReassembleGuarded(guarded.packets, capacity, fn);
}

// Index the dropped frame names for a size: the first table entry that is at
// least the size and a multiple of 16.
int32_t FirstCodedIndex(int32_t size) {
  // The scan goes by index and stops at the first entry that fits, even if a later one is closer
  // in size. The result is -1 if no entry fits, which ExpectDropped treats as a size that cannot
  // be named.
  for (int32_t i = 0; i < 64; ++i) {
    if (ZORL3_Resolutions[i] >= size && ZORL3_Resolutions[i] % 16 == 0) return i;
  }
  return -1;
}

// A dropped frame is 7 bytes: length 3, marker 0xD7 and a header word whose top two bits are both
// set. Bit 1 is kept from the original word, while the two size indices are replaced by ones whose
// sizes are multiples of 16. If either dimension has no such entry, the length is 0 and the
// indices are not checked.
void ExpectDropped(const Rebuilt& r, uint16_t frameWord) {
  EXPECT_EQ(r.result, kReassembleDropped);
  ASSERT_GE(r.bytes.size(), 7u);
  const int32_t wi = FirstCodedIndex(ZORL3_Resolutions[(frameWord >> 8) & 63]);
  const int32_t hi = FirstCodedIndex(ZORL3_Resolutions[(frameWord >> 2) & 63]);
  const bool known = wi >= 0 && hi >= 0;
  EXPECT_EQ(GetLE_INT(r.bytes.data()), known ? 3u : 0u);
  EXPECT_EQ(r.bytes[4], 0xD7);
  const uint16_t word = GetLE_WORD(r.bytes.data() + 5);
  EXPECT_EQ(word >> 14, 3);
  EXPECT_EQ(word & 2, frameWord & 2);
  if (known) {
    EXPECT_EQ((word >> 8) & 63, wi);
    EXPECT_EQ((word >> 2) & 63, hi);
  }
}

// The destination may be larger than the frame, so the comparison covers the frame's own bytes and
// ignores what lies behind them.
void ExpectComplete(const Rebuilt& r, const BuiltFrame& f) {
  EXPECT_EQ(r.result, kReassembleComplete);
  ASSERT_GE(r.bytes.size(), f.bytes.size());
  EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), r.bytes.begin()));
}

struct CutCase {
  std::string name;
  BuiltFrame frame;
  std::vector<int32_t> sizes;
};

// Put the smallest packet size first in each list, because the lost-packet test takes front() to
// get the most packets. That size must still keep the frame within the packet limit. The cases
// draw from one generator, so inserting a case changes the contents of those after it.
std::vector<CutCase> CutCases() {
  std::mt19937 rng(6);
  std::vector<CutCase> cases;
  cases.push_back({"tiny P frame", TinyP(rng), {25, 26, 27, 31, 32, 33, 40, 47, 64, 100, 1500}});
  BuiltFrame medium = MediumI(rng);
  // The whole-frame packet is 16 + L - 3 = L + 13 bytes. This size sends the frame uncut, and one
  // byte less forces fragments.
  const int32_t whole = FrameLength(medium) + 13;  // sections fill one packet exactly
  cases.push_back({"I frame", medium, {64, 100, 257, 1000, 1500, 4096, whole - 1, whole}});
  cases.push_back({"R frame ending after section 1", RWithoutResidual(rng), {64, 257, 1500, 5000, 9000}});
  cases.push_back({"P frame ending after section 1", PWithoutResidual(rng), {40, 64, 257, 1500}});
  cases.push_back({"I frame ending after section 1", IWithoutResidual(), {25, 1500}});
  cases.push_back({"S frame", SFrame(), {16, 25, 1500}});
  cases.push_back({"P frame over 64 KiB", LargeP(rng), {1000, 1500, 30000, 65536, 200000}});
  return cases;
}

TEST(Packetizer, ShuffledPacketsReassembleToTheSameFrame) {
  for (const CutCase& k : CutCases()) {
    for (int32_t M : k.sizes) {
      SCOPED_TRACE(k.name + ", packets of " + std::to_string(M) + " bytes");
      const Cut c = Packetize(k.frame.bytes, M);
      ASSERT_GT(c.count, 0);
      // The wire form is checked before any reassembly, so a fault in the cutting shows here
      // instead of as a puzzling mismatch in the rebuilt frame.
      CheckWireForm(k.frame, M, c);
      std::vector<CodecPacket> packets = c.Packets();
      // The list is not put back in order between rounds, so each shuffle starts from the previous
      // arrangement. Both reassemblers get the same order and must find their way by the index
      // byte.
      for (uint32_t seed = 0; seed < 3; ++seed) {
        std::mt19937 order(seed);
        std::shuffle(packets.begin(), packets.end(), order);
        ExpectComplete(Reassemble(packets, k.frame.bytes.size()), k.frame);
        ExpectComplete(Reassemble(packets, k.frame.bytes.size(), &Codec_ReassembleFrameOLD), k.frame);
      }
    }
  }
}

// Cut points worked out by hand from the packetizing rules for one small P
// frame: sections 16 (10 data bytes), 17 (none), 18 (byte-coded, 8 bytes
// behind its word), 19 (30), 20 (4) and a quantisation header without
// residual (2), 66 section bytes in all; sections start at frame offset 7.
// Each packet: its size, its frame offset, and its fragments as (id, flags,
// data bytes). Packet sizes of M = 40, for instance: the first fragment
// leaves 40 - 16 - 8 - 10 = 6 bytes, 7 or fewer, so the packet closes at 34;
// 17 and 18 fill the next to the byte; 19 takes the 16 bytes left behind its
// header and continues behind a continuation header with 14 (38 bytes); 20
// and 1 make a packet of 38 that keeps 2 bytes, so it closes and the frame's
// closing 0 byte stands alone in a packet of 17 at offset 7 + 66.
struct ExpectedFragment {
  // Flags add up from 1 for the first fragment of a section, 2 for the last and 4 for coded data.
  // So 3 is a whole raw section, 7 a whole coded one, 5 and 6 the two ends of a split coded
  // section, and 0 a middle piece.
  int id, flags, bytes;
};
// An empty fragment list stands for one of two things: a packet with just the closing byte, or the
// single packet that carries the frame uncut.
struct ExpectedPacket {
  int size, offset;
  std::vector<ExpectedFragment> fragments;
};

TEST(Packetizer, CutsWhereTheRulesSay) {
  std::mt19937 rng(14);
  const Bytes payload16 = RandomBytes(10, rng), payload19 = RandomBytes(30, rng), payload20 = RandomBytes(4, rng);
  const BuiltFrame f = BuildFrame(Word720x576(zorl::test::kCodeP),
                                  {{16, zorl::test::RawSection(payload16)},
                                   {17, zorl::test::RawSection(Bytes{})},
                                   {18, zorl::test::CodedSection(Bytes{1, 2, 3, 4, 5, 6, 7, 8})},
                                   {19, zorl::test::RawSection(payload19)},
                                   {20, zorl::test::RawSection(payload20)},
                                   {1, NoResidual()}});
  // The coded section is its word and 8 bytes: the coder copies payloads
  // this short.
  ASSERT_EQ(f.sections[2].size, 10u);
  ASSERT_TRUE(f.sections[2].coded);
  // The sections take 12 + 2 + 10 + 32 + 6 + 4 = 66 bytes, each with its 2-byte word. The offsets
  // in the table depend on this sum, so a change to a payload means working them out again.
  ASSERT_EQ(FrameLength(f), 3 + 66);

  // At M = 32 a packet has room for 8 data bytes behind its two headers. Section 16 sends 8 of its
  // 10 bytes at offset 7, then the other 2 at 7 + 2 + 8 = 17. That packet is 26 bytes and keeps 6
  // free, too few for another fragment header, so it closes. The headers of 17 and 18 then fill
  // the next packet exactly, and the data of 18 starts a packet at offset 23.
  const struct {
    int32_t M;
    std::vector<ExpectedPacket> packets;
  } cases[] = {
      // A section cut three times; a coded fragment of 0 bytes where its
      // header just fills a packet.
      {32, {{32, 7, {{16, 1, 8}}}, {26, 17, {{16, 2, 2}}}, {32, 19, {{17, 3, 0}, {18, 5, 0}}}, {32, 23, {{18, 6, 8}}},
            {32, 31, {{19, 1, 8}}}, {32, 41, {{19, 0, 8}}}, {32, 49, {{19, 0, 8}}}, {30, 57, {{19, 2, 6}}},
            {28, 63, {{20, 3, 4}}}, {26, 69, {{1, 3, 2}}}, {17, 73, {}}}},
      // 8 bytes left: a fragment header with no data ends the packet.
      {36, {{34, 7, {{16, 3, 10}}}, {36, 19, {{17, 3, 0}, {18, 5, 4}}}, {36, 27, {{18, 6, 4}, {19, 1, 0}}},
            {36, 33, {{19, 0, 12}}}, {36, 45, {{19, 0, 12}}}, {30, 57, {{19, 2, 6}}}, {36, 63, {{20, 3, 4}, {1, 1, 0}}},
            {27, 71, {{1, 2, 2}}}}},
      {40, {{34, 7, {{16, 3, 10}}}, {40, 19, {{17, 3, 0}, {18, 7, 8}}}, {40, 31, {{19, 1, 16}}}, {38, 49, {{19, 2, 14}}},
            {38, 63, {{20, 3, 4}, {1, 3, 2}}}, {17, 73, {}}}},
      // 7 bytes left close a packet: after section 16 at M = 41, after the
      // coded section at M = 65.
      {41, {{34, 7, {{16, 3, 10}}}, {40, 19, {{17, 3, 0}, {18, 7, 8}}}, {41, 31, {{19, 1, 17}}}, {37, 50, {{19, 2, 13}}},
            {38, 63, {{20, 3, 4}, {1, 3, 2}}}, {17, 73, {}}}},
      {65, {{58, 7, {{16, 3, 10}, {17, 3, 0}, {18, 7, 8}}}, {65, 31, {{19, 3, 30}, {20, 1, 3}}},
            {36, 68, {{20, 2, 1}, {1, 3, 2}}}}},
      {75, {{75, 7, {{16, 3, 10}, {17, 3, 0}, {18, 7, 8}, {19, 1, 9}}}, {68, 42, {{19, 2, 21}, {20, 3, 4}, {1, 3, 2}}}}},
      // One byte short of the whole-frame packet (82 bytes).
      {81, {{81, 7, {{16, 3, 10}, {17, 3, 0}, {18, 7, 8}, {19, 1, 15}}}, {62, 48, {{19, 2, 15}, {20, 3, 4}, {1, 3, 2}}}}},
      {82, {{82, 7, {}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("packets of " + std::to_string(k.M) + " bytes");
    const Cut c = Packetize(f.bytes, k.M);
    ASSERT_EQ(c.count, static_cast<int32_t>(k.packets.size()));
    for (int32_t i = 0; i < c.count; ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const ExpectedPacket& want = k.packets[static_cast<size_t>(i)];
      const uint8_t* p = c.buffers[static_cast<size_t>(i)].data();
      EXPECT_EQ(c.sizes[static_cast<size_t>(i)], want.size);
      EXPECT_EQ(GetLE_WORD(p + 8), want.offset);
      // An uncut packet has no fragment headers to walk. Its contents are compared by
      // CheckWireForm and by the reassembly in other rounds, but this loop moves on before
      // reaching them.
      if (c.count == 1) continue;  // the sections as they stand
      size_t q = 16;
      for (const ExpectedFragment& e : want.fragments) {
        ASSERT_LE(q + 8, static_cast<size_t>(c.sizes[static_cast<size_t>(i)]));
        EXPECT_EQ(p[q], e.id);
        EXPECT_EQ(p[q + 1], e.flags);
        EXPECT_EQ(GetLE_WORD(p + q + 6), e.bytes);
        q += 8 + static_cast<size_t>(GetLE_WORD(p + q + 6));
      }
      // Nothing else but, in the last packet, the closing 0 byte.
      EXPECT_EQ(q + (i == c.count - 1 ? 1 : 0), static_cast<size_t>(c.sizes[static_cast<size_t>(i)]));
    }
    CheckWireForm(f, k.M, c);
    ExpectComplete(Reassemble(c.Packets(), f.bytes.size()), f);
  }
}

TEST(Packetizer, SmallFramesTravelInOnePacket) {
  std::mt19937 rng(1);
  const BuiltFrame f = TinyP(rng);
  // The exact size of the whole-frame packet, so that this M and M - 1 test both sides of the
  // boundary.
  const int32_t M = FrameLength(f) + 13;
  const Cut c = Packetize(f.bytes, M);
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.sizes[0], 16 + FrameLength(f) - 3);
  EXPECT_TRUE(std::equal(f.bytes.begin() + 7, f.bytes.end(), c.buffers[0].begin() + 16));
  // One byte less and the frame is cut into fragments.
  EXPECT_GT(Packetize(f.bytes, M - 1).count, 1);
}

TEST(Packetizer, CodedLengthTableGivesTheSamePackets) {
  std::mt19937 rng(2);
  for (const BuiltFrame& f : {MediumI(rng), LargeP(rng), TinyP(rng)}) {
    std::vector<int32_t> lengths(64, -7);  // raw sections never consult it
    for (const BuiltSection& s : f.sections) {
      // The table is indexed by section id, and the length given includes the section's 2-byte
      // word. Raw entries keep the impossible value -7, so using one by mistake would upset the
      // cut.
      if (s.coded) lengths[static_cast<size_t>(s.id)] = static_cast<int32_t>(s.size);
    }
    for (int32_t M : {40, 1000}) {
      // A 40-byte packet holds at most 16 data bytes, so even 255 of them carry no more than 4080.
      // Bigger frames are left out here, since they could be refused and fail the count check.
      if (M == 40 && f.bytes.size() > 2000) continue;
      const Cut measured = Packetize(f.bytes, M);
      const Cut told = Packetize(f.bytes, M, 0, lengths);
      ASSERT_GT(measured.count, 0);
      ASSERT_EQ(told.count, measured.count);
      for (int32_t i = 0; i < told.count; ++i) {
        Bytes a(measured.buffers[static_cast<size_t>(i)].begin(), measured.buffers[static_cast<size_t>(i)].begin() + measured.sizes[static_cast<size_t>(i)]);
        Bytes b(told.buffers[static_cast<size_t>(i)].begin(), told.buffers[static_cast<size_t>(i)].begin() + told.sizes[static_cast<size_t>(i)]);
        ASSERT_EQ(a.size(), b.size());
        // The sequence byte differs because each successful cut takes a new number. Clearing it on
        // both sides leaves the rest of the packet to be compared byte for byte.
        a[10] = b[10] = 0;  // sequence numbers of two different cuts
        EXPECT_EQ(a, b) << "packet " << i;
      }
    }
  }
}

TEST(Packetizer, SequenceByteCountsFramesAndWrapsAfter255) {
  std::mt19937 rng(3);
  const BuiltFrame f = TinyP(rng);
  Bytes invalid = f.bytes;
  invalid[4] = 0xD6;
  // The counter's value at this point depends on the cuts made earlier in the same process, so the
  // first number is accepted as it is and only the steps after it are checked.
  int previous = -1;
  bool wrapped = false;
  // The 258 frames give 257 steps, and 256 are enough to pass from 255 to 0 whatever the starting
  // number, so the wrap is sure to be seen.
  for (int i = 0; i < 258; ++i) {
    // A refused frame does not count.
    if (i % 50 == 7) {
      ASSERT_EQ(Packetize(invalid, 64).count, 0);
    }
    const Cut c = Packetize(f.bytes, 64);
    ASSERT_GT(c.count, 1);
    const int seq = c.buffers[0][10];
    // All packets of a frame must share the number, because the reassembler uses it to tell apart
    // packets of two cuts that otherwise agree.
    for (int32_t k = 0; k < c.count; ++k) ASSERT_EQ(c.buffers[static_cast<size_t>(k)][10], seq);
    if (previous >= 0) {
      ASSERT_EQ(seq, (previous + 1) & 255);
    }
    wrapped |= previous == 255 && seq == 0;
    previous = seq;
  }
  EXPECT_TRUE(wrapped);
}

TEST(Packetizer, RefusesFramesItCannotCut) {
  std::mt19937 rng(4);
  const BuiltFrame tiny = TinyP(rng);
  const BuiltFrame medium = MediumI(rng);

  Bytes badMarker = tiny.bytes;
  badMarker[4] = 0xD6;
  // Drops the last byte but leaves the prefix as it was, so the prefix now promises one byte more
  // than is given.
  Bytes truncated(tiny.bytes.begin(), tiny.bytes.end() - 1);
  Bytes shortPrefix = tiny.bytes;
  // The marker and header word alone count 3, so a prefix of 2 cannot describe a frame.
  shortPrefix[0] = 2;
  shortPrefix[1] = shortPrefix[2] = shortPrefix[3] = 0;
  const Bytes sixBytes(tiny.bytes.begin(), tiny.bytes.begin() + 6);
  const BuiltFrame extraSection =
      BuildFrame(Word720x576(zorl::test::kCodeI), {{1, Raw(4, rng)}, {4, Raw(4, rng)}, {5, Raw(4, rng)}, {58, Raw(4, rng)},
                                                   {7, Raw(4, rng)}, {8, Raw(4, rng)}, {9, Raw(4, rng)}, {0, Raw(40, rng)}});
  // A raw section whose word claims more than the frame holds.
  Bytes longRaw = BuildFrame(Word720x576(zorl::test::kCodeI), {{1, Raw(4, rng)}, {4, Raw(60, rng)}}).bytes;
  // Section 1 takes 2 + 4 bytes from offset 7, which puts section 4's word at 13. Its payload is
  // 60 bytes, so a claim of 128 runs past the end of the frame.
  longRaw[7 + 6] = 0x40;  // section 4's word: 0x40 words, 128 bytes
  // A coded section cut in the middle, the prefix counting what is left.
  Bytes cutCoded = BuildFrame(Word720x576(zorl::test::kCodeI), {{1, Raw(4, rng)}, {4, Coded(3000, rng)}}).bytes;
  cutCoded.resize(cutCoded.size() / 2);
  // Rewriting the prefix makes the shortened frame pass the length check. Otherwise it would be
  // refused for the same reason as the truncated case, and the cut inside the coded data would go
  // untested.
  StoreSize(cutCoded.data(), static_cast<uint32_t>(cutCoded.size() - 4));

  struct Case {
    const char* name;
    const Bytes* frame;
    int32_t M;
    size_t buffers;
    size_t bufferSize;
  };
  // A 0 in the last two columns means Packetize's defaults: enough buffers, each as long as M. M =
  // 24 is just the two headers with no room for data, so 25 is the smallest size that can cut a
  // frame, at one data byte per fragment.
  const Case cases[] = {
      {"marker is not 0xD7", &badMarker, 64, 0, 0},
      {"length prefix beyond the bytes given", &truncated, 64, 0, 0},
      {"length prefix shorter than the header", &shortPrefix, 64, 0, 0},
      {"fewer bytes than prefix and header", &sixBytes, 64, 0, 0},
      {"more sections than the frame type has", &extraSection.bytes, 40, 0, 0},
      {"raw section beyond the frame", &longRaw, 40, 0, 0},
      {"coded section cut short", &cutCoded, 100, 0, 0},
      {"more than 255 packets", &medium.bytes, 25, 0, 0},
      {"fewer buffers than packets", &medium.bytes, 1000, 3, 0},
      {"packets too small for a fragment", &tiny.bytes, 24, 0, 0},
      {"buffers smaller than the packet size", &tiny.bytes, 64, 0, 63},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Packetize(*k.frame, k.M, k.buffers, {}, k.bufferSize).count, 0);
  }
  // The frames themselves are fine where the refusal is about the packets.
  EXPECT_GT(Packetize(medium.bytes, 1000).count, 3);
  // The same frames are accepted with workable sizes, which shows that the refusals above were
  // caused by the packet settings.
  EXPECT_GT(Packetize(tiny.bytes, 25).count, 1);
}

TEST(Packetizer, ReportsTooManyPackets) {
  std::mt19937 rng(5);
  const BuiltFrame medium = MediumI(rng);
  // Capturing starts right before the call and ends when the text is fetched, so no output of
  // other tests gets in. The message is searched for rather than compared, which allows further
  // text around it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Packetize(medium.bytes, 25).count, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("packetizer overflow\n"), std::string::npos);
}

TEST(Reassembler, AnyLostPacketGivesADroppedFrameOfTheSameSize) {
  for (const CutCase& k : CutCases()) {
    const int32_t M = k.sizes.front();
    const Cut c = Packetize(k.frame.bytes, M);
    ASSERT_GT(c.count, 0);
    // Losing the only packet leaves an empty list, which another test covers; here at least one
    // packet remains to tell the frame's size.
    if (c.count == 1) continue;
    SCOPED_TRACE(k.name + ", packets of " + std::to_string(M) + " bytes");
    const uint16_t word = GetLE_WORD(k.frame.bytes.data() + 5);
    // The guarded copies are made once per frame. Each round below copies just the list of packets
    // and removes one entry, which saves allocating guard pages again for each lost packet.
    const GuardedPackets guarded(c.Packets());
    for (int32_t lost = 0; lost < c.count; ++lost) {
      SCOPED_TRACE("without packet " + std::to_string(lost));
      std::vector<CodecPacket> packets = guarded.packets;
      packets.erase(packets.begin() + lost);
      ExpectDropped(ReassembleGuarded(packets, k.frame.bytes.size(), &Codec_ReassembleFrame), word);
      ExpectDropped(ReassembleGuarded(packets, k.frame.bytes.size(), &Codec_ReassembleFrameOLD), word);
    }
  }
}

TEST(Reassembler, OnlyTheCurrentFormReportsADroppedFrame) {
  std::mt19937 rng(7);
  const Cut c = Packetize(TinyP(rng).bytes, 40);
  // With the last packet missing, both forms must return the same result. The difference is on
  // stderr: the current form writes exactly one line and the older one nothing. Each call gets its
  // own capture for that reason.
  std::vector<CodecPacket> packets = c.Packets();
  packets.pop_back();
  std::vector<uint8_t> dst(4096);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Codec_ReassembleFrame(dst, packets), kReassembleDropped);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot restore\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Codec_ReassembleFrameOLD(dst, packets), kReassembleDropped);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Reassembler, DroppedFrameNamesSizesTheDecodersTake) {
  struct Case {
    int32_t wi, hi;
  };
  // Table entries that are not multiples of 16 (and, in the receiver's
  // table, one with no coded size at all) are replaced on the way.
  const Case cases[] = {{43, 39}, {55, 48}, {1, 4}, {60, 0}, {63, 62}, {10, 7}};
  std::mt19937 rng(8);
  for (const Case& k : cases) {
    SCOPED_TRACE("indices " + std::to_string(k.wi) + ", " + std::to_string(k.hi));
    // Bit 1 of the header word must come through into the dropped frame, so each pair of sizes
    // runs with the bit clear and set.
    for (int32_t flag : {0, 1}) {
      const uint16_t word = HeaderWord(zorl::test::kCodeP, k.wi, k.hi, flag);
      // Two raw sections of 40 bytes make L = 3 + 42 + 42 = 87. Whole, that would need 100 bytes,
      // so at M = 64 the frame is cut and there is a last packet to lose.
      const BuiltFrame f = BuildFrame(word, {{16, Raw(40, rng)}, {17, Raw(40, rng)}});
      const Cut c = Packetize(f.bytes, 64);
      ASSERT_GT(c.count, 1);
      std::vector<CodecPacket> packets = c.Packets();
      packets.pop_back();
      ExpectDropped(Reassemble(packets, f.bytes.size()), word);
    }
  }
}

TEST(Reassembler, FrameLargerThanTheDestinationIsDropped) {
  std::mt19937 rng(9);
  for (int32_t M : {1000, 100000}) {  // fragments, and a single packet
    const BuiltFrame f = MediumI(rng);
    const Cut c = Packetize(f.bytes, M);
    ASSERT_GT(c.count, 0);
    const uint16_t word = GetLE_WORD(f.bytes.data() + 5);
    // Seven bytes is the least that holds a dropped frame, and one byte under the frame's size is
    // the closest miss. The header word still arrives with the packets, so the dropped frame can
    // name the size in both cases.
    for (size_t capacity : {size_t{7}, size_t{8}, size_t{100}, f.bytes.size() - 1}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity));
      ExpectDropped(Reassemble(c.Packets(), capacity), word);
      ExpectDropped(Reassemble(c.Packets(), capacity, &Codec_ReassembleFrameOLD), word);
    }
    ExpectComplete(Reassemble(c.Packets(), f.bytes.size()), f);
    // Not even a dropped frame fits: nothing is written.
    for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
      // One byte less than a dropped frame needs. The result is a separate code, and the untouched
      // fill shows that not even a part of the frame was written.
      const Rebuilt r = Reassemble(c.Packets(), 6, fn);
      EXPECT_EQ(r.result, kReassembleTooSmall);
      EXPECT_EQ(r.bytes, Bytes(6, 0xA5));
    }
  }
}

TEST(Reassembler, NoUsablePacketGivesAnEmptyDroppedFrame) {
  const uint8_t shortPacket[10] = {};
  // One list is empty, and the other has a packet of 10 bytes, shorter than the 16-byte packet
  // header. Neither gives a header word, so there is no size to pass on.
  const std::vector<CodecPacket> cases[] = {{}, {CodecPacket(shortPacket, sizeof shortPacket)}};
  for (const auto& packets : cases) {
    for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
      const Rebuilt r = Reassemble(packets, 64, fn);
      EXPECT_EQ(r.result, kReassembleDropped);
      EXPECT_EQ(GetLE_INT(r.bytes.data()), 0u);  // no size known: no frame to decode
      EXPECT_EQ(r.bytes[4], 0xD7);
      // Byte 6 is the high byte of the header word, whose top two bits carry the frame code. They
      // must be set to 3 here even though the size is unknown.
      EXPECT_EQ(r.bytes[6] >> 6, 3);
    }
  }
}

// Byte position of the fragment header that begins packet i.
constexpr size_t kFirstFragment = 16;

TEST(Reassembler, InconsistentPacketsGiveADroppedFrame) {
  std::mt19937 rng(10);
  const BuiltFrame f = MediumI(rng);
  const Cut c = Packetize(f.bytes, 100);
  // The mutations below reach up to packet 6, so the frame has to give more packets than that.
  ASSERT_GT(c.count, 8);
  const Cut again = Packetize(f.bytes, 100);  // same frame, next sequence number

  struct Case {
    const char* name;
    void (*mutate)(std::vector<Bytes>& packets, const Cut& again);
  };
  const Case cases[] = {
      {"a packet of another frame",
       [](std::vector<Bytes>& p, const Cut& a) {
         // The second cut has the same frame and packet size, so this packet differs from the one
         // it replaces in the sequence byte alone. A reassembler that ignored that byte would
         // rebuild the frame without complaint.
         const size_t n = p[3].size();
         p[3].assign(a.buffers[3].begin(), a.buffers[3].begin() + static_cast<std::ptrdiff_t>(n));
       }},
      {"another length prefix", [](std::vector<Bytes>& p, const Cut&) { p[2][4] ^= 1; }},
      {"another header word", [](std::vector<Bytes>& p, const Cut&) { p[2][1] ^= 0x40; }},
      {"another packet count", [](std::vector<Bytes>& p, const Cut&) { p[5][11] += 1; }},
      {"packet count 0", [](std::vector<Bytes>& p, const Cut&) { for (auto& b : p) b[11] = 0; }},
      {"an index given twice", [](std::vector<Bytes>& p, const Cut&) { p[2][12] = 1; }},
      {"a fragment longer than its packet",
       [](std::vector<Bytes>& p, const Cut&) { PutLE_WORD(p[1].data() + kFirstFragment + 6, 0xFFFF); }},
      {"a continuation announcing another section length",
       [](std::vector<Bytes>& p, const Cut&) { p[6][kFirstFragment + 2] ^= 2; }},
      {"a raw section whose lengths disagree",
       [](std::vector<Bytes>& p, const Cut&) { p[0][kFirstFragment + 2] ^= 2; }},
      {"a section id outside the frame's order", [](std::vector<Bytes>& p, const Cut&) { p[0][kFirstFragment] = 6; }},
      {"a section that stops short", [](std::vector<Bytes>& p, const Cut&) {
         // Packet 0 ends with a fragment that claims fewer bytes than it
         // carries: the section's last fragment never completes it.
         Bytes& b = p[0];
         // Steps from header to header until last rests on the final one. Section 1 takes 8 + 6
         // bytes here, so the fragment of section 4 starts at 30 and fills the 100-byte packet
         // with 62 data bytes. The header then claims 61.
         size_t q = kFirstFragment;
         size_t last = q;
         while (q + 8 <= b.size()) {
           last = q;
           q += 8 + GetLE_WORD(b.data() + q + 6);
         }
         PutLE_WORD(b.data() + last + 6, static_cast<uint32_t>(GetLE_WORD(b.data() + last + 6) - 1));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Bytes> p;
    for (const CodecPacket& v : c.Packets()) p.emplace_back(v.begin(), v.end());
    k.mutate(p, again);
    std::vector<CodecPacket> views(p.begin(), p.end());
    // The 64 spare bytes rule out a lack of room as the reason for the drop.
    const Rebuilt r = Reassemble(views, f.bytes.size() + 64);
    // The expected word is read from packet 0, and none of the mutations touch its first two
    // bytes.
    ExpectDropped(r, GetLE_WORD(p[0].data()));
  }
}

// The header fields are given separately from the data, so a test can make them disagree.
// HandPacket writes the true size of data as the fragment's length, while sectionBytes and
// lengthValue go in as stated.
struct HandFragment {
  int32_t id;
  uint8_t flags;
  int32_t sectionBytes;
  int32_t lengthValue;
  Bytes data;
};

// A packet written by hand: frame fields of a P frame of length L, then the
// fragments; the last packet of the frame gets the closing 0 byte.
Bytes HandPacket(uint32_t L, int index, int count, const std::vector<HandFragment>& fragments) {
  // The offset in bytes 8 and 9 stays 0. The complete cases built from these packets still
  // succeed, so the order of the data comes from the index byte and the fragments. The sequence
  // number is a constant so that the packets pass as one frame.
  Bytes p(16, 0);
  const uint16_t word = Word720x576(zorl::test::kCodeP);
  PutLE_WORD(p.data(), word);
  PutLE_INT(p.data() + 4, L);
  p[10] = 42;
  p[11] = static_cast<uint8_t>(count);
  p[12] = static_cast<uint8_t>(index);
  for (const HandFragment& f : fragments) {
    uint8_t h[8] = {static_cast<uint8_t>(f.id), f.flags};
    PutLE_WORD(h + 2, static_cast<uint32_t>(f.sectionBytes));
    PutLE_WORD(h + 4, static_cast<uint32_t>(f.lengthValue));
    PutLE_WORD(h + 6, static_cast<uint32_t>(f.data.size()));
    p.insert(p.end(), h, h + 8);
    p.insert(p.end(), f.data.begin(), f.data.end());
  }
  if (index == count - 1) p.push_back(0);
  return p;
}

TEST(Reassembler, RebuildsSectionBySection) {
  constexpr uint8_t kWhole = kFragmentFirst | kFragmentLast;
  const Bytes a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<std::vector<HandFragment>> packets;
    std::vector<SectionSpec> expected;  // empty: a dropped frame
    uint32_t L;
  };
  // L is 3 plus each section's word and data: 3 + 6 + 6 = 15, and 17 where the skipped section 17
  // still costs its 2-byte word. In the coded case the length value 10 gives back the word 5. The
  // moved byte and the missing last fragment keep the total at 8 data bytes, so a check of the
  // frame length alone would accept them.
  const Case cases[] = {
      {"two raw sections",
       {{{16, kWhole, 4, 4, a}}, {{17, kWhole, 4, 4, b}}},
       {{16, zorl::test::RawSection(a)}, {17, zorl::test::RawSection(b)}},
       15},
      {"a section passed over stands empty",
       {{{16, kWhole, 4, 4, a}}, {{18, kWhole, 4, 4, b}}},
       {{16, zorl::test::RawSection(a)}, {17, zorl::test::RawSection({})}, {18, zorl::test::RawSection(b)}},
       17},
      {"a coded section gets its word back",
       {{{16, kWhole | kFragmentCoded, 4, 10, a}}, {{17, kWhole, 4, 4, b}}},
       {{16, Bytes{5, 0, 1, 2, 3, 4}}, {17, zorl::test::RawSection(b)}},
       15},
      {"a byte moved from one section to the next (same frame length)",
       {{{16, kWhole, 4, 4, {1, 2, 3, 4, 5}}}, {{17, kWhole, 4, 4, {6, 7, 8}}}},
       {},
       15},
      {"sections out of order", {{{17, kWhole, 4, 4, a}}, {{16, kWhole, 4, 4, b}}}, {}, 15},
      {"a section whose last fragment never came",
       {{{16, kFragmentFirst, 4, 4, {1, 2}}}, {{17, kWhole, 4, 4, {3, 4, 5, 6, 7, 8}}}},
       {},
       15},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Bytes> p;
    for (size_t i = 0; i < k.packets.size(); ++i) {
      p.push_back(HandPacket(k.L, static_cast<int>(i), static_cast<int>(k.packets.size()), k.packets[i]));
    }
    // The packets go in backwards, so a reassembler that took them in the order given would fail
    // the complete cases.
    const std::vector<CodecPacket> views(p.rbegin(), p.rend());
    const Rebuilt r = Reassemble(views, 64);
    if (k.expected.empty()) {
      ExpectDropped(r, Word720x576(zorl::test::kCodeP));
    } else {
      const BuiltFrame f = BuildFrame(Word720x576(zorl::test::kCodeP), k.expected);
      // Checks the table itself: the hand-written L has to match the frame built from the expected
      // sections.
      ASSERT_EQ(f.bytes.size(), k.L + 4);
      ExpectComplete(r, f);
    }
  }
}

TEST(Reassembler, DuplicatesAreIgnoredButNotByTheOlderForm) {
  std::mt19937 rng(11);
  const BuiltFrame f = TinyP(rng);
  const Cut c = Packetize(f.bytes, 40);
  std::vector<CodecPacket> packets = c.Packets();
  // The extra packet is an exact copy, so ignoring it loses nothing. The older form drops the
  // frame instead, which this test holds fixed as its behaviour.
  packets.push_back(packets[1]);
  ExpectComplete(Reassemble(packets, f.bytes.size()), f);
  ExpectDropped(Reassemble(packets, f.bytes.size(), &Codec_ReassembleFrameOLD), GetLE_WORD(f.bytes.data() + 5));
}

TEST(Reassembler, FindPacketLooksAtTheIndexByte) {
  uint8_t a[16] = {}, b[16] = {}, d[16] = {}, tiny[16] = {};
  a[12] = 2;
  b[12] = 0;
  d[12] = 1;
  tiny[12] = 3;  // seen as 12 bytes: too short to be a packet
  const std::vector<CodecPacket> p = {CodecPacket(a, 16), CodecPacket(b, 16), CodecPacket(tiny, 12), CodecPacket(d, 16)};
  // The return value is the position in the list, not the packet index: packet 0 is found at
  // position 1. A missing index gives -1, also when the list is cut off before the packet.
  EXPECT_EQ(Codec_FindPacket(0, p), 1);
  EXPECT_EQ(Codec_FindPacket(1, p), 3);
  EXPECT_EQ(Codec_FindPacket(2, p), 0);
  EXPECT_EQ(Codec_FindPacket(3, p), -1);
  EXPECT_EQ(Codec_FindPacket(0, std::span<const CodecPacket>(p).first(1)), -1);
}

// Fragment headers with ids from the frame's order and lengths that may or
// may not fit, in packets whose frame fields agree: the walk gets deep.
Bytes PlausiblePacket(std::mt19937& rng, const uint8_t* fields, int index, int count) {
  std::uniform_int_distribution<int> len(0, 120);
  // At least a full 16-byte header is present, so these packets get past the size check. The
  // shared fields are copied first, then the count and index are set over them.
  Bytes p(16 + static_cast<size_t>(len(rng)));
  std::memcpy(p.data(), fields, 16);
  p[11] = static_cast<uint8_t>(count);
  p[12] = static_cast<uint8_t>(index);
  // The ids 0 and 70 lie outside a P frame's order; the others are ids that the builders above
  // use.
  static const uint8_t ids[] = {16, 17, 18, 19, 20, 1, 2, 3, 4, 5, 58, 7, 8, 9, 0, 70};
  size_t q = 16;
  while (q < p.size()) {
    p[q] = static_cast<uint8_t>(rng());
    if (q + 8 <= p.size()) {
      p[q] = ids[rng() % sizeof ids];
      p[q + 1] = static_cast<uint8_t>(rng() % 8);
      // The section length and the length value each take the same n half of the time, so they
      // agree often enough for raw sections to get past that comparison. The fragment length is
      // below 16 in three cases of four and otherwise any 16-bit value.
      const uint32_t n = rng() % 24;
      PutLE_WORD(p.data() + q + 2, rng() % 2 ? n : rng() % 64);
      PutLE_WORD(p.data() + q + 4, rng() % 2 ? n : rng() % 64);
      PutLE_WORD(p.data() + q + 6, rng() % 4 ? rng() % 16 : rng());
      // The step is not tied to the length just written, so the next header often lies where the
      // declared data would be. Less than 8 bytes at the end are filled singly, since no header
      // fits there.
      q += 8 + (rng() % 16);
    } else {
      ++q;
    }
  }
  return p;
}

TEST(Reassembler, GarbageNeverLeavesTheBuffers) {
  std::mt19937 rng(12);
  for (int iter = 0; iter < 1000; ++iter) {
    const int count = 1 + static_cast<int>(rng() % 6);
    uint8_t fields[16];
    for (auto& x : fields) x = static_cast<uint8_t>(rng());
    // Two times in three the length is below 400, near the capacities of 7 to 306 used below, so
    // frames both fit and miss. The remaining lengths may be any 32-bit value.
    PutLE_INT(fields + 4, rng() % 3 ? rng() % 400 : rng());
    std::vector<Bytes> p;
    for (int i = 0; i < count; ++i) {
      // Every third round uses plain noise of 0 to 79 bytes, which may be shorter than a header.
      // The other rounds use plausible packets, and their index may equal the count, one past the
      // last valid index.
      if (iter % 3 == 0) {
        p.push_back(RandomBytes(rng() % 80, rng));
      } else {
        p.push_back(PlausiblePacket(rng, fields, static_cast<int>(rng() % (count + 1)), count));
      }
    }
    std::vector<CodecPacket> views(p.begin(), p.end());
    for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
      // A capacity of at least 7 always holds a dropped frame, so kReassembleTooSmall must not
      // appear. Accesses outside the buffers need no check of their own, because the guard pages
      // make them fault.
      const size_t capacity = 7 + rng() % 300;
      const Rebuilt r = Reassemble(views, capacity, fn);
      ASSERT_TRUE(r.result == kReassembleDropped || r.result == kReassembleComplete);
      if (r.result == kReassembleComplete) {
        EXPECT_LE(GetLE_INT(r.bytes.data()) + 4, capacity);
      }
    }
  }
}

TEST(Reassembler, DamagedPacketsNeverLeaveTheBuffers) {
  std::mt19937 rng(13);
  const BuiltFrame f = MediumI(rng);
  const Cut c = Packetize(f.bytes, 257);
  ASSERT_GT(c.count, 10);
  for (int iter = 0; iter < 500; ++iter) {
    std::vector<Bytes> p;
    for (const CodecPacket& v : c.Packets()) p.emplace_back(v.begin(), v.end());
    const int damage = 1 + static_cast<int>(rng() % 3);
    for (int d = 0; d < damage; ++d) {
      // The same packet may be hit more than once, and an earlier hit may have emptied it, hence
      // the test for empty before a byte is picked.
      Bytes& b = p[rng() % p.size()];
      if (rng() % 4 == 0) {
        b.resize(rng() % (b.size() + 1));
      } else if (!b.empty()) {
        // The mask runs from 1 to 255, never 0, so a hit always changes the byte.
        b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    std::vector<CodecPacket> views(p.begin(), p.end());
    for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
      const Rebuilt r = Reassemble(views, f.bytes.size(), fn);
      // Both results are allowed, because a changed byte inside section data leaves the packet
      // structure consistent. The test is about staying within the buffers, so the content of a
      // completed frame is not compared.
      ASSERT_TRUE(r.result == kReassembleDropped || r.result == kReassembleComplete);
    }
  }
}

}  // namespace
