/*
 * Computes XOR and erasure parity over serialised packets and weaves the parity packets into a
 * data stream. The payload functions work on one group of bytes, with the field arithmetic
 * supplying the erasure coefficients. ProtectStream first fixes the sending order, then numbers
 * the data, and only then computes parity, because the sequence numbers are part of the protected
 * bytes.
 */
#include "tests/support/wire_kit/parity.h"

#include <algorithm>
#include <stdexcept>

namespace zorl::wire {

// Adds x to r for each set bit of b while x doubles each round; bit 8 is folded back at once, so x
// stays within 8 bits. For 0x80 times 2, x becomes 0x100, then 0x1D, which is the result.
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint32_t x = a, y = b, r = 0;
  while (y != 0) {
    if (y & 1u) r ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100u) x ^= 0x11Du;
  }
  return static_cast<uint8_t>(r);
}

// Multiplies n times, so the cost grows with n; n = 0 gives 1 for any a.
uint8_t GfPow(uint8_t a, uint32_t n) {
  uint8_t r = 1;
  for (uint32_t i = 0; i < n; ++i) r = GfMul(r, a);
  return r;
}

// A non-zero a has a^255 = 1, so a^254 times a is 1.
uint8_t GfInverse(uint8_t a) { return a == 0 ? 0 : GfPow(a, 254); }

Bytes XorParityPayload(uint16_t first, const std::vector<Bytes>& serialised) {
  if (serialised.empty() || serialised.size() > 255) throw std::invalid_argument("an XOR group holds 1 to 255 packets");
  size_t longest = 0;
  uint32_t lengths = 0;
  for (const Bytes& s : serialised) {
    longest = std::max(longest, s.size());
    // Zero extension hides where a packet ended, so the lengths are XORed too: 10 and 12 give 6,
    // and 6 XOR 10 returns 12.
    lengths ^= static_cast<uint32_t>(s.size());
  }
  Bytes image(longest, 0);
  for (const Bytes& s : serialised) {
    for (size_t i = 0; i < s.size(); ++i) image[i] ^= s[i];
  }
  return ByteWriter().U16(first).U8(static_cast<uint32_t>(serialised.size())).U16(lengths).Raw(image).take();
}

size_t ErasureBlockSize(const std::vector<Bytes>& serialised) {
  size_t b = 0;
  for (const Bytes& s : serialised) b = std::max(b, s.size() + 2);
  return b;
}

Bytes ErasureDataBlock(std::span<const uint8_t> serialised, size_t block_size) {
  // Also keeps the unsigned zero count below from wrapping. A 10-byte packet in a block of 16 gets
  // 2 length bytes and 4 zeros.
  if (serialised.size() + 2 > block_size) throw std::invalid_argument("packet does not fit the erasure block");
  ByteWriter w;
  w.U16(static_cast<uint32_t>(serialised.size())).Raw(serialised).Zeros(block_size - serialised.size() - 2);
  return w.take();
}

Bytes ErasureParityBlock(const std::vector<Bytes>& serialised, int p, size_t block_size) {
  if (serialised.empty() || serialised.size() > 255) throw std::invalid_argument("an erasure group holds 1 to 255 packets");
  Bytes parity(block_size, 0);
  for (size_t i = 0; i < serialised.size(); ++i) {
    // Powers of 2 repeat after 255 steps, so the exponent can be reduced: p = 2, i = 200 gives 400
    // mod 255 = 145. For p = 0 every coefficient is 1.
    const uint8_t c = GfPow(2, static_cast<uint32_t>((static_cast<size_t>(p) * i) % 255));
    const Bytes block = ErasureDataBlock(serialised[i], block_size);
    for (size_t j = 0; j < block_size; ++j) parity[j] ^= GfMul(c, block[j]);
  }
  return parity;
}

Bytes ErasureParityPayload(uint16_t first, const std::vector<Bytes>& serialised, int p, size_t block_size) {
  // Both values must fit their header fields. The group size is checked in ErasureParityBlock,
  // which throws before a payload with a truncated count can be returned.
  if (p < 0 || p > 255 || block_size > 0xFFFF) throw std::invalid_argument("parity index or block size out of range");
  return ByteWriter()
      .U16(first)
      .U8(static_cast<uint32_t>(serialised.size()))
      .U8(static_cast<uint32_t>(p))
      .U16(static_cast<uint32_t>(block_size))
      .Raw(ErasureParityBlock(serialised, p, block_size))
      .take();
}

std::vector<Packet> ProtectStream(const std::vector<Packet>& data, uint16_t first_seq, const FecPlan& plan) {
  if (plan.group < 1 || plan.group > 255) throw std::invalid_argument("group size is 1 to 255");
  if (plan.delay_groups < 0) throw std::invalid_argument("parity cannot go before its group");
  // XOR ignores plan.parities.
  const int parities = plan.kind == FecPlan::Kind::kXor ? 1 : plan.parities;
  if (parities < 1) throw std::invalid_argument("at least one parity packet a group");
  // Rounds up so a short last group counts: 10 packets in groups of 4 make 3 groups. Empty data
  // makes none, and the result is empty.
  const size_t groups = (data.size() + static_cast<size_t>(plan.group) - 1) / static_cast<size_t>(plan.group);

  // Sending order first: slot g holds group g's data, then the parity of
  // group g - delay. Parity placeholders keep the index of their group.
  struct Slot {
    bool parity;
    size_t index;  // data index, or group index for parity
    int p;
  };
  std::vector<Slot> order;
  auto add_parity = [&](size_t g) {
    for (int p = 0; p < parities; ++p) order.push_back(Slot{true, g, p});
  };
  for (size_t g = 0; g < groups; ++g) {
    const size_t begin = g * static_cast<size_t>(plan.group);
    const size_t end = std::min(data.size(), begin + static_cast<size_t>(plan.group));
    for (size_t i = begin; i < end; ++i) order.push_back(Slot{false, i, 0});
    // With 3 groups and a delay of 1 the order is data 0, data 1, parity 0, data 2, parity 1; the
    // loop after this one appends parity 2.
    if (g >= static_cast<size_t>(plan.delay_groups)) add_parity(g - static_cast<size_t>(plan.delay_groups));
  }
  // Number of groups whose parity is already in the order. A delay of at least the group count
  // gives 0, and all parity goes to the end.
  const size_t placed = groups > static_cast<size_t>(plan.delay_groups) ? groups - static_cast<size_t>(plan.delay_groups) : 0;
  for (size_t g = placed; g < groups; ++g) add_parity(g);

  // Numbers in sending order, then the data packets as they will be sent.
  std::vector<Packet> out(order.size());
  std::vector<uint16_t> data_seq(data.size());
  for (size_t n = 0; n < order.size(); ++n) {
    // Wraps from 65535 to 0.
    const uint16_t seq = static_cast<uint16_t>(first_seq + n);
    if (!order[n].parity) {
      out[n] = data[order[n].index];
      out[n].header.seq = seq;
      data_seq[order[n].index] = seq;
    }
  }
  for (size_t n = 0; n < order.size(); ++n) {
    if (!order[n].parity) continue;
    const size_t g = order[n].index;
    const size_t begin = g * static_cast<size_t>(plan.group);
    const size_t end = std::min(data.size(), begin + static_cast<size_t>(plan.group));
    std::vector<Bytes> serialised;
    for (size_t i = begin; i < end; ++i) {
      // The caller's packet still has its old sequence number, so a copy gets the sent one;
      // otherwise parity would cover bytes that differ from those in out.
      Packet sent = data[i];
      sent.header.seq = data_seq[i];
      serialised.push_back(BuildPacket(sent));
    }
    Packet parity;
    parity.header = data[end - 1].header;
    parity.header.seq = static_cast<uint16_t>(first_seq + n);
    if (plan.kind == FecPlan::Kind::kXor) {
      parity.header.type = kTypeXorParity;
      parity.payload = XorParityPayload(data_seq[begin], serialised);
    } else {
      parity.header.type = kTypeErasureParity;
      // An automatic size is taken per group, so it can differ between groups but is the same for
      // all parities of one group.
      const size_t b = plan.block_size ? plan.block_size : ErasureBlockSize(serialised);
      parity.payload = ErasureParityPayload(data_seq[begin], serialised, order[n].p, b);
    }
    // Called for its exception alone. The header and parity fields take room, so the longest data
    // packet that can be protected is 1987 bytes with XOR and 1984 with erasure.
    BuildPacket(parity);  // refuses a parity packet over the limit
    out[n] = std::move(parity);
  }
  return out;
}

}  // namespace zorl::wire
