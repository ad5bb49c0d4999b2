/*
 * Runs the AES block transform through lookup tables that merge byte substitution with column
 * mixing. aes_set_key has the tables built on first use and expands a key into an encryption and a
 * decryption schedule; Transform then serves both directions, choosing tables, row shift and S-box
 * by a flag. The AES class pads its key, keeps the context and applies the block functions to one
 * block or a run of them. The tables are shared by the whole process and written only in
 * BuildTables, so a context must be keyed before it is used.
 */
#include "Components/compressor/aes_cipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

uint8_t FSb[256];
uint8_t RSb[256];
uint32_t FT0[256], FT1[256], FT2[256], FT3[256];
uint32_t RT0[256], RT1[256], RT2[256], RT3[256];
uint32_t KT0[256], KT1[256], KT2[256], KT3[256];
uint32_t RCON[10];

std::once_flag g_tables_once;

inline uint32_t Rotr8(uint32_t x) { return (x >> 8) | (x << 24); }

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void BuildTables() {
  // Powers and logarithms of GF(2^8) with generator 3, reduction x^8 + x^4 +
  // x^3 + x + 1.
  uint8_t pow[256], log[256];
  uint8_t x = 1;
  // The powers repeat after 255 steps, so the last pass sets pow[255] to 1 and changes log[1] from
  // 0 to 255. Both uses below allow for that: mul reduces modulo 255, and the inverse of 1 becomes
  // pow[0] = 1.
  for (int i = 0; i < 256; ++i) {
    pow[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    // Zero has no logarithm and log[0] is never filled, so a zero factor must be answered without
    // the tables.
    return (a && b) ? pow[(log[a] + log[b]) % 255] : 0;
  };

  uint8_t r = 1;
  for (int i = 0; i < 10; ++i) {
    RCON[i] = uint32_t{r} << 24;
    r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }

  // S-box: multiplicative inverse, then the affine map with constant 0x63.
  FSb[0x00] = 0x63;
  // Zero has no inverse, so its pair is set by hand and the loop starts at 1.
  RSb[0x63] = 0x00;
  for (int i = 1; i < 256; ++i) {
    uint8_t inv = pow[255 - log[i]];
    uint8_t s = inv;
    // XORs in the inverse rotated left by 1 to 4 bits. For i = 1 the inverse is 1, the rotations
    // make 0x1F, and the constant turns that into 0x7C.
    for (int k = 1; k <= 4; ++k) s ^= uint8_t((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    FSb[i] = s;
    RSb[s] = uint8_t(i);
  }

  for (int i = 0; i < 256; ++i) {
    const uint8_t s = FSb[i];
    // One word holds a substituted byte's share of a whole mixed column. For i = 0, s is 0x63 and
    // the word 0xC66363A5; the other three tables hold it rotated for the bytes of the lower rows.
    const uint32_t f = (uint32_t{mul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | mul(s, 3);
    FT0[i] = f;
    FT1[i] = Rotr8(f);
    FT2[i] = Rotr8(FT1[i]);
    FT3[i] = Rotr8(FT2[i]);
    const uint8_t v = RSb[i];
    const uint32_t g = (uint32_t{mul(v, 0x0E)} << 24) | (uint32_t{mul(v, 0x09)} << 16) |
                       (uint32_t{mul(v, 0x0D)} << 8) | mul(v, 0x0B);
    RT0[i] = g;
    RT1[i] = Rotr8(g);
    RT2[i] = Rotr8(RT1[i]);
    RT3[i] = Rotr8(RT2[i]);
  }
  // KT[i] = RT[FSb[i]]: the inverse column mixing of a raw key byte.
  for (int i = 0; i < 256; ++i) {
    // RT substitutes through RSb, which cancels the FSb lookup here and leaves the column mixing
    // alone.
    KT0[i] = RT0[FSb[i]];
    KT1[i] = RT1[FSb[i]];
    KT2[i] = RT2[FSb[i]];
    KT3[i] = RT3[FSb[i]];
  }
}

inline uint32_t SubWord(uint32_t w) {
  return (uint32_t{FSb[w >> 24]} << 24) | (uint32_t{FSb[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{FSb[(w >> 8) & 0xFF]} << 8) | FSb[w & 0xFF];
}

void Transform(const uint32_t* rk, int nr, const uint8_t in[16], uint8_t out[16], bool forward) {
  const uint32_t* T0 = forward ? FT0 : RT0;
  const uint32_t* T1 = forward ? FT1 : RT1;
  const uint32_t* T2 = forward ? FT2 : RT2;
  const uint32_t* T3 = forward ? FT3 : RT3;
  const uint8_t* S = forward ? FSb : RSb;
  // Forward rows shift left (column c takes rows from c, c+1, c+2, c+3);
  // the inverse cipher shifts right.
  const int d1 = forward ? 1 : 3, d3 = forward ? 3 : 1;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadBE(in + 4 * c) ^ rk[c];
  for (int round = 1; round < nr; ++round) {
    rk += 4;
    for (int c = 0; c < 4; ++c) {
      t[c] = T0[s[c] >> 24] ^ T1[(s[(c + d1) & 3] >> 16) & 0xFF] ^ T2[(s[(c + 2) & 3] >> 8) & 0xFF] ^
             T3[s[(c + d3) & 3] & 0xFF] ^ rk[c];
    }
    // Each new column reads all four old ones, so s is replaced only once t is complete.
    std::memcpy(s, t, sizeof s);
  }
  rk += 4;
  // The last round mixes no columns, so it uses the plain S-box instead of the merged tables.
  for (int c = 0; c < 4; ++c) {
    const uint32_t w = (uint32_t{S[s[c] >> 24]} << 24) | (uint32_t{S[(s[(c + d1) & 3] >> 16) & 0xFF]} << 16) |
                       (uint32_t{S[(s[(c + 2) & 3] >> 8) & 0xFF]} << 8) | S[s[(c + d3) & 3] & 0xFF];
    StoreBE(out + 4 * c, w ^ rk[c]);
  }
}

}  // namespace

// Concurrent callers wait here until the build has finished, so none goes on with half-filled
// tables.
void aes_gen_tables() { std::call_once(g_tables_once, BuildTables); }

int aes_set_key(aes_context* ctx, const uint8_t* key, int keyBits) {
  int nr;
  switch (keyBits) {
    case 128: nr = 10; break;
    case 192: nr = 12; break;
    case 256: nr = 14; break;
    default: return 1;
  }
  if (ctx == nullptr || key == nullptr) return 1;
  aes_gen_tables();

  const int nk = keyBits / 32;
  // 44, 52 or 60 words for the three key sizes, within the 64 of each schedule.
  const int words = 4 * (nr + 1);
  uint32_t* rk = ctx->erk;
  for (int i = 0; i < nk; ++i) rk[i] = LoadBE(key + 4 * i);
  for (int i = nk; i < words; ++i) {
    uint32_t temp = rk[i - 1];
    if (i % nk == 0) {
      // Rotates left by one byte before substituting. A 128-bit key gets here at i = 4, 8 .. 40
      // and so uses all ten constants.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ RCON[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      // Reached with 256-bit keys only, where nk is 8: the extra substitution halfway through each
      // group of eight words.
      temp = SubWord(temp);
    }
    rk[i] = rk[i - nk] ^ temp;
  }

  // Equivalent inverse cipher: round keys in reverse round order, inverse
  // column mixing on every round but the first and the last.
  uint32_t* dk = ctx->drk;
  for (int round = 0; round <= nr; ++round) {
    // With 10 rounds, decryption round 0 takes words 40 to 43, the last key that encryption used.
    const uint32_t* src = ctx->erk + 4 * (nr - round);
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = src[c];
      // The RT tables apply the inverse mixing to the state before the round key is added, so the
      // middle keys must be mixed the same way to match.
      dk[4 * round + c] = (round == 0 || round == nr)
                              ? w
                              : KT0[w >> 24] ^ KT1[(w >> 16) & 0xFF] ^ KT2[(w >> 8) & 0xFF] ^ KT3[w & 0xFF];
    }
  }
  // valid() tests nr, so it is set after both schedules are filled.
  ctx->nr = nr;
  return 0;
}

void aes_encrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]) {
  Transform(ctx->erk, ctx->nr, input, output, true);
}

void aes_decrypt(const aes_context* ctx, const uint8_t input[16], uint8_t output[16]) {
  Transform(ctx->drk, ctx->nr, input, output, false);
}

AES::AES(std::span<const uint8_t> key, int keyBits) : keyBits_(keyBits) {
  uint8_t padded[32] = {};
  // The limit of 32 keeps the copy inside padded even for a keyBits that aes_set_key then refuses.
  const size_t take = std::min<size_t>(keyBits > 0 ? size_t(keyBits) / 8 : 0, std::min<size_t>(key.size(), 32));
  std::copy_n(key.begin(), take, padded);
  if (aes_set_key(&ctx_, padded, keyBits) != 0) ctx_ = aes_context{};
}

bool AES::EncodeBlock(std::span<uint8_t, 16> block) const {
  if (!valid()) return false;
  uint8_t copy[16];
  std::memcpy(copy, block.data(), 16);
  aes_encrypt(&ctx_, copy, block.data());
  return true;
}

bool AES::DecodeBlock(std::span<uint8_t, 16> block) const {
  if (!valid()) return false;
  uint8_t copy[16];
  std::memcpy(copy, block.data(), 16);
  aes_decrypt(&ctx_, copy, block.data());
  return true;
}

namespace {

template <typename Op>
bool TransformArray(std::span<uint8_t> buffer, int length, bool valid, Op op) {
  if (!valid) return false;
  if (length <= 0) return true;
  // Rounds up to whole blocks: 16 stays 16, 17 becomes 32.
  const size_t whole = (size_t(length) + 15) / 16 * 16;
  if (buffer.size() < whole) return false;
  for (size_t off = 0; off < whole; off += 16) op(buffer.subspan(off).first<16>());
  return true;
}

}  // namespace

bool AES::EncodeArray(std::span<uint8_t> buffer, int length) const {
  // The result of EncodeBlock can be dropped, since valid() is checked before the first block.
  return TransformArray(buffer, length, valid(), [this](std::span<uint8_t, 16> b) { EncodeBlock(b); });
}

bool AES::DecodeArray(std::span<uint8_t> buffer, int length) const {
  return TransformArray(buffer, length, valid(), [this](std::span<uint8_t, 16> b) { DecodeBlock(b); });
}
