// The HLBT lapped noise filter (FilterCrossBorderHLBT, declared in hlbt.h).
//
// The weighted-sum and weight planes come from the instance's pool for one
// call; without them the plane is left as it was. They are 32 bits wide: a
// plane shorter or narrower than a window piles up to 324 units of weight on
// one sample, beyond what 16 bits hold.
#include <cmath>
#include <cstddef>

#include "Lib/common/codec_instance.h"
#include "Lib/filters/hlbt.h"
#include "Lib/filters/lapped_windows.h"

using zorl::filters::ClampCoord;
using zorl::filters::ClipByte;
using zorl::filters::PoolPlane;
using zorl::filters::RoundHalfAwayToInt16;

namespace {

// One 8x8 window through the line transform: rows, then columns, each line
// extended on its own.
void TransformWindow(int16_t* block, bool inverse) {
  float a[16], b[16];
  int16_t column[8];
  auto line = [&](int16_t* v) { inverse ? ihlbtvec_msk(v, 8, a, b) : hlbtvec_msk(v, 8, a, b); };
  auto columns = [&] {
    for (int c = 0; c < 8; ++c) {
      for (int r = 0; r < 8; ++r) column[r] = block[8 * r + c];
      line(column);
      for (int r = 0; r < 8; ++r) block[8 * r + c] = column[r];
    }
  };
  if (inverse) {
    columns();
    for (int r = 0; r < 8; ++r) line(block + 8 * r);
  } else {
    for (int r = 0; r < 8; ++r) line(block + 8 * r);
    columns();
  }
}

}  // namespace

void FilterCrossBorderHLBT(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                           int32_t strength) {
  if (inst == nullptr || rows <= 0 || width <= 0) return;
  const int64_t samples = static_cast<int64_t>(rows) * width;
  PoolPlane<int32_t> sum(inst->Pool, samples);
  PoolPlane<int32_t> weight(inst->Pool, samples);
  if (!sum.ok() || !weight.ok()) return;

  const float S = 300.0f / static_cast<float>(2 * strength + 1);
  int32_t weightTotal = 0;
  for (int16_t w : CrossBorder8x8) weightTotal += w;

  int16_t block[64];
  uint8_t pixels[64];
  for (int32_t g = 0; g < (rows + 5) / 6; ++g)
    for (int32_t m = 0; m < (width + 5) / 6; ++m) {
      const int32_t row0 = 6 * g - 1, col0 = 6 * m - 1;
      int32_t total = 0;
      for (int r = 0; r < 8; ++r) {
        const uint8_t* src = plane + static_cast<std::ptrdiff_t>(ClampCoord(row0 + r, rows)) * width;
        for (int c = 0; c < 8; ++c) {
          pixels[8 * r + c] = src[ClampCoord(col0 + c, width)];
          total += pixels[8 * r + c];
        }
      }
      const double mean = total / 64.0;
      double deviation = 0.0;
      for (int i = 0; i < 64; ++i) {
        const double d = mean - pixels[i];
        deviation += CrossBorder8x8[i] * d * d;
      }
      const double sigma = std::sqrt(deviation / weightTotal);

      for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(8 * pixels[i] - 1024);
      TransformWindow(block, false);
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
          if (u == 0 && v == 0) continue;
          float gain = 0.0f;  // a flat window (sigma 0) loses every AC coefficient
          if (sigma > 0.0) {
            const double c = static_cast<double>(HLBTWeigth[u]) * HLBTWeigth[v] / S / sigma;
            gain = static_cast<float>(1.0 / (c * c + 1.0));
          }
          const float product = static_cast<float>(block[8 * u + v]) * gain;
          block[8 * u + v] = RoundHalfAwayToInt16(static_cast<double>(product));
        }
      TransformWindow(block, true);

      for (int r = 0; r < 8; ++r) {
        const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(ClampCoord(row0 + r, rows)) * width;
        for (int c = 0; c < 8; ++c) {
          const int32_t p = std::clamp((block[8 * r + c] >> 3) + 128, 0, 255);
          const std::ptrdiff_t at = line + ClampCoord(col0 + c, width);
          sum[at] += CrossBorder8x8[8 * r + c] * p;
          weight[at] += CrossBorder8x8[8 * r + c];
        }
      }
    }
  for (int64_t i = 0; i < samples; ++i) {
    const int32_t w = weight[i];
    if (w == 0) continue;
    plane[i] = ClipByte(((w + 2 * sum[i]) / 2) / w);
  }
}
