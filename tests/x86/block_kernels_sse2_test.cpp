// The SSE2 block forms on the cases that pin their rules down: rounding of
// the diagonal half-pel, saturation of residual sums, the line copy's
// counts, and the mean adjustment (whose portable twin is not written yet).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "Lib/x86/block_kernels_sse2.h"

namespace {

struct alignas(16) Bytes256 {
  uint8_t v[256];
};
struct alignas(16) Shorts64 {
  int16_t v[64];
};

TEST(SSE2BlockKernels, DiagonalHalfPelIsTwoRoundedMeans) {
  // Upper-left, upper and left samples 0, the sample itself 1: avg(avg(0, 0),
  // avg(0, 1)) = 1 where the four-sample mean would give 0.
  uint8_t plane[10 * 10] = {};
  for (int y = 1; y < 10; ++y)
    for (int x = 1; x < 10; ++x) plane[10 * y + x] = static_cast<uint8_t>((x % 2) && (y % 2));
  uint8_t out[64];
  SSE2_GetInter8x8_x_y(plane + 11, out, 10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* s = plane + 10 * (y + 1) + x + 1;
      const int h0 = (s[-11] + s[-10] + 1) >> 1, h1 = (s[-1] + s[0] + 1) >> 1;
      ASSERT_EQ(out[8 * y + x], (h0 + h1 + 1) >> 1) << y << "," << x;
    }
  EXPECT_EQ(out[0], 1);
}

TEST(SSE2BlockKernels, ResidualSumsSaturate) {
  struct Case {
    uint8_t pixel;
    int16_t residual;
    uint8_t want;
  } cases[] = {{20, -300, 0}, {200, 300, 255}, {0, -32768, 0}, {255, 32767, 255}, {100, 27, 127}, {255, -255, 0}};
  for (const Case& c : cases) {
    uint8_t plane[64];
    Shorts64 res{};
    std::fill(std::begin(plane), std::end(plane), c.pixel);
    std::fill(std::begin(res.v), std::end(res.v), c.residual);
    SSE2_Add8x8Residual(plane, res.v, 8);
    for (uint8_t v : plane) ASSERT_EQ(v, c.want) << int{c.pixel} << " + " << c.residual;
  }
}

TEST(SSE2BlockKernels, LineCopyCopiesExactlyItsCount) {
  alignas(16) uint8_t src[160], dst[160];
  for (int i = 0; i < 160; ++i) src[i] = static_cast<uint8_t>(i + 1);
  for (int count : {0, 70, 64, 3, 129}) {
    for (int offset : {0, 1}) {  // aligned and not
      std::memset(dst, 0xEE, sizeof dst);
      SSE2_Copy_pixels(dst + offset, src + offset, count);
      for (int i = 0; i < 160; ++i) {
        const bool copied = i >= offset && i < offset + count;
        ASSERT_EQ(dst[i], copied ? src[i] : 0xEE) << "count " << count << " offset " << offset << " byte " << i;
      }
    }
  }
  // Overlapping runs come out as a move.
  uint8_t buf[100], want[100];
  for (int i = 0; i < 100; ++i) buf[i] = want[i] = static_cast<uint8_t>(i);
  std::memmove(want + 1, want, 80);
  SSE2_Copy_pixels(buf + 1, buf, 80);
  EXPECT_EQ(0, std::memcmp(buf, want, 100));
}

TEST(SSE2BlockKernels, MeanAdjustmentOf16x16Blocks) {
  Bytes256 block{}, ref{};
  std::mt19937 rng(8);
  for (int i = 0; i < 256; ++i) block.v[i] = ref.v[i] = static_cast<uint8_t>(rng());
  const Bytes256 same = block;
  SSE2_GetDC_Ajusted16x16(block.v, ref.v);
  EXPECT_EQ(0, std::memcmp(block.v, same.v, 256)) << "block = reference";

  for (int i = 0; i < 256; ++i) {
    ref.v[i] = static_cast<uint8_t>(rng() % 255);  // every pixel one above: no wrap
    block.v[i] = static_cast<uint8_t>(ref.v[i] + 1);
  }
  SSE2_GetDC_Ajusted16x16(block.v, ref.v);
  EXPECT_EQ(0, std::memcmp(block.v, ref.v, 256)) << "S = 256 gives dc 1";

  // S = 128 rounds to 1, S = 127 to 0; a pixel below dc wraps.
  struct Case {
    int ones, want_dc;
  } cases[] = {{128, 1}, {127, 0}};
  for (const Case& c : cases) {
    for (int i = 0; i < 256; ++i) {
      ref.v[i] = 10;
      block.v[i] = static_cast<uint8_t>(i < c.ones ? 11 : 10);
    }
    block.v[255] = 0;
    ref.v[255] = 0;
    SSE2_GetDC_Ajusted16x16(block.v, ref.v);
    EXPECT_EQ(block.v[0], 11 - c.want_dc) << c.ones;
    EXPECT_EQ(block.v[255], static_cast<uint8_t>(0 - c.want_dc)) << c.ones;
  }
  // K all 0 against R all 10: dc -10, every pixel becomes 10.
  std::fill(std::begin(block.v), std::end(block.v), 0);
  std::fill(std::begin(ref.v), std::end(ref.v), 10);
  SSE2_GetDC_Ajusted16x16(block.v, ref.v);
  for (uint8_t v : block.v) ASSERT_EQ(v, 10);
}

}  // namespace
