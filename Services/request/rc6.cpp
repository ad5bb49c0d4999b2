/*
 * Turns a text into RC6 ciphertext under a key and a time value. rc6encrypt cuts text and key at
 * their first zero byte, pads both, has RC6_KeySchedule fill the round keys once, and then runs
 * RC6_EncryptBlock over the output buffer in place. Words are read and written byte by byte, so
 * the result does not depend on the machine's byte order.
 */
#include "Services/request/rc6.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kP32 = 0xB7E15163u;
constexpr uint32_t kQ32 = 0x9E3779B9u;

inline uint32_t Rotl(uint32_t x, uint32_t n) {
  // Amounts here come from the data and may be any 32-bit value. Only the low 5 bits count, and 0
  // is handled apart because a shift by 32 is undefined.
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}

inline uint32_t LoadLE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text ends at its first zero byte.
std::string_view UpToZero(std::string_view text) {
  const size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

void RC6_KeySchedule(std::span<const uint8_t, 16> key, uint32_t time, RC6RoundKeys& S) {
  uint32_t L[4];
  for (int i = 0; i < 4; ++i) L[i] = LoadLE(key.data() + 4 * i) + time;
  S[0] = kP32;
  // The sum wraps modulo 2^32: S[1] is 0x5618CB1C.
  for (int i = 1; i < kRC6RoundKeys; ++i) S[i] = S[i - 1] + kQ32;
  uint32_t A = 0, B = 0;
  int i = 0, j = 0;
  // 132 steps pass over S three times and over L 33 times.
  for (int step = 0; step < 3 * kRC6RoundKeys; ++step) {
    A = S[i] = Rotl(S[i] + A + B, 3);
    B = L[j] = Rotl(L[j] + A + B, A + B);
    i = (i + 1) % kRC6RoundKeys;
    j = (j + 1) % 4;
  }
  explicit_bzero(L, sizeof L);
}

void RC6_EncryptBlock(const RC6RoundKeys& S, std::span<uint8_t, 16> block) {
  uint32_t A = LoadLE(block.data()), B = LoadLE(block.data() + 4);
  uint32_t C = LoadLE(block.data() + 8), D = LoadLE(block.data() + 12);
  B += S[0];
  D += S[1];
  for (int r = 1; r <= kRC6Rounds; ++r) {
    const uint32_t t = Rotl(B * (2 * B + 1), 5);
    const uint32_t u = Rotl(D * (2 * D + 1), 5);
    // Rounds 1 to 20 use S[2] to S[41]; S[0] and S[1] are spent before them, S[42] and S[43]
    // after.
    A = Rotl(A ^ t, u) + S[2 * r];
    C = Rotl(C ^ u, t) + S[2 * r + 1];
    const uint32_t oldA = A;
    A = B;
    B = C;
    C = D;
    D = oldA;
  }
  A += S[2 * kRC6Rounds + 2];
  C += S[2 * kRC6Rounds + 3];
  StoreLE(block.data(), A);
  StoreLE(block.data() + 4, B);
  StoreLE(block.data() + 8, C);
  StoreLE(block.data() + 12, D);
}

std::vector<uint8_t> rc6encrypt(std::string_view text, std::string_view key, uint32_t time) {
  text = UpToZero(text);
  key = UpToZero(key);
  // Rounds up to whole blocks: 17 bytes give 32, while 16 stay 16 with no extra block.
  std::vector<uint8_t> out((text.size() + 15) / 16 * 16, 0);
  if (out.empty()) return out;
  std::memcpy(out.data(), text.data(), text.size());

  uint8_t keyBytes[16] = {};
  std::memcpy(keyBytes, key.data(), std::min<size_t>(key.size(), 16));
  RC6RoundKeys S;
  RC6_KeySchedule(keyBytes, time, S);
  for (size_t pos = 0; pos < out.size(); pos += 16) {
    RC6_EncryptBlock(S, std::span<uint8_t, 16>(out.data() + pos, 16));
  }
  // Nothing of the key outlives the call.
  explicit_bzero(keyBytes, sizeof keyBytes);
  explicit_bzero(S.data(), sizeof S);
  return out;
}
