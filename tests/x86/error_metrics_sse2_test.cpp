// The SSE2 metric forms against the values their definitions give, on the
// cases that pin each rule down. (Their equivalence with the portable
// kernels is the harness's job once those kernels exist.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "Lib/x86/error_metrics_sse2.h"

// Its own names, apart from the files compiled in the same unit.
namespace error_metrics_sse2_test {

namespace {

struct alignas(16) Bytes256 {
  uint8_t v[256];
};
struct alignas(16) Shorts64 {
  int16_t v[64];
};

int32_t Sad(const uint8_t* a, const uint8_t* b, int n) {
  int32_t s = 0;
  for (int i = 0; i < n; ++i) s += std::abs(a[i] - b[i]);
  return s;
}

TEST(SSE2Metrics, SumsOfAbsoluteDifferences) {
  Bytes256 a{}, b{}, c{};
  EXPECT_EQ(SSE2_Get8x8in8x8Error(a.v, a.v), 0);
  std::fill(std::begin(b.v), std::end(b.v), 255);
  EXPECT_EQ(SSE2_Get8x8in8x8Error(a.v, b.v), 16320);
  EXPECT_EQ(SSE2_GetInterpolatedError(a.v, b.v, b.v), 65280);
  EXPECT_EQ(SSE2_GetInterpolatedError(b.v, b.v, b.v), 0);

  std::mt19937 rng(5);
  for (int it = 0; it < 200; ++it) {
    for (int i = 0; i < 256; ++i) {
      a.v[i] = static_cast<uint8_t>(rng());
      b.v[i] = static_cast<uint8_t>(rng());
      c.v[i] = static_cast<uint8_t>(rng());
    }
    EXPECT_EQ(SSE2_Get8x8in8x8Error(a.v, b.v), Sad(a.v, b.v, 64));
    uint8_t pred[256];
    for (int i = 0; i < 256; ++i) pred[i] = static_cast<uint8_t>((b.v[i] + c.v[i] + 1) >> 1);
    EXPECT_EQ(SSE2_GetInterpolatedError(a.v, b.v, c.v), Sad(a.v, pred, 256));
  }
}

TEST(SSE2Metrics, FieldDecision) {
  Bytes256 k{};
  EXPECT_EQ(SSE2_CheckBlockInterlaced(k.v), 0) << "flat: a tie is frame";
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) k.v[16 * r + c] = static_cast<uint8_t>(r / 2 * 15);
  EXPECT_EQ(SSE2_CheckBlockInterlaced(k.v), 0) << "rows in equal adjacent pairs";
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) k.v[16 * r + c] = static_cast<uint8_t>(r % 2 ? 255 : 0);
  EXPECT_EQ(SSE2_CheckBlockInterlaced(k.v), 1) << "even rows 0, odd rows 255";

  // Random blocks against the rule: same-field pairs (r, r + 2) for r in
  // 0, 1, 4, 5, 8, 9, 12, 13 against adjacent pairs (r, r + 1), r even.
  std::mt19937 rng(6);
  for (int it = 0; it < 300; ++it) {
    const int even = static_cast<int>(rng() % 256), odd = static_cast<int>(rng() % 256), noise = it % 40;
    for (int i = 0; i < 256; ++i) {
      const int base = (i / 16) % 2 ? odd : even;
      k.v[i] = static_cast<uint8_t>(std::clamp(base + static_cast<int>(rng() % (2 * noise + 1)) - noise, 0, 255));
    }
    int32_t field = 0, frame = 0;
    for (int r : {0, 1, 4, 5, 8, 9, 12, 13}) field += Sad(k.v + 16 * r, k.v + 16 * (r + 2), 16);
    for (int r = 0; r < 16; r += 2) frame += Sad(k.v + 16 * r, k.v + 16 * (r + 1), 16);
    EXPECT_EQ(SSE2_CheckBlockInterlaced(k.v), field < frame ? 1 : 0) << "iteration " << it;
  }
}

TEST(SSE2Metrics, EnergyAndVariance) {
  Shorts64 b{};
  std::fill(std::begin(b.v), std::end(b.v), 255);
  EXPECT_EQ(SSE2_GetMSE64(b.v), 64 * 255 * 255);
  EXPECT_EQ(SSE2_GetVariance(b.v), 1) << "flat block";
  for (int i = 0; i < 64; ++i) b.v[i] = static_cast<int16_t>(i % 2 ? 255 : 0);
  EXPECT_EQ(SSE2_GetVariance(b.v), 16257);

  // Samples 0..255: the population variance, rounded, plus one, computed
  // without loss.
  std::mt19937 rng(7);
  for (int it = 0; it < 300; ++it) {
    int64_t s = 0, mse = 0;
    for (int16_t& v : b.v) {
      v = static_cast<int16_t>(rng() % 256);
      s += v;
      mse += v * v;
    }
    int64_t d = 0;
    for (int16_t v : b.v) d += (s - 64 * v) * (s - 64 * v);
    EXPECT_EQ(SSE2_GetVariance(b.v), static_cast<int32_t>(((((d + 32) >> 6) + 2048) >> 12) + 1));
    EXPECT_EQ(SSE2_GetMSE64(b.v), mse);
  }
  // Squares of full 16-bit values wrap in 32 bits.
  std::fill(std::begin(b.v), std::end(b.v), -32768);
  EXPECT_EQ(SSE2_GetMSE64(b.v), static_cast<int32_t>(static_cast<uint32_t>(64) * (1u << 30)));
}

}  // namespace

}  // namespace error_metrics_sse2_test
