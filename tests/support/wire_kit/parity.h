// The sender's side of the two parity codes, for tests of the restorers.
// Both work on serialised packets: the 8-byte header and the payload.
//
// XorParityPacket (type 0xFE payload, little-endian):
//   0: u16 first data sequence number   2: u8 n, data packets first..first+n-1
//   3: u16 XOR of their serialised lengths
//   5: XOR of the serialised packets, each zero-extended to the longest
//
// ErasureParityPacket (type 0xF9 payload, little-endian):
//   0: u16 first   2: u8 k, data packets   3: u8 p, parity index from 0
//   4: u16 B, block size   6: B bytes of parity block p
// Data block i (sequence number - first) is the serialised length (u16 LE),
// the serialised packet and zeros up to B. Parity block p is the sum over
// i of alpha^(p*i mod 255) * block i in GF(2^8) with the field polynomial
// x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and alpha = 2; parity 0 is the XOR.
//
// The field arithmetic here is shift-and-reduce, not tables, so that a wrong
// table in the receiver shows up against it.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

// Products and powers in GF(2^8) modulo 0x11D.
uint8_t GfMul(uint8_t a, uint8_t b);
uint8_t GfPow(uint8_t a, uint32_t n);
// The inverse of a non-zero element (a^254); 0 for 0.
uint8_t GfInverse(uint8_t a);

Bytes XorParityPayload(uint16_t first, const std::vector<Bytes>& serialised);

// Smallest block size that holds every packet with its length prefix.
size_t ErasureBlockSize(const std::vector<Bytes>& serialised);
// Data block of one serialised packet; throws when it does not fit B.
Bytes ErasureDataBlock(std::span<const uint8_t> serialised, size_t block_size);
// Parity block p of the data packets (k = serialised.size()).
Bytes ErasureParityBlock(const std::vector<Bytes>& serialised, int p, size_t block_size);
Bytes ErasureParityPayload(uint16_t first, const std::vector<Bytes>& serialised, int p, size_t block_size);

struct FecPlan {
  enum class Kind { kXor, kErasure } kind = Kind::kXor;
  int group = 4;         // data packets per group (n or k); the last group may be shorter
  int parities = 1;      // erasure parity packets per group (p = 0 .. parities-1); XOR has 1
  size_t block_size = 0;  // erasure B; 0 takes the smallest that fits each group
  // Parity packets of group g go after group g + delay_groups (0: right
  // after their own group); those that would follow a group past the last
  // go at the end.
  int delay_groups = 0;
};

// The stream as sent: the data packets in order, in groups, with the parity
// packets placed as the plan says. Sequence numbers are given in sending
// order from first_seq, parity packets included, so each group's data
// numbers are consecutive; parity packets take the stream identifier and
// timestamp of their group's last data packet. Throws std::length_error when
// a parity packet would exceed 2000 bytes.
std::vector<Packet> ProtectStream(const std::vector<Packet>& data, uint16_t first_seq, const FecPlan& plan);

}  // namespace zorl::wire
