/*
 * Hashes a message that may arrive in pieces. The constructor loads the starting state, update
 * gathers bytes in buffer_ and hands each full 64-byte block to transform, and finalize pads the
 * tail through update before writing state_ out as digest_. The byte count modulo 64, taken from
 * bitCount_, is the fill level of buffer_, so no separate index is kept. The md5 function runs the
 * whole sequence, and hexdigest gives the message's digest only after finalize.
 */
#include "Services/request/md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Valid for n from 1 to 31, since a shift by 32 is undefined; the amounts in kShift run from 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5::MD5() {
  std::memset(buffer_, 0, sizeof buffer_);
  std::memcpy(state_, kInit, sizeof state_);
  std::memset(digest_, 0, sizeof digest_);
}

MD5::~MD5() {
  // The message may be a password.
  explicit_bzero(buffer_, sizeof buffer_);
  explicit_bzero(state_, sizeof state_);
}

void MD5::transform(std::span<const uint8_t, 64> block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    // Index of the message word this step mixes in. Each group of 16 steps visits all 16 words in
    // its own order: step 16 takes word 1, step 32 word 5 and step 48 word 0.
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state rather than replacing it chains the blocks, so the digest depends on
  // each block and on their order.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  explicit_bzero(x, sizeof x);
}

void MD5::update(std::span<const uint8_t> input) {
  if (finalized_) return;
  // Read before bitCount_ grows, because it describes what earlier calls left in buffer_. With 10
  // bytes held and 100 coming in, 54 complete the block and 46 are kept, which matches 110 modulo
  // 64.
  size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
  bitCount_ += static_cast<uint64_t>(input.size()) << 3;
  size_t pos = 0;
  if (used) {
    const size_t take = std::min(input.size(), 64 - used);
    std::memcpy(buffer_ + used, input.data(), take);
    pos = take;
    if (used + take < 64) return;
    transform(std::span<const uint8_t, 64>(buffer_, 64));
  }
  for (; pos + 64 <= input.size(); pos += 64) transform(input.subspan(pos).first<64>());
  // The tail goes to the start of buffer_, which is free here: it was either empty on entry or has
  // just been transformed.
  if (pos < input.size()) std::memcpy(buffer_, input.data() + pos, input.size() - pos);
}

void MD5::finalize() {
  if (finalized_) return;
  // Saved first, because feeding the padding through update raises bitCount_, and the length must
  // cover the message alone.
  const uint64_t bits = bitCount_;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  const size_t used = static_cast<size_t>((bits >> 3) & 63);
  // One 0x80 byte, then zeros up to 56 bytes into a block, then the length.
  uint8_t padding[64] = {0x80};
  // Leaves exactly 8 bytes free in the last block. With 55 bytes used the padding is 1 byte; with
  // 56 it is 64 bytes, the whole array, and spills into a further block.
  update(std::span<const uint8_t>(padding, used < 56 ? 56 - used : 120 - used));
  update(length);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest_[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  }
  // Set last, since update ignores its input once this is true and the padding would be dropped.
  finalized_ = true;
}

std::string MD5::hexdigest() const {
  std::string text(32, '0');
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest_[i]);
    text[2 * i] = pair[0];
    text[2 * i + 1] = pair[1];
  }
  return text;
}

std::string md5(std::string_view text) {
  MD5 digest;
  digest.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  digest.finalize();
  return digest.hexdigest();
}
