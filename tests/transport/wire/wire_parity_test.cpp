// The kit's parity encoders: the field arithmetic, the XOR code and the
// erasure code, checked with tables and an elimination written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"
#include "tests/support/wire_kit/parity.h"

namespace {

using namespace zorl::wire;

// The test's own field: exponent and logarithm tables made by repeated
// doubling modulo x^8 + x^4 + x^3 + x^2 + 1.
struct Field {
  // Holds the cycle of 255 powers twice, so the sum of two logarithms, at most 254 + 254 = 508,
  // can be an index without a modulo.
  std::array<uint8_t, 510> exp{};
  // Entry 0 is never filled and stays 0, the same as the logarithm of 1, because zero has no
  // logarithm. Callers must deal with zero first.
  std::array<int, 256> log{};
  Field() {
    uint32_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i + 255)] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      // Brings x back to 8 bits: 0x80 doubles to 0x100, and XOR with 0x11D leaves 0x1D, the value
      // GfPow(2, 8) must give.
      if (x & 0x100) x ^= 0x11D;
    }
  }
  // Zero is handled apart because log[0] is a filler. Otherwise logarithms add: 2 * 0x80 is exp[1
  // + 7] = 0x1D.
  uint8_t mul(uint8_t a, uint8_t b) const {
    return a == 0 || b == 0 ? 0 : exp[static_cast<size_t>(log[a] + log[b])];
  }
  // The argument must not be 0, which would quietly return 1. Recover passes a pivot it has found
  // to be nonzero. For 1 the index is 255, which the second copy of the cycle covers.
  uint8_t inv(uint8_t a) const { return exp[static_cast<size_t>(255 - log[a])]; }
  // Powers repeat after 255 and n must not be negative. The largest exponent used here is 7 * 63 =
  // 441, which becomes 186.
  uint8_t pow_alpha(int n) const { return exp[static_cast<size_t>(n % 255)]; }
};

const Field& F() {
  // Built on the first call and shared by all later ones.
  static const Field f;
  return f;
}

TEST(WireParity, FieldArithmetic) {
  EXPECT_EQ(GfPow(2, 8), 0x1D);
  EXPECT_EQ(GfPow(2, 255), 1);
  for (uint32_t n = 1; n < 255; ++n) EXPECT_NE(GfPow(2, n), 1) << n;  // alpha generates the field
  for (int a = 1; a < 256; ++a) {
    const uint8_t inv = GfInverse(static_cast<uint8_t>(a));
    EXPECT_EQ(GfMul(static_cast<uint8_t>(a), inv), 1) << a;
  }
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // ASSERT stops at the first wrong product instead of reporting up to 65536 of them.
      ASSERT_EQ(GfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                F().mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
          << a << " * " << b;
    }
  }
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// k serialised packets with consecutive sequence numbers from first.
std::vector<Bytes> RandomGroup(std::mt19937& rng, int k, uint16_t first, size_t max_payload) {
  std::vector<Bytes> out;
  for (int i = 0; i < k; ++i) {
    // The payload may be empty, which leaves a bare header in the group. The seeds are fixed, but
    // the standard leaves this distribution's algorithm open, so another library may draw other
    // lengths.
    const size_t n = std::uniform_int_distribution<size_t>(0, max_payload)(rng);
    out.push_back(BuildPacket({{static_cast<uint16_t>(first + i), 4, 0x32, 777}, RandomBytes(rng, n)}));
  }
  return out;
}

TEST(WireParity, ParityZeroIsTheXorOfTheDataBlocks) {
  std::mt19937 rng(112);
  for (int round = 0; round < 20; ++round) {
    const int k = 1 + static_cast<int>(rng() % 40);
    const std::vector<Bytes> group = RandomGroup(rng, k, static_cast<uint16_t>(rng()), 300);
    // Up to two bytes more than the minimum, so the zero padding of even the longest block is
    // tested.
    const size_t b = ErasureBlockSize(group) + rng() % 3;
    Bytes x(b, 0);
    for (const Bytes& s : group) {
      const Bytes block = ErasureDataBlock(s, b);
      ASSERT_EQ(block.size(), b);
      // The first two bytes of a data block hold the packet's length, low byte first.
      EXPECT_EQ(block[0] | block[1] << 8, static_cast<int>(s.size()));
      for (size_t i = 0; i < b; ++i) x[i] ^= block[i];
    }
    // Parity 0 weights every block by alpha^0 = 1, which reduces the code to a plain XOR.
    EXPECT_EQ(ErasureParityBlock(group, 0, b), x);
  }
}

// Solves for the k data blocks from k chosen rows (row r < k: data block r;
// row r >= k: parity r - k) by Gauss-Jordan elimination. False when the
// chosen rows are dependent.
bool Recover(int k, const std::vector<int>& rows, const std::vector<Bytes>& blocks, size_t b,
             std::vector<Bytes>& data) {
  // rows and blocks must both have k entries in the same order, as row j of the matrix describes
  // blocks[j].
  std::vector<std::vector<uint8_t>> m(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(k), 0));
  std::vector<Bytes> rhs = blocks;
  for (int j = 0; j < k; ++j) {
    const int r = rows[static_cast<size_t>(j)];
    for (int c = 0; c < k; ++c) {
      // A data row has a single 1 in its own column. Parity p has alpha^(p * c) in column c, so
      // parity 2 over three blocks reads 1, 4, 16.
      m[static_cast<size_t>(j)][static_cast<size_t>(c)] = r < k ? (c == r) : F().pow_alpha((r - k) * c);
    }
  }
  for (int col = 0; col < k; ++col) {
    int pivot = -1;
    for (int j = col; j < k && pivot < 0; ++j) {
      if (m[static_cast<size_t>(j)][static_cast<size_t>(col)] != 0) pivot = j;
    }
    // No row left has a value in this column, so the rows are dependent; data is left as the
    // caller passed it.
    if (pivot < 0) return false;
    std::swap(m[static_cast<size_t>(col)], m[static_cast<size_t>(pivot)]);
    // The right side must move with its matrix row, or the equations would no longer match their
    // blocks.
    std::swap(rhs[static_cast<size_t>(col)], rhs[static_cast<size_t>(pivot)]);
    // Copied before scaling, because the loop below overwrites the pivot it comes from.
    const uint8_t s = F().inv(m[static_cast<size_t>(col)][static_cast<size_t>(col)]);
    for (auto& v : m[static_cast<size_t>(col)]) v = F().mul(v, s);
    for (auto& v : rhs[static_cast<size_t>(col)]) v = F().mul(v, s);
    // Clears the column above the pivot as well as below, so no back substitution is needed.
    for (int j = 0; j < k; ++j) {
      // c is a copy because the inner loop sets this very element to 0 when t reaches col.
      // Subtraction in this field is XOR.
      const uint8_t c = m[static_cast<size_t>(j)][static_cast<size_t>(col)];
      if (j == col || c == 0) continue;
      for (int t = 0; t < k; ++t) {
        m[static_cast<size_t>(j)][static_cast<size_t>(t)] ^= F().mul(c, m[static_cast<size_t>(col)][static_cast<size_t>(t)]);
      }
      for (size_t t = 0; t < b; ++t) rhs[static_cast<size_t>(j)][t] ^= F().mul(c, rhs[static_cast<size_t>(col)][t]);
    }
  }
  // The matrix is now the identity, so rhs[i] is data block i whatever order the rows came in.
  data = rhs;
  return true;
}

TEST(WireParity, AnyKBlocksGiveBackTheData) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 60; ++round) {
    const int k = 1 + static_cast<int>(rng() % 64);
    const int parities = 1 + static_cast<int>(rng() % 8);
    // First numbers run from 65500 to 65559 before the cast, so groups can cross the 16-bit wrap
    // or start just after it.
    const std::vector<Bytes> group = RandomGroup(rng, k, static_cast<uint16_t>(65500 + rng() % 60), 120);
    const size_t b = ErasureBlockSize(group);
    std::vector<Bytes> data_blocks, parity_blocks;
    for (const Bytes& s : group) data_blocks.push_back(ErasureDataBlock(s, b));
    for (int p = 0; p < parities; ++p) parity_blocks.push_back(ErasureParityBlock(group, p, b));

    // Lose up to `parities` data blocks; keep the same number of parity
    // blocks, once the lowest ones and once a random choice.
    std::vector<int> order(static_cast<size_t>(k));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    // From 0 up to and including the smaller of k and parities; more losses than parities could
    // not be solved.
    const int lost = static_cast<int>(rng() % static_cast<uint32_t>(std::min(k, parities) + 1));
    // The kept rows stay in shuffled order, which makes Recover search for its pivots.
    std::vector<int> kept_data(order.begin() + lost, order.end());
    std::vector<int> all_parities(static_cast<size_t>(parities));
    std::iota(all_parities.begin(), all_parities.end(), 0);
    std::vector<int> random_parities = all_parities;
    std::shuffle(random_parities.begin(), random_parities.end(), rng);

    for (int choice = 0; choice < 2; ++choice) {
      const std::vector<int>& from = choice == 0 ? all_parities : random_parities;
      std::vector<int> rows = kept_data;
      std::vector<Bytes> blocks;
      for (int r : kept_data) blocks.push_back(data_blocks[static_cast<size_t>(r)]);
      for (int j = 0; j < lost; ++j) {
        const int p = from[static_cast<size_t>(j)];
        // Parity p is row k + p in Recover's numbering. Together with the kept data this makes
        // exactly k rows.
        rows.push_back(k + p);
        blocks.push_back(parity_blocks[static_cast<size_t>(p)]);
      }
      std::vector<Bytes> got;
      const bool solved = Recover(k, rows, blocks, b, got);
      // The lowest parities always form an invertible (Vandermonde) system
      // with the data rows; another choice of parity rows can, rarely, be
      // dependent, but when it is not it must give the data back too.
      if (choice == 0) {
        ASSERT_TRUE(solved) << "k=" << k << " lost=" << lost;
      }
      if (!solved) continue;
      ASSERT_EQ(got, data_blocks) << "k=" << k << " parities=" << parities << " lost=" << lost << " choice=" << choice;
      for (int i = 0; i < k; ++i) {
        const Bytes& blk = got[static_cast<size_t>(i)];
        const size_t len = static_cast<size_t>(blk[0] | blk[1] << 8);
        // The length prefix tells packet from padding, so the exact serialised packet must come
        // back, not just its block.
        EXPECT_EQ(Bytes(blk.begin() + 2, blk.begin() + 2 + static_cast<long>(len)), group[static_cast<size_t>(i)]);
      }
    }
  }
}

TEST(WireParity, XorImageRebuildsOneMissingPacket) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    // A group of one is possible; its parity image is then the packet itself.
    const int n = 1 + static_cast<int>(rng() % 12);
    const uint16_t first = static_cast<uint16_t>(rng());
    const std::vector<Bytes> group = RandomGroup(rng, n, first, 200);
    const Bytes payload = XorParityPayload(first, group);
    ASSERT_EQ(payload[0] | payload[1] << 8, first);
    ASSERT_EQ(payload[2], n);
    const size_t missing = rng() % static_cast<size_t>(n);
    uint32_t length = static_cast<uint32_t>(payload[3] | payload[4] << 8);
    // The image starts after the first number (2 bytes), the count (1) and the XOR of the lengths
    // (2).
    Bytes image(payload.begin() + 5, payload.end());
    for (size_t i = 0; i < group.size(); ++i) {
      if (i == missing) continue;
      length ^= static_cast<uint32_t>(group[i].size());
      // A shorter packet leaves the rest of the image alone, which equals padding it with zeros.
      for (size_t t = 0; t < group[i].size(); ++t) image[t] ^= group[i][t];
    }
    // Must stop the test here, since the iterators below would otherwise run past the image.
    ASSERT_LE(length, image.size());
    EXPECT_EQ(Bytes(image.begin(), image.begin() + length), group[missing]);
    EXPECT_TRUE(std::all_of(image.begin() + length, image.end(), [](uint8_t v) { return v == 0; }));
  }
}

struct PlacementCase {
  FecPlan::Kind kind;
  int group, parities, delay;
  size_t packets;
};

TEST(WireParity, ProtectStreamNumbersAndPlacesTheParity) {
  const PlacementCase cases[] = {
      {FecPlan::Kind::kXor, 5, 1, 0, 23},     {FecPlan::Kind::kXor, 4, 1, 2, 16},
      {FecPlan::Kind::kErasure, 4, 2, 0, 10}, {FecPlan::Kind::kErasure, 8, 3, 1, 40},
      {FecPlan::Kind::kErasure, 3, 1, 5, 9},
  };
  std::mt19937 rng(7);
  for (const PlacementCase& c : cases) {
    std::vector<Packet> data;
    for (size_t i = 0; i < c.packets; ++i) {
      // The sequence number is a placeholder. Payload lengths grow by one per packet, so a swapped
      // pair cannot match.
      data.push_back({{0, 6, 0x40, static_cast<uint32_t>(1000 + i)}, RandomBytes(rng, 10 + i)});
    }
    FecPlan plan;
    plan.kind = c.kind;
    plan.group = c.group;
    plan.parities = c.parities;
    plan.delay_groups = c.delay;
    // The numbers wrap after six packets, inside or just after the first groups.
    const uint16_t first_seq = 65530;
    const std::vector<Packet> sent = ProtectStream(data, first_seq, plan);
    // Rounds up so that a short last group counts: 23 packets in fives give 27 / 5 = 5 groups.
    const size_t groups = (c.packets + static_cast<size_t>(c.group) - 1) / static_cast<size_t>(c.group);
    ASSERT_EQ(sent.size(), c.packets + groups * static_cast<size_t>(c.parities));

    const uint8_t parity_type = c.kind == FecPlan::Kind::kXor ? kTypeXorParity : kTypeErasureParity;
    size_t data_seen = 0, groups_done = 0;
    std::vector<size_t> parities_of(groups, 0);
    for (size_t n = 0; n < sent.size(); ++n) {
      const Packet& p = sent[n];
      ASSERT_EQ(p.header.seq, static_cast<uint16_t>(first_seq + n)) << n;
      if (p.header.type != parity_type) {
        // Data in order, payloads untouched.
        ASSERT_EQ(p.payload, data[data_seen].payload);
        ++data_seen;
        // The last group closes when the data runs out, even if short: ten packets in fours close
        // at 4, 8 and 10. A full last group meets both conditions but counts once.
        if (data_seen % static_cast<size_t>(c.group) == 0 || data_seen == c.packets) ++groups_done;
        continue;
      }
      const uint16_t first = static_cast<uint16_t>(p.payload[0] | p.payload[1] << 8);
      // Find the group by its first data packet.
      size_t group_index = groups;
      // Searches only what was sent before this parity. If the group's first packet is not there,
      // group_index keeps the value groups and the assertion below fails.
      for (size_t q = 0; q < n; ++q) {
        if (sent[q].header.seq == first) {
          size_t before = 0;
          // Parity packets between groups must not count. With groups of 4 and two parities, the
          // second group starts at position 6 but has 4 data packets before it, so its index is 4
          // / 4 = 1.
          for (size_t t = 0; t < q; ++t) before += sent[t].header.type != parity_type;
          group_index = before / static_cast<size_t>(c.group);
        }
      }
      ASSERT_LT(group_index, groups) << "parity before its group";
      // The last group may be short: with 23 packets in fives, group 4 has min(5, 23 - 20) = 3.
      const size_t count = std::min(static_cast<size_t>(c.group), c.packets - group_index * static_cast<size_t>(c.group));
      EXPECT_EQ(p.payload[2], count);
      if (c.kind == FecPlan::Kind::kErasure) {
        // Parities of a group must come in index order from 0.
        EXPECT_EQ(p.payload[3], parities_of[group_index]);
      }
      ++parities_of[group_index];
      // Right after group g + delay, or at the end for the last groups.
      const size_t after = std::min(group_index + static_cast<size_t>(c.delay) + 1, groups);
      EXPECT_EQ(groups_done, after) << "group " << group_index;
      // The group's data numbers are consecutive and none is a parity packet.
      for (size_t i = 0; i < count; ++i) {
        const uint16_t s = static_cast<uint16_t>(first + i);
        // Each stream is far shorter than 65536 packets, so a sequence number names one packet
        // even after the wrap.
        const auto it = std::find_if(sent.begin(), sent.end(), [s](const Packet& x) { return x.header.seq == s; });
        ASSERT_NE(it, sent.end());
        EXPECT_NE(it->header.type, parity_type);
      }
    }
    // The loop above judges the parities it meets; this finds a group that got too few or too
    // many.
    for (size_t g = 0; g < groups; ++g) EXPECT_EQ(parities_of[g], static_cast<size_t>(c.parities));
  }
}

}  // namespace
