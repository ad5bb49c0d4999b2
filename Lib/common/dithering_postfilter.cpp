#include "Lib/common/dithering_postfilter.h"

#include <algorithm>

#include "Lib/common/kernel_slots.h"

const int32_t ThresholdBrightness[3] = {0, 448, 568};

namespace {

constexpr int kStride = 10;

// The four corners of the 8x8 block and the corners of its middle 4x4.
constexpr int kSamplePixels[8] = {1 * kStride + 1, 1 * kStride + 8, 3 * kStride + 3, 3 * kStride + 6,
                                  6 * kStride + 3, 6 * kStride + 6, 8 * kStride + 1, 8 * kStride + 8};

// The carries a thread's calls without their own set run on.
DitheringCarries& ThreadCarries() {
  thread_local DitheringCarries carries;
  return carries;
}

void DitherBlock(uint32_t* cnt, uint8_t* block, int32_t level) {
  int32_t brightness = 0;
  for (int p : kSamplePixels) brightness += block[p];
  const int32_t shift = brightness < ThresholdBrightness[level] ? level - 1 : level;
  for (int r = 1; r <= 8; ++r) {
    uint8_t* row = block + r * kStride;
    for (int c = 1; c <= 8; ++c) {
      // Odd columns lose `shift` bits, even columns one more.
      const int k = (c & 1) ? shift : shift + 1;
      const uint32_t low = (1u << k) - 1;
      // A carry that would push the pixel past 255 is dropped.
      const uint32_t acc = std::min<uint32_t>(cnt[c - 1] + row[c], 255);
      row[c] = static_cast<uint8_t>(acc & ~low);
      cnt[c - 1] = acc & low;
    }
  }
}

}  // namespace

void Block10x10DitheringHor(DitheringCarries& carries, uint8_t* const blocks[4], int32_t level) {
  // The threshold table has three entries.
  level = std::clamp(level, 0, 2);
  for (int b = 0; b < 4; ++b) DitherBlock(carries.cnt, blocks[b], level);
}

void PostfilterDitheringHor(DitheringCarries& carries, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br,
                            const uint8_t*, const uint8_t*, int32_t level) {
  uint8_t* const blocks[4] = {tl, tr, bl, br};
  Block10x10DitheringHor(carries, blocks, std::clamp(level, 1, 3) - 1);
}

void C_Block10x10DitheringHor(uint8_t* const blocks[4], int32_t level) {
  Block10x10DitheringHor(ThreadCarries(), blocks, level);
}

void C_PostfilterDitheringHor(uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br, const uint8_t* cb,
                              const uint8_t* cr, int32_t level) {
  PostfilterDitheringHor(ThreadCarries(), tl, tr, bl, br, cb, cr, level);
}
