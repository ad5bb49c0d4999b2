// Forward error correction against the wire kit's encoders: the field
// tables, the XOR and erasure restorers through ReadPacket and called
// directly, a seeded table of groups and losses, and damaged parity packets
// that must leave the buffer as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Lib/common/frame_format.h"
#include "Transport/parity/fec_restore.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/parity.h"
#include "tests/transport/support/transport_fixture.h"

namespace {

using namespace zorl::receiver;
using zorl::transport_test::Entry;
using zorl::transport_test::PatternPayload;
using zorl::transport_test::ToEntry;
using zorl::transport_test::TransportTest;
namespace wire = zorl::wire;

constexpr uint8_t kVideo = kPayloadVideo420;

// Gives `count` unprotected packets of stream 9. Sequence numbers stay 0 here, because
// ProtectStream numbers the data and parity together from the start value a test passes. The
// payload length is drawn from `rng`, both bounds included, so the same seed gives the same
// packets.
std::vector<wire::Packet> DataPackets(int count, std::mt19937& rng, size_t minBytes, size_t maxBytes) {
  std::uniform_int_distribution<size_t> size(minBytes, maxBytes);
  std::vector<wire::Packet> data;
  for (int i = 0; i < count; ++i) {
    wire::Packet p;
    // The last header field rises by one per packet, so a rebuilt packet that took its header from
    // a neighbour would not compare equal.
    p.header = wire::PacketHeader{0, 9, kVideo, 40000u + uint32_t(i)};
    // The pattern's seed also differs from packet to packet (3, 10, 17, ...), so mixed-up payloads
    // show as a difference.
    p.payload = PatternPayload(uint16_t(i * 7 + 3), size(rng));
    data.push_back(p);
  }
  return data;
}

bool IsParity(const wire::Packet& p) {
  return p.header.type == wire::kTypeXorParity || p.header.type == wire::kTypeErasureParity;
}

// The receiver's tables are filled once and then compared entry by entry with the kit's own
// arithmetic, so an error must be made the same way on both sides to go unnoticed.
TEST(FecFieldTables, AgreeWithTheKitsArithmetic) {
  Init_FEC_Erasure();
  EXPECT_EQ(gf_exp[0], 1);
  // 2 to the power 8 is 0x100, which overflows a byte. Reducing it by the field polynomial 0x11D
  // leaves 0x1D, so this one entry pins down which polynomial is in use.
  EXPECT_EQ(gf_exp[8], 0x1D);
  // Zero has no logarithm. The tables use 255 as its mark, and since gf_exp[255] is 0, going
  // through the log and back still gives 0. The powers proper take up entries 0 to 254.
  EXPECT_EQ(gf_exp[255], 0);
  EXPECT_EQ(gf_log[0], 255);
  EXPECT_EQ(inverse[0], 255);
  EXPECT_EQ(inverse[1], 1);
  // Starts at 1 because 0 has neither a logarithm nor an inverse. The last check runs over
  // exponents 0 to 254, the full cycle of the non-zero elements.
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(gf_exp[gf_log[a]], a);
    EXPECT_EQ(inverse[a], wire::GfInverse(uint8_t(a))) << a;
    EXPECT_EQ(gf_exp[a - 1], wire::GfPow(2, uint32_t(a - 1)));
  }
  for (int a = 0; a < 256; ++a) {
    // ASSERT ends the test at the first wrong product, so a broken table does not print up to
    // 65536 failures.
    for (int b = 0; b < 256; ++b) ASSERT_EQ(gf_mul_table[a][b], wire::GfMul(uint8_t(a), uint8_t(b))) << a << "*" << b;
  }
}

// A stream filed with some packets lost, then read out to the end: what
// comes out, parity left aside.
class FecStreamTest : public TransportTest {
 protected:
  // Everything is filed before the first read, so the parity of each group is already in the
  // buffer when the reader comes to a gap. Repairs happen inside ReadPacket; the result holds
  // received and rebuilt packets alike, in the order they were read.
  std::vector<Entry> FileAndReadAll(const std::vector<wire::Packet>& sent, const std::vector<uint16_t>& lost) {
    for (const auto& p : sent) {
      if (std::find(lost.begin(), lost.end(), p.header.seq) == lost.end()) File(p);
    }
    NETWORK_JITTER = 2;
    // With the end marked, the reader can run the buffer down to nothing instead of keeping a
    // reserve. The loop below stops only at an empty buffer, so it depends on this.
    EndOfVideoFile = 1;
    std::vector<Entry> out;
    std::vector<uint8_t> buffer(kMaxPacketBytes);
    while (ThreadedIndex > 0) {
      QV_RTP h{};
      int n = ReadPacket(buffer, h, 0);
      // Parity packets are handed out by the same call as data. They are dropped here so that the
      // result can be compared with DataOf.
      if (h.PayloadType == kPayloadXorParity || h.PayloadType == kPayloadErasureParity) continue;
      out.push_back(Entry{h, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
    }
    return out;
  }
  // The expected result for a stream: its data packets in the order sent, without parity and
  // without the numbers in `without`. Entries carry the header as well as the bytes, so a rebuilt
  // packet has to match in both.
  static std::vector<Entry> DataOf(const std::vector<wire::Packet>& sent, const std::vector<uint16_t>& without = {}) {
    std::vector<Entry> out;
    for (const auto& p : sent) {
      if (!IsParity(p) && std::find(without.begin(), without.end(), p.header.seq) == without.end()) {
        out.push_back(ToEntry(p));
      }
    }
    return out;
  }
};

// 25 data packets in groups of 5 make five groups of six numbers, 100 to 129. One XOR parity can
// stand in for one lost packet; with two gone it only gives the XOR of both, so 113 and 115 must
// stay lost while the groups around them come out whole.
TEST_F(FecStreamTest, XorGroupsRebuildOneLossAndLeaveTwoAlone) {
  std::mt19937 rng(5);
  auto sent = wire::ProtectStream(DataPackets(25, rng, 1, 900), 100, wire::FecPlan{wire::FecPlan::Kind::kXor, 5});
  // Groups: data 100-104 parity 105, 106-110 / 111, 112-116 / 117, ...
  struct Case {
    const char* name;
    std::vector<uint16_t> lost;
    // The part of `lost` that the output must still lack. An empty list means that all the data
    // comes out.
    std::vector<uint16_t> stayLost;
  };
  const Case cases[] = {
      {"one in the middle of a group", {108}, {}},
      {"the last of a group, right before its parity", {116}, {}},
      {"the first of a group", {118}, {}},
      {"one in each of two groups", {107, 120}, {}},
      {"two in one group", {113, 115}, {113, 115}},
      {"a parity packet", {111}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Buffer and counters are globals, and the restored count below is compared exactly, so each
    // case has to start from zero.
    ResetTransport();
    auto got = FileAndReadAll(sent, c.lost);
    EXPECT_EQ(got, DataOf(sent, c.stayLost));
    // A lost number that does not stay lost was rebuilt: for 107 and 120 this gives 2 - 0 = 2, for
    // 113 and 115 it gives 2 - 2 = 0.
    int restored = int(c.lost.size()) - int(c.stayLost.size());
    // Losing parity 111 costs no data, so nothing is rebuilt although the subtraction gives 1. The
    // std::string makes this a comparison of text; two char pointers would compare addresses.
    if (c.name == std::string("a parity packet")) restored = 0;
    EXPECT_EQ(totalFrameFECrestored, restored);
  }
  ResetTransport();
}

// A live receiver: packets arrive one at a time and one leaves whenever the
// reserve is filled, so the first group's packets leave the buffer while
// the rest of the stream is still coming.
std::vector<Entry> ArriveAndReadAll(TransportTest& t, const std::vector<wire::Packet>& sent,
                                    const std::vector<uint16_t>& lost) {
  // A deeper reserve than in FileAndReadAll, so that arrivals and reads overlap for most of the
  // stream.
  NETWORK_JITTER = 20;
  std::vector<Entry> out;
  std::vector<uint8_t> buffer(kMaxPacketBytes);
  auto take = [&] {
    QV_RTP h{};
    int n = ReadPacket(buffer, h, 0);
    // `h` starts zeroed, so type 0 means that this read handed out no packet, as happens while the
    // reserve is filling. Parity is left out for the same reason as in FileAndReadAll.
    if (h.PayloadType == 0 || IsParityPayloadType(h.PayloadType)) return;
    out.push_back(Entry{h, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
  };
  for (const auto& p : sent) {
    // A lost packet still gets its turn to read, which keeps the pace at one read for each packet
    // sent.
    if (std::find(lost.begin(), lost.end(), p.header.seq) == lost.end()) t.File(p);
    take();
  }
  // After the last arrival the reserve cannot fill up again, so the end mark is what lets the
  // remaining packets out.
  EndOfVideoFile = 1;
  while (ThreadedIndex > 0) take();
  return out;
}

// Streams start at sequence number 0, so `lost` is both the number and the place in the first
// group. The first group is the hard one, since its early packets may have been read out before
// the parity that covers them arrives.
TEST_F(FecStreamTest, ALossInTheFirstGroupIsRepairedLikeAnyOther) {
  std::mt19937 rng(9);
  auto data = DataPackets(60, rng, 1, 900);
  struct Case {
    const char* name;
    wire::FecPlan plan;
    uint16_t lost;
  };
  // With XOR groups of 8 the numbers run in nines: 0-7 with parity 8, 9-17, 18-26, 27-35, 36-44.
  // Number 40 is thus the fifth data packet of the fifth group. For 10:3 the data are 0-9 and the
  // parities 10-12.
  const Case cases[] = {
      {"xor 8, the sixth packet", {wire::FecPlan::Kind::kXor, 8}, 5},
      {"xor 8, the second packet", {wire::FecPlan::Kind::kXor, 8}, 1},
      {"erasure 10:3, the eighth packet", {wire::FecPlan::Kind::kErasure, 10, 3}, 7},
      {"xor 8, the last of the first group", {wire::FecPlan::Kind::kXor, 8}, 7},
      {"xor 8, a later group", {wire::FecPlan::Kind::kXor, 8}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetTransport();
    auto sent = wire::ProtectStream(data, 0, c.plan);
    EXPECT_EQ(ArriveAndReadAll(*this, sent, {c.lost}), DataOf(sent));
    // Exactly one: a packet rebuilt twice would give the same output but a higher count.
    EXPECT_EQ(totalFrameFECrestored, 1);
  }
  // The very first packet has no predecessor to show its loss: nothing
  // asks for it, and it stays lost (the recorder's manifest says so too).
  ResetTransport();
  auto sent = wire::ProtectStream(data, 0, wire::FecPlan{wire::FecPlan::Kind::kXor, 8});
  EXPECT_EQ(ArriveAndReadAll(*this, sent, {0}), DataOf(sent, {0}));
  EXPECT_EQ(totalFrameFECrestored, 0);
  ResetTransport();
}

// The third group is 512-515 with parities 516 and 517. Losing 513 and 514 takes both parities to
// solve, and the log names the losses by their place in the group, 1 and 2, after its first number
// 512.
TEST_F(FecStreamTest, ErasureGroupRebuildsTwoLossesFromTwoParities) {
  std::mt19937 rng(7);
  wire::FecPlan plan{wire::FecPlan::Kind::kErasure, 4, 2};
  auto sent = wire::ProtectStream(DataPackets(16, rng, 1, 700), 500, plan);
  // Groups of 6: data 500-503 parity 504 (p 0), 505 (p 1); 506-509 / 510, 511; ...
  auto got = FileAndReadAll(sent, {513, 514});
  EXPECT_EQ(got, DataOf(sent));
  EXPECT_EQ(totalFrameFECrestored, 2);
  EXPECT_EQ(FEC_P_Enable, 2);
  EXPECT_TRUE(LogHas("RESTORED           (seq#  512): idx= 1  2 (2 packets) OK"));
}

// Sequence numbers are 16 bits, so the number after 65535 is 0. Group membership and order must be
// worked out modulo 65536, or the groups at the wrap fall apart.
TEST_F(FecStreamTest, GroupsAcrossTheSequenceWrap) {
  std::mt19937 rng(9);
  // Three erasure groups of 4 + 2 before the wrap group at 65534.
  auto sent = wire::ProtectStream(DataPackets(20, rng, 1, 500), 65522, wire::FecPlan{wire::FecPlan::Kind::kErasure, 4, 2});
  // Three groups of 6 put the fourth at index 12, and 65522 + 12 = 65534. Its data are 65534,
  // 65535, 0 and 1, its parities 2 and 3. The two losses below lie on either side of the wrap.
  ASSERT_EQ(sent[12].header.seq, 65534);
  auto got = FileAndReadAll(sent, {65535, 0});
  EXPECT_EQ(got, DataOf(sent));
  EXPECT_EQ(totalFrameFECrestored, 2);

  ResetTransport();
  // Here the third group's data end at 65535 and its parity is number 0, lower than all the data
  // it covers. Losing 65535 tests that group; losing 2 tests the first group that lies wholly
  // after the wrap.
  auto xorSent = wire::ProtectStream(DataPackets(20, rng, 1, 500), 65522, wire::FecPlan{wire::FecPlan::Kind::kXor, 4});
  // XOR groups of 4 + 1: 65522.., 65527.., 65532-65535 / 0, 1-4 / 5 ...
  EXPECT_EQ(FileAndReadAll(xorSent, {65535}), DataOf(xorSent));
  ResetTransport();
  EXPECT_EQ(FileAndReadAll(xorSent, {2}), DataOf(xorSent));
}

// Rank of the square system the decoder solves: the missing data columns
// against the first present parity rows, in the kit's arithmetic.
bool Solvable(const std::vector<int>& missingRows, const std::vector<int>& parityRows) {
  size_t m = missingRows.size();
  // With fewer equations than unknowns there is no single solution. Parity rows beyond the first m
  // are not looked at.
  if (parityRows.size() < m) return false;
  std::vector<std::vector<uint8_t>> a(m, std::vector<uint8_t>(m));
  for (size_t r = 0; r < m; ++r) {
    // Parity row p weights data column i by alpha^(p*i), with alpha = 2. Powers repeat after 255,
    // hence the remainder: row 5 and column 51 give 255 % 255 = 0 and so the factor 1, the same as
    // in row 0.
    for (size_t c = 0; c < m; ++c) a[r][c] = wire::GfPow(2, uint32_t(parityRows[r] * missingRows[c] % 255));
  }
  // Gauss-Jordan elimination, one column at a time. Only the question whether a pivot exists
  // matters, so no right-hand side is carried along.
  for (size_t c = 0; c < m; ++c) {
    size_t pivot = c;
    while (pivot < m && a[pivot][c] == 0) ++pivot;
    // No row from c downwards has a non-zero entry in this column, so the rank is below m and the
    // losses cannot be told apart.
    if (pivot == m) return false;
    std::swap(a[pivot], a[c]);
    // The inverse is taken before the row is scaled, because scaling turns a[c][c] itself into 1.
    uint8_t inv = wire::GfInverse(a[c][c]);
    for (auto& v : a[c]) v = wire::GfMul(v, inv);
    for (size_t r = 0; r < m; ++r) {
      if (r == c || a[r][c] == 0) continue;
      // Copied first, since the inner loop sets a[r][c] to 0 when j reaches c, and the later
      // columns still need the old factor. Adding and subtracting are both XOR in this field.
      uint8_t f = a[r][c];
      for (size_t j = 0; j < m; ++j) a[r][j] ^= wire::GfMul(f, a[c][j]);
    }
  }
  return true;
}

// Files one erasure group as it arrived and runs the restorer on its first
// parity packet. Returns the restorer's answer.
int RestoreGroupDirectly(TransportTest& t, const std::vector<wire::Packet>& arrived) {
  // Goes round ReadPacket: the packets are filed in the order given, then the restorer is called
  // once, by hand, so a test sees the effect of that single call.
  for (const auto& p : arrived) t.File(p);
  for (int i = 0; i < ThreadedIndex; ++i) {
    if (ThreadedPacketHeader[i].PayloadType != kPayloadErasureParity) continue;
    // R_THREAD is held for the whole call because the restorer works on the shared packet buffer.
    // The span passed to it views the packet where it lies in that buffer and is not a copy.
    EnterCriticalSection(&R_THREAD);
    int r = CheckPerformFEC_E(i, ThreadedIndex, std::span<const uint8_t>(ThreadedPacket[i], size_t(ThreadedPacketSize[i])),
                              ThreadedPacketHeader[i].SequenceNumber);
    LeaveCriticalSection(&R_THREAD);
    return r;
  }
  // No parity arrived, so the restorer was not run. Callers cannot tell this from a refusal by the
  // number alone.
  return 0;
}

// Each round draws a group, loses part of it, shuffles the arrivals and compares the restorer's
// outcome with what Solvable predicts. The fixed seed makes a failing round repeatable, and the
// trace prints its number and sizes.
TEST_F(TransportTest, SeededErasureTableRestoresExactlyWhatCanBeRestored) {
  std::mt19937 rng(20240601);
  int restoredCases = 0, refusedCases = 0, singular = 0;
  for (int round = 0; round < 400; ++round) {
    ResetTransport();
    int k = std::uniform_int_distribution<int>(1, 64)(rng);
    int parities = std::uniform_int_distribution<int>(1, 8)(rng);
    size_t maxBytes = round % 10 == 0 ? 1400 : 200;
    auto data = DataPackets(k, rng, 1, maxBytes);
    // A random start lets some groups run across the wrap at 65535.
    uint16_t first = uint16_t(rng());
    wire::FecPlan plan{wire::FecPlan::Kind::kErasure, k, parities};
    if (round % 3 == 0) {  // a roomier block than needed
      std::vector<wire::Bytes> serialised;
      for (const auto& p : data) serialised.push_back(wire::BuildPacket(p));
      // 37 bytes more than the kit's own size for these packets. The longest packet then no longer
      // fills its block, so the rebuilt lengths must come from the data and not from the block
      // size.
      plan.block_size = std::min<size_t>(wire::ErasureBlockSize(serialised) + 37, 1986);
    }
    auto sent = wire::ProtectStream(data, first, plan);
    // Losses anywhere in the group, up to two more than the parities.
    int total = k + parities;
    // At least one packet always arrives, because losses stop at total - 1. Going up to parities +
    // 2 gives groups that cannot be solved as well as groups that can.
    int losses = std::uniform_int_distribution<int>(0, std::min(total - 1, parities + 2))(rng);
    std::vector<int> order(static_cast<size_t>(total), 0);
    for (int i = 0; i < total; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<bool> lost(size_t(total), false);
    // The first `losses` entries of a shuffled index list are distinct, so exactly that many
    // packets are lost.
    for (int i = 0; i < losses; ++i) lost[size_t(order[size_t(i)])] = true;
    std::vector<wire::Packet> arrived;
    std::vector<int> missingRows, presentParity;
    for (int i = 0; i < total; ++i) {
      if (lost[size_t(i)]) {
        // Only lost data counts as an unknown. A lost parity just gives one equation less and is
        // not expected back. Both lists come out in ascending order.
        if (i < k) missingRows.push_back(i);
      } else {
        arrived.push_back(sent[size_t(i)]);
        if (i >= k) presentParity.push_back(i - k);
      }
    }
    std::shuffle(arrived.begin(), arrived.end(), rng);  // arrival order
    std::vector<Entry> before;
    {
      // What the buffer holds with nothing restored.
      for (const auto& p : arrived) File(p);
      before = Snapshot();
      EnterCriticalSection(&R_THREAD);
      // The same arrivals are filed again by RestoreGroupDirectly, so the buffer must be empty
      // first. `before` stays as the expected content for groups that are refused.
      ResetPacketBuffer();
      LeaveCriticalSection(&R_THREAD);
    }
    RestoreGroupDirectly(*this, arrived);
    // As many parities as there are unknowns, lowest first. The min keeps the iterator inside the
    // list when fewer arrived, and Solvable then answers false.
    std::vector<int> used(presentParity.begin(),
                          presentParity.begin() + std::min(presentParity.size(), missingRows.size()));
    bool expectRestore = !missingRows.empty() && !presentParity.empty() && Solvable(missingRows, used);
    SCOPED_TRACE(testing::Message() << "round " << round << " k=" << k << " parities=" << parities
                                    << " lost=" << losses << " missing data=" << missingRows.size());
    if (expectRestore) {
      std::vector<Entry> whole;
      for (int i = 0; i < total; ++i) {
        // All the data, whether received or rebuilt, but only those parities that did arrive.
        if (i < k || !lost[size_t(i)]) whole.push_back(ToEntry(sent[size_t(i)]));
      }
      EXPECT_EQ(Snapshot(), whole);
      EXPECT_EQ(totalFrameFECrestored, int(missingRows.size()));
      ++restoredCases;
    } else {
      // A refusal has to be clean: no half-solved packet may be left in the buffer. Groups without
      // lost data also come here.
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(totalFrameFECrestored, 0);
      ++refusedCases;
      // Enough parities, yet no solution: the chosen rows and columns happened to be dependent.
      // These are counted apart from the plain shortages.
      if (!missingRows.empty() && presentParity.size() >= missingRows.size()) ++singular;
    }
  }
  ResetTransport();
  // Both outcomes occur, and the decoder never loses a solvable group.
  EXPECT_GT(restoredCases, 100);
  EXPECT_GT(refusedCases, 50);
  std::printf("seeded erasure table: %d restored, %d refused (%d of them singular)\n", restoredCases, refusedCases,
              singular);
}

TEST_F(TransportTest, RowExchangesDuringInversionKeepBlocksWithTheirRows) {
  // With 60 data packets, alpha^5 and alpha^0 rows over columns 51 apart
  // form a singular 2 x 2 minor, so elimination meets a zero pivot and must
  // exchange rows; the group is still solvable with a third parity.
  std::mt19937 rng(3);
  const int k = 60;
  auto data = DataPackets(k, rng, 10, 120);
  auto sent = wire::ProtectStream(data, 300, wire::FecPlan{wire::FecPlan::Kind::kErasure, k, 8});
  int solvedCases = 0;
  for (int third = 1; third < k; ++third) {
    if (third == 51 || third == 0) continue;
    for (int parity3 : {1, 2, 6, 7}) {
      // Rows 0 and 5 over columns 0 and 51 hold four ones, since 5 * 51 = 255. With losses {0, 51,
      // 52} and parities {0, 5, 6}, clearing the first column leaves 0 at the second pivot, and
      // row 6 has to move up. A block left behind by its row would then give wrong bytes.
      std::vector<int> missing = {0, third, 51};
      std::sort(missing.begin(), missing.end());
      std::vector<int> parities = {0, 5, parity3};
      std::sort(parities.begin(), parities.end());
      // Some third rows leave the system singular; those say nothing about row exchanges.
      if (!Solvable(missing, parities)) continue;
      ResetTransport();
      std::vector<wire::Packet> arrived;
      for (int i = 0; i < k + 8; ++i) {
        // The kit makes eight parities, but only the three chosen ones arrive, so the restorer has
        // no other rows to fall back on.
        bool keep = i < k ? std::find(missing.begin(), missing.end(), i) == missing.end()
                          : std::find(parities.begin(), parities.end(), i - k) != parities.end();
        if (keep) arrived.push_back(sent[size_t(i)]);
      }
      EXPECT_EQ(RestoreGroupDirectly(*this, arrived), 1);
      std::vector<Entry> whole;
      for (int i = 0; i < k + 8; ++i) {
        if (i < k || std::find(parities.begin(), parities.end(), i - k) != parities.end()) {
          whole.push_back(ToEntry(sent[size_t(i)]));
        }
      }
      ASSERT_EQ(Snapshot(), whole) << "third missing row " << third << ", parity " << parity3;
      ++solvedCases;
    }
  }
  ResetTransport();
  // At most 58 * 4 = 232 combinations are tried. The floor keeps the test from passing because
  // nearly all of them were skipped.
  EXPECT_GT(solvedCases, 100);
}

TEST_F(TransportTest, AHandledGroupIsNotLookedAtAgain) {
  std::mt19937 rng(4);
  auto data = DataPackets(4, rng, 10, 50);
  auto sent = wire::ProtectStream(data, 10, wire::FecPlan{wire::FecPlan::Kind::kErasure, 4, 2});
  std::vector<wire::Packet> arrived = {sent[0], sent[2], sent[3], sent[4], sent[5]};
  // The group starts at 10 and lacks only 11, with both parities there, so it could be repaired.
  // Marking 10 as handled must stop the restorer before it does any work.
  No_Need_To_RestoreSeq = 10;
  EXPECT_EQ(RestoreGroupDirectly(*this, arrived), 0);
  EXPECT_EQ(ThreadedIndex, 5);
  // -1 equals no sequence number, so the second half is not held back by this mark.
  No_Need_To_RestoreSeq = -1;
  // Not enough yet: reported once per group.
  ResetTransport();
  // Of the data only 10 and 13 arrived, with one parity: two unknowns and one equation. The
  // group's first number is remembered in LastCannotRestoreSeq.
  EXPECT_EQ(RestoreGroupDirectly(*this, {sent[0], sent[3], sent[4]}), 0);
  EXPECT_EQ(LastCannotRestoreSeq, 10);
  EXPECT_TRUE(LogHas("NOT RESTORED YET   (seq#   10): data=2, fec=1 total=3, index=2 max=3"));
}

// One group, one loss, and a parity packet bent in some way: the restorer
// must leave the buffer exactly as it was.
struct Damage {
  const char* name;
  wire::FecPlan::Kind kind;
  int parities;
  std::vector<int> lost;  // indices into the sent group
  // Edits the group after encoding and before filing. `k` is the number of data packets and so
  // also the index of the first parity. The lost packets are still in the vector, so their lengths
  // can be used.
  void (*bend)(std::vector<wire::Packet>& sent, int k);
};

class DamagedParityTest : public TransportTest, public testing::WithParamInterface<Damage> {};

// Writes the low 16 bits, low byte first, and drops the rest. Both bytes must already exist.
void SetWord(wire::Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
uint32_t Word(const wire::Bytes& b, size_t at) { return b[at] | (uint32_t(b[at + 1]) << 8); }

// Five data packets from number 200, one kind of damage, and one direct call on the first parity
// in the buffer. Payloads are 40 to 60 bytes, so with its 8-byte header no packet is longer than
// 68; the bent lengths are chosen against that.
TEST_P(DamagedParityTest, LeavesTheBufferAsItWas) {
  const Damage& d = GetParam();
  std::mt19937 rng(12);
  const int k = 5;
  auto data = DataPackets(k, rng, 40, 60);
  auto sent = wire::ProtectStream(data, 200, wire::FecPlan{d.kind, k, d.parities});
  d.bend(sent, k);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (std::find(d.lost.begin(), d.lost.end(), int(i)) == d.lost.end()) File(sent[i]);
  }
  auto before = Snapshot();
  int parityAt = -1;
  for (int i = 0; i < ThreadedIndex; ++i) {
    if (IsParityPayloadType(ThreadedPacketHeader[i].PayloadType)) {
      parityAt = i;
      break;
    }
  }
  // The index is used straight away below, so the test must stop here if no parity was filed.
  ASSERT_GE(parityAt, 0);
  EnterCriticalSection(&R_THREAD);
  std::span<uint8_t> payload(ThreadedPacket[parityAt], size_t(ThreadedPacketSize[parityAt]));
  // The XOR restorer needs only the parity's place and payload; the erasure one also takes the
  // number of entries and the parity's sequence number.
  int r = d.kind == wire::FecPlan::Kind::kXor
              ? CheckPerformFEC_P(parityAt, payload)
              : CheckPerformFEC_E(parityAt, ThreadedIndex, payload, ThreadedPacketHeader[parityAt].SequenceNumber);
  LeaveCriticalSection(&R_THREAD);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(totalFrameFECrestored, 0);
  // Only the XOR answer is pinned to 0. For erasure damage the test relies on the unchanged buffer
  // and counter.
  if (d.kind == wire::FecPlan::Kind::kXor) {
    EXPECT_EQ(r, 0);
  }
}

// In an XOR parity the word at offset 3 is the XOR of the group's packet lengths and the image
// starts at 5. In an erasure parity the block size is at offset 4 and the block starts at 6, its
// first word carrying the lengths.
const Damage kDamages[] = {
    {"XorLengthBelowAHeader", wire::FecPlan::Kind::kXor, 1, {2},
     [](auto& s, int k) {
       // Make the rebuilt length come out as 7.
       uint32_t x = Word(s[size_t(k)].payload, 3) ^ uint32_t(s[2].payload.size() + 8) ^ 7u;
       // XOR with the true length cancels it and puts 7 in its place. If the lost packet had 58
       // bytes, the word is O ^ 58 with O from the others; it becomes O ^ 7, and taking O away
       // leaves 7, one less than a header.
       SetWord(s[size_t(k)].payload, 3, x);
     }},
    {"XorLengthAbove2000", wire::FecPlan::Kind::kXor, 1, {2},
     [](auto& s, int k) {
       uint32_t x = Word(s[size_t(k)].payload, 3) ^ uint32_t(s[2].payload.size() + 8) ^ 2100u;
       SetWord(s[size_t(k)].payload, 3, x);
     }},
    {"XorLengthBeyondTheImage", wire::FecPlan::Kind::kXor, 1, {2},
     [](auto& s, int k) {
       // 1500 passes the upper limit of 2000 but is far more than the image holds, so the rebuilt
       // length must also be checked against the parity's own size.
       uint32_t x = Word(s[size_t(k)].payload, 3) ^ uint32_t(s[2].payload.size() + 8) ^ 1500u;
       SetWord(s[size_t(k)].payload, 3, x);
     }},
    {"XorImageShorterThanAPresentPacket", wire::FecPlan::Kind::kXor, 1, {2},
     [](auto& s, int k) { s[size_t(k)].payload.resize(5 + 20); }},
    {"XorParityOfFourBytes", wire::FecPlan::Kind::kXor, 1, {2}, [](auto& s, int k) { s[size_t(k)].payload.resize(4); }},
    {"ErasureBlockAbove4096", wire::FecPlan::Kind::kErasure, 2, {1, 3},
     [](auto& s, int k) {
       // Both parities are bent alike, so the refusal cannot come from their disagreeing with each
       // other.
       for (int p = 0; p < 2; ++p) SetWord(s[size_t(k + p)].payload, 4, 5000);
     }},
    {"ErasureBlockSmallerThanAPacket", wire::FecPlan::Kind::kErasure, 2, {1, 3},
     [](auto& s, int k) {
       // B just below the longest present packet's serialised length + 2
       // (1 and 3 are lost).
       uint32_t longest = 0;
       // 10 is the 8-byte header plus the 2-byte length prefix that precedes each packet in its
       // block. One byte less than the longest present packet needs means it cannot fit.
       for (int i : {0, 2, 4}) longest = std::max<uint32_t>(longest, uint32_t(s[size_t(i)].payload.size() + 10));
       for (int p = 0; p < 2; ++p) SetWord(s[size_t(k + p)].payload, 4, longest - 1);
     }},
    {"ErasureParityCutShort", wire::FecPlan::Kind::kErasure, 2, {1, 3},
     [](auto& s, int k) { s[size_t(k + 1)].payload.resize(s[size_t(k + 1)].payload.size() - 1); }},
    {"ErasureParityOfFiveBytes", wire::FecPlan::Kind::kErasure, 1, {1},
     [](auto& s, int k) { s[size_t(k)].payload.resize(5); }},
    {"ErasureRebuiltLengthBelowAHeader", wire::FecPlan::Kind::kErasure, 1, {1},
     [](auto& s, int k) {
       // Parity 0 is the XOR of the blocks: bend the rebuilt length prefix to 3.
       uint32_t l = uint32_t(s[1].payload.size() + 8);
       SetWord(s[size_t(k)].payload, 6, Word(s[size_t(k)].payload, 6) ^ l ^ 3u);
     }},
    {"ErasureRebuiltLengthBeyondTheBlock", wire::FecPlan::Kind::kErasure, 1, {1},
     [](auto& s, int k) {
       uint32_t l = uint32_t(s[1].payload.size() + 8);
       // The same cancelling as above, leaving 1999. That is below 2000 but well past the end of
       // the block.
       SetWord(s[size_t(k)].payload, 6, Word(s[size_t(k)].payload, 6) ^ l ^ 1999u);
     }},
    {"ErasureTwoParitiesOfOneRow", wire::FecPlan::Kind::kErasure, 2, {1, 3},
     [](auto& s, int k) { s[size_t(k + 1)].payload = s[size_t(k)].payload; }},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedParityTest, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
