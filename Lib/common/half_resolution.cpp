// Half-resolution block reconstruction and 2:1 plane resampling.
#include "Lib/common/half_resolution.h"

#include <cstddef>

#include "Lib/common/kernel_slots.h"

namespace {

// Same value as the shared CLIP_BYTE lookup wherever that table is defined;
// a residual far outside the usual range cannot index past anything here.
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The weights 1 + 1 + 30 add up to 32, so a flat area keeps its value. The centre may lie outside
// 0..255 in the additive form and is clamped only after weighting: centre 260 with both neighbours
// 0 gives (7800 + 16) >> 5 = 244, where clamping it first would give 239.
inline uint8_t Smooth(int32_t left, int32_t up, int32_t centre) {
  return static_cast<uint8_t>(Clamp255((left + up + 30 * centre + 16) >> 5));
}

// Sample row feeding output row y of the 16x16 area.
inline int SampleRow(int y, bool frameOrder) {
  if (frameOrder) return y >> 1;
  // Field order: sample rows 0..3 are the top field (even output rows),
  // rows 4..7 the bottom field (odd output rows).
  return (y & 1) ? 4 + (y >> 2) : (y >> 2);
}

// Every pixel needs only its left and upper neighbour final, so a raster scan
// in place gives the result; the prediction pixel of the additive form is
// read just before it is overwritten.
template <bool kAdd>
void ScaledBlock(uint8_t* dst, const int16_t* samples, int32_t pitch, int32_t frameOrderByte, bool noLeft = false,
                 bool noAbove = false) {
  const bool frameOrder = frameOrderByte == 1;
  // The upper neighbour must belong to the same field, so field order looks two lines up; one line
  // up would mix the fields.
  const std::ptrdiff_t upStep = static_cast<std::ptrdiff_t>(pitch) * (frameOrder ? 1 : 2);
  const int firstOwnRow = frameOrder ? 1 : 2;
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
    const int16_t* s = samples + 8 * SampleRow(y, frameOrder);
    // As many lines lack a neighbour above as upStep spans: one in frame order, two in field
    // order, one for each field.
    const bool ownAbove = noAbove && y < firstOwnRow;
    for (int x = 0; x < 16; ++x) {
      const int32_t centre = kAdd ? row[x] + s[x >> 1] : s[x >> 1];
      // With noLeft the byte before the row is not read at all, so it need not exist on that side.
      const int32_t left = noLeft && x == 0 ? centre : row[x - 1];
      const int32_t up = ownAbove ? centre : row[x - upStep];
      row[x] = Smooth(left, up, centre);
    }
  }
}

// Both rows use the same 8 samples, and the second row smooths against the first one just written.
// There is no edge substitute here: the column on the left and the row above must be readable.
template <bool kAdd>
void Line16x2(uint8_t* dst, const int16_t* samples, int32_t pitch) {
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
    for (int x = 0; x < 16; ++x) {
      const int32_t centre = kAdd ? row[x] + samples[x >> 1] : samples[x >> 1];
      row[x] = Smooth(row[x - 1], row[x - pitch], centre);
    }
  }
}

}  // namespace

void Put8x8ScaledBlock(uint8_t* dst, const int16_t* samples, int32_t pitch, int32_t frameOrder, bool noLeft,
                       bool noAbove) {
  ScaledBlock<false>(dst, samples, pitch, frameOrder, noLeft, noAbove);
}

void Add8x8ScaledBlock(uint8_t* dst, const int16_t* residual, int32_t pitch, int32_t frameOrder) {
  ScaledBlock<true>(dst, residual, pitch, frameOrder);
}

int32_t CheckScaleBlock() { return 0; }

int32_t APPR1(int32_t c, int32_t a, int32_t b) { return Clamp255((30 * c + a + b + 16) >> 5); }

// The weights add up to 16, so each neighbour counts twice as much as in APPR1: c = 100 with a = b
// = 116 gives 102 here and 101 there.
int32_t APPR2(int32_t c, int32_t a, int32_t b) { return Clamp255((14 * c + a + b + 8) >> 4); }

void Put16x2Line(uint8_t* dst, const int16_t* samples, int32_t pitch) { Line16x2<false>(dst, samples, pitch); }

void Add16x2Line(uint8_t* dst, const int16_t* residual, int32_t pitch) { Line16x2<true>(dst, residual, pitch); }

// The widths serve as pitches, so both planes must be packed without padding. An odd last column
// or row is dropped.
void C_SubsampleChannel(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const int32_t hw = width / 2, hh = height / 2;
  for (int32_t i = 0; i < hh; ++i) {
    const uint8_t* a = src + static_cast<std::ptrdiff_t>(2 * i) * width;
    const uint8_t* b = a + width;
    uint8_t* out = dst + static_cast<std::ptrdiff_t>(i) * hw;
    for (int32_t j = 0; j < hw; ++j) {
      // The bias is 1, not 2, so a sum that leaves a remainder of 2 rounds down: 0, 0, 1, 1 gives
      // 0, while 0, 1, 1, 1 gives 1. Changing it changes the pixels.
      out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + 1) >> 2);
    }
  }
}

// With an odd width or height, the last column or row of dst is left unwritten.
void C_UpsampleChannel(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  const int32_t hw = width / 2, hh = height / 2;
  for (int32_t i = 0; i < hh; ++i) {
    const uint8_t* in = src + static_cast<std::ptrdiff_t>(i) * hw;
    uint8_t* a = dst + static_cast<std::ptrdiff_t>(2 * i) * width;
    uint8_t* b = a + width;
    for (int32_t j = 0; j < hw; ++j) {
      a[2 * j] = a[2 * j + 1] = b[2 * j] = b[2 * j + 1] = in[j];
    }
  }
}

// Chroma is halved in both directions, which fits 4:2:0 only: a 320x240 picture has its 160x120
// chroma planes reduced to 80x60.
void SubsampleImage(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                    uint8_t* dstV, int32_t width, int32_t height) {
  SubsampleChannel(srcY, dstY, width, height);
  SubsampleChannel(srcU, dstU, width / 2, height / 2);
  SubsampleChannel(srcV, dstV, width / 2, height / 2);
}

void UpsampleImage(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                   uint8_t* dstV, int32_t width, int32_t height) {
  UpsampleChannel(srcY, dstY, width, height);
  UpsampleChannel(srcU, dstU, width / 2, height / 2);
  UpsampleChannel(srcV, dstV, width / 2, height / 2);
}

int32_t Scale_DLH(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                  int32_t dstPitch) {
  const int32_t half = width / 2;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t j = 0; j < half; ++j) dst[j] = static_cast<uint8_t>((src[2 * j] + src[2 * j + 1] + 1) >> 1);
    src += srcPitch;
    dst += dstPitch;
  }
  return rows * dstPitch;
}

int32_t Scale_ULH(const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows, int32_t srcPitch,
                  int32_t dstPitch) {
  for (int32_t r = 0; r < rows; ++r) {
    // Step k writes 2k and 2k + 1, and later steps read only below k, so descending order keeps
    // unread pixels intact in place. The row 10, 20 becomes 10, 10, 15, 20.
    for (int32_t k = width - 1; k >= 1; --k) {
      const int32_t cur = src[k], prev = src[k - 1];
      dst[2 * k + 1] = static_cast<uint8_t>(cur);
      dst[2 * k] = static_cast<uint8_t>((prev + cur + 1) >> 1);
    }
    if (width > 0) {
      const uint8_t first = src[0];
      dst[1] = first;
      dst[0] = first;
    }
    src += srcPitch;
    dst += dstPitch;
  }
  return rows * dstPitch;
}
