// Hadamard block transforms and the two lapped Hadamard noise filters (see
// hadamard_filters.h).
//
// Work planes come from the instance's memory pool for the length of one
// call; when the pool cannot supply them the plane is left as it was.
#include "Lib/filters/hadamard_filters.h"

#include <cmath>
#include <cstddef>

#include "Lib/common/codec_instance.h"
#include "Lib/filters/lapped_windows.h"

using zorl::filters::ClampCoord;
using zorl::filters::ClipByte;
using zorl::filters::PoolPlane;
using zorl::filters::RoundHalfAwayToInt16;

const int32_t Hadamard[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},     {1, -1, 1, -1, 1, -1, 1, -1}, {1, 1, -1, -1, 1, 1, -1, -1},
    {1, -1, -1, 1, 1, -1, -1, 1}, {1, 1, 1, 1, -1, -1, -1, -1}, {1, -1, 1, -1, -1, 1, -1, 1},
    {1, 1, -1, -1, -1, -1, 1, 1}, {1, -1, -1, 1, -1, 1, 1, -1},
};
const int16_t HadamarIndex[8] = {0, 4, 6, 2, 1, 3, 5, 7};
const int16_t HadamarWeigth[8] = {1, 3, 5, 5, 8, 8, 8, 8};

void PerformHadamardBlock(const int16_t* in, int16_t* out, int16_t* scratch) {
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) {
      int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += in[8 * i + j] * Hadamard[k][j];
      scratch[8 * i + k] = static_cast<int16_t>(sum);
    }
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) {
      int32_t sum = 0;
      for (int i = 0; i < 8; ++i) sum += scratch[8 * i + j] * Hadamard[k][i];
      out[8 * k + j] = static_cast<int16_t>(sum);
    }
}

void PerformIHadamardBlock(const int16_t* in, int16_t* out, int16_t* scratch) {
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) {
      int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += in[8 * j + i] * Hadamard[k][j];
      scratch[8 * k + i] = static_cast<int16_t>(sum);
    }
  const float scale = 1.0f / 64.0f;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 8; ++k) {
      int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += scratch[8 * i + j] * Hadamard[k][j];
      const float v = static_cast<float>(static_cast<int16_t>(sum)) * scale;
      out[8 * i + k] = RoundHalfAwayToInt16(static_cast<double>(v));
    }
}

namespace {

// The window step both filters share: gather (clamped), measure, transform,
// attenuate, transform back. `weights` is the window taper that measures the
// local deviation in adaptive mode.
class HadamardWindow {
 public:
  HadamardWindow(int32_t strength, bool adaptive, const int32_t* weights) : adaptive_(adaptive) {
    // Computed in double, kept as float, used as double.
    scale_ = static_cast<double>(static_cast<float>((adaptive ? 300.0 : 12000.0) / (strength + 1.0)));
    for (int i = 0; i < 64; ++i) weights_[i] = weights[i];
    for (int u = 0; u < 8; ++u) sequency_[u] = HadamarWeigth[HadamarIndex[u]];
  }

  // Filters the window whose top-left sample is (row0, col0); the 64 results
  // land in out in window order.
  void Run(const uint8_t* plane, int32_t rows, int32_t width, int32_t row0, int32_t col0, int16_t* out) {
    int16_t block[64], coeffs[64], scratch[64];
    int32_t total = 0;
    for (int r = 0; r < 8; ++r) {
      const uint8_t* line = plane + static_cast<std::ptrdiff_t>(ClampCoord(row0 + r, rows)) * width;
      for (int c = 0; c < 8; ++c) {
        block[8 * r + c] = line[ClampCoord(col0 + c, width)];
        total += block[8 * r + c];
      }
    }
    double sigma = 1.0;
    if (adaptive_) {
      const double mean = total / 64.0;
      double weighted = 0.0, weightSum = 0.0;
      for (int i = 0; i < 64; ++i) {
        const double d = mean - block[i];
        weighted += weights_[i] * d * d;
        weightSum += weights_[i];
      }
      sigma = std::sqrt(weighted / weightSum);
    }

    PerformHadamardBlock(block, coeffs, scratch);
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        if (u == 0 && v == 0) continue;
        float gain = 0.0f;  // a flat adaptive window (sigma 0) loses every AC coefficient
        if (!adaptive_ || sigma > 0.0) {
          double c = sequency_[u] * sequency_[v] / scale_;
          if (adaptive_) c /= sigma;
          gain = static_cast<float>(1.0 / (1.0 + c * c));
        }
        const float product = static_cast<float>(coeffs[8 * u + v]) * gain;
        coeffs[8 * u + v] = RoundHalfAwayToInt16(static_cast<double>(product));
      }
    PerformIHadamardBlock(coeffs, out, scratch);
  }

 private:
  bool adaptive_;
  double scale_;
  int32_t weights_[64];
  int32_t sequency_[8];
};

}  // namespace

void FilterCrossBorderLHadamard(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                                int32_t strength, int32_t adaptive) {
  if (inst == nullptr || rows <= 0 || width <= 0) return;
  const int64_t samples = static_cast<int64_t>(rows) * width;
  // Two work planes as for the overlap-added filter; only the first, the
  // result plane, takes part here.
  PoolPlane<int16_t> result(inst->Pool, samples);
  PoolPlane<int16_t> unused(inst->Pool, samples);
  if (!result.ok() || !unused.ok()) return;

  int32_t taper[64];
  for (int i = 0; i < 64; ++i) taper[i] = CrossBorder8x8[i];
  HadamardWindow window(strength, adaptive != 0, taper);
  int16_t filtered[64];
  for (int32_t g = 0; g < (rows + 5) / 6; ++g)
    for (int32_t m = 0; m < (width + 5) / 6; ++m) {
      const int32_t row0 = 6 * g - 1, col0 = 6 * m - 1;
      window.Run(plane, rows, width, row0, col0, filtered);
      for (int r = 0; r < 8; ++r) {
        const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(ClampCoord(row0 + r, rows)) * width;
        for (int c = 0; c < 8; ++c) result[line + ClampCoord(col0 + c, width)] = filtered[8 * r + c];
      }
    }
  for (int64_t i = 0; i < samples; ++i) plane[i] = ClipByte(result[i]);
}

void FilterCrossLHadamard(_CodecInstanceStruct* inst, uint8_t* plane, int32_t rows, int32_t width,
                          int32_t strength, int32_t adaptive) {
  if (inst == nullptr || rows <= 0 || width <= 0) return;
  const int64_t samples = static_cast<int64_t>(rows) * width;
  // 32-bit sums and weights: a plane narrower or shorter than a window piles
  // up to 400 units of weight on one sample, which 16 bits cannot hold.
  PoolPlane<int32_t> sum(inst->Pool, samples);
  PoolPlane<int32_t> weight(inst->Pool, samples);
  if (!sum.ok() || !weight.ok()) return;

  HadamardWindow window(strength, adaptive != 0, Cross8x8);
  int16_t filtered[64];
  for (int32_t j = 0; j < (rows + 3) / 4; ++j)
    for (int32_t o = 0; o < (width + 3) / 4; ++o) {
      const int32_t row0 = 4 * j - 2, col0 = 4 * o - 2;
      window.Run(plane, rows, width, row0, col0, filtered);
      for (int r = 0; r < 8; ++r) {
        const std::ptrdiff_t line = static_cast<std::ptrdiff_t>(ClampCoord(row0 + r, rows)) * width;
        for (int c = 0; c < 8; ++c) {
          const std::ptrdiff_t at = line + ClampCoord(col0 + c, width);
          sum[at] += Cross8x8[8 * r + c] * filtered[8 * r + c];
          weight[at] += Cross8x8[8 * r + c];
        }
      }
    }
  for (int64_t i = 0; i < samples; ++i) {
    const int32_t w = weight[i];
    if (w == 0) continue;
    plane[i] = ClipByte(((w + 2 * sum[i]) / 2) / w);
  }
}
