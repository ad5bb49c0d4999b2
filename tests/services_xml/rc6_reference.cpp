/*
 * Expands a key into 44 round keys and runs RC6 on 16-byte blocks with them. Bytes become
 * little-endian 32-bit words through word and go back through put; a byte key is packed into words
 * and then takes the same schedule as a word key. The schedule has to be built first, because both
 * ciphers index S up to 2 * r + 3 without a check. Nothing is carried from one block to the next,
 * and decryption undoes the encryption steps in reverse order.
 */
#include "tests/services_xml/rc6_reference.h"

#include <algorithm>

namespace services_test {
namespace {

constexpr int r = 20;
constexpr uint32_t Pw = 0xB7E15163u, Qw = 0x9E3779B9u;

// A count of 0 returns early, since shifting a 32-bit value by 32 is undefined.
uint32_t rol(uint32_t a, uint32_t b) {
  b %= 32;
  return b == 0 ? a : (a << b) | (a >> (32 - b));
}
uint32_t ror(uint32_t a, uint32_t b) {
  b %= 32;
  return b == 0 ? a : (a >> b) | (a << (32 - b));
}
uint32_t word(std::span<const uint8_t> p, size_t at) {
  // The last byte is cast before its shift because a value of 128 or more would reach the sign bit
  // of an int.
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
void put(std::span<uint8_t> p, size_t at, uint32_t v) {
  p[at] = v & 255;
  p[at + 1] = (v >> 8) & 255;
  p[at + 2] = (v >> 16) & 255;
  p[at + 3] = v >> 24;
}

}  // namespace

std::vector<uint32_t> ReferenceRC6Schedule(std::span<const uint32_t> keyWords) {
  std::vector<uint32_t> L(keyWords.begin(), keyWords.end());
  // An empty key counts as one zero word, so that c is never 0 in the remainder below.
  if (L.empty()) L.push_back(0);
  const size_t c = L.size();
  const size_t t = 2 * r + 4;
  std::vector<uint32_t> S(t);
  S[0] = Pw;
  for (size_t i = 1; i < t; ++i) S[i] = S[i - 1] + Qw;
  uint32_t A = 0, B = 0;
  size_t i = 0, j = 0;
  // A 4-word key gives 3 * 44 = 132 steps: three passes over S and 33 over L.
  const size_t v = 3 * std::max(c, t);
  for (size_t s = 1; s <= v; ++s) {
    A = S[i] = rol(S[i] + A + B, 3);
    // A is already the new value here, so the order of these two lines matters.
    B = L[j] = rol(L[j] + A + B, A + B);
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
  return S;
}

std::vector<uint32_t> ReferenceRC6ScheduleBytes(std::span<const uint8_t> key) {
  // The size is rounded up: 5 key bytes make 2 words, the second padded with zeros.
  std::vector<uint32_t> L((key.size() + 3) / 4, 0);
  for (size_t i = 0; i < key.size(); ++i) L[i / 4] |= static_cast<uint32_t>(key[i]) << (8 * (i % 4));
  return ReferenceRC6Schedule(L);
}

void ReferenceRC6Decrypt(const std::vector<uint32_t>& S, std::span<uint8_t> blocks) {
  // A tail shorter than 16 bytes is left as it is.
  for (size_t at = 0; at + 16 <= blocks.size(); at += 16) {
    uint32_t A = word(blocks, at), B = word(blocks, at + 4), C = word(blocks, at + 8), D = word(blocks, at + 12);
    C -= S[2 * r + 3];
    A -= S[2 * r + 2];
    for (int i = r; i >= 1; --i) {
      const uint32_t a = A, b = B, c = C, d = D;
      // The registers are turned back first; B and D then hold the values that encryption used for
      // t and u, so both come out the same.
      A = d;
      B = a;
      C = b;
      D = c;
      const uint32_t u = rol(D * (2 * D + 1), 5);
      const uint32_t t = rol(B * (2 * B + 1), 5);
      C = ror(C - S[2 * i + 1], t) ^ u;
      A = ror(A - S[2 * i], u) ^ t;
    }
    D -= S[1];
    B -= S[0];
    put(blocks, at, A);
    put(blocks, at + 4, B);
    put(blocks, at + 8, C);
    put(blocks, at + 12, D);
  }
}

void ReferenceRC6Encrypt(const std::vector<uint32_t>& S, std::span<uint8_t, 16> block) {
  uint32_t A = word(block, 0), B = word(block, 4), C = word(block, 8), D = word(block, 12);
  B += S[0];
  D += S[1];
  for (int i = 1; i <= r; ++i) {
    const uint32_t t = rol(B * (2 * B + 1), 5);
    const uint32_t u = rol(D * (2 * D + 1), 5);
    A = rol(A ^ t, u) + S[2 * i];
    C = rol(C ^ u, t) + S[2 * i + 1];
    const uint32_t a = A;
    A = B;
    B = C;
    C = D;
    D = a;
  }
  A += S[2 * r + 2];
  C += S[2 * r + 3];
  put(block, 0, A);
  put(block, 4, B);
  put(block, 8, C);
  put(block, 12, D);
}

}  // namespace services_test
