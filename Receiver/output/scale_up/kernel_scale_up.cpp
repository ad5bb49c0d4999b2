// Kernel scale-up: row rules and the interpolated-row resize.
#include "Receiver/output/scale_up/kernel_scale_up.h"

#include <algorithm>
#include <cstdlib>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"

namespace zorl::output {
namespace {

// Resizes a planar picture in two independent steps: a row map names the source row for each
// destination row, and each mapped row is then resized horizontally by kr_scale. YUV_Scale_Up
// drives both and rebuilds the position table only when the width pair changes. The horizontal
// step interpolates a row to two or four times its width and then picks one entry per pixel, so
// table positions count quarter source samples. Clip indexes its table from 512, which leaves room
// for the cubic's negative results.
inline uint8_t Clip(int32_t v) { return CLIP_BYTE[512 + v]; }

// Cubic doubled row D(s): 2n entries from n.
void DoubleCubic(uint8_t* out, const uint8_t* s, int32_t n) {
  // Samples past either end repeat the edge pixel, so n must be at least 1; kr_scale refuses empty
  // rows before calling this.
  auto at = [&](int32_t k) { return static_cast<int32_t>(s[std::clamp(k, 0, n - 1)]); };
  for (int32_t k = 0; k < n; ++k) {
    // Source pixels land on odd entries, and each even entry lies between s[k - 1] and s[k].
    // Pixels 0, 0, 255, 255 give (9 * 255 - 255 + 7) >> 4 = 127. The extremes are -32 and 287,
    // hence the clip.
    out[2 * k] = Clip((9 * (at(k - 1) + at(k)) - (at(k - 2) + at(k + 1)) + 7) >> 4);
    out[2 * k + 1] = s[k];
  }
  // The row ends on two copies of its last pixel.
  out[2 * n - 2] = s[n - 1];
}

// Averaging doubled row A(s).
void DoubleAverage(uint8_t* out, const uint8_t* s, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t left = s[k > 0 ? k - 1 : 0];
    out[2 * k] = static_cast<uint8_t>((left + s[k] + 1) >> 1);
    out[2 * k + 1] = s[k];
  }
}

void Pick(uint8_t* dst, const uint8_t* row, int32_t entries, std::span<const int32_t> table, int32_t dw,
          int shift) {
  for (int32_t i = 0; i < dw; ++i) {
    // Shift 1 halves the quarter-sample positions for a row of doubled width. The clamp matters
    // for strong enlargements: 240 to 1920 puts the last pixel at position 960, halved to 480, one
    // past a doubled row of 480 entries.
    const int32_t t = table[i] >> shift;
    dst[i] = row[std::clamp(t, 0, entries - 1)];
  }
}

}  // namespace

void BuildScalePositions(std::span<int32_t> table, int32_t dstW, int32_t srcW) {
  if (dstW <= 0) return;
  const size_t n = std::min(table.size(), static_cast<size_t>(dstW));
  for (size_t i = 0; i < n; ++i) {
    const int64_t product = static_cast<int64_t>(i) * srcW;
    // For 720 to 1920 the step is 1.5 quarter samples, so the first entries are 0, 2, 3, 5.
    table[i] = static_cast<int32_t>(static_cast<double>(product) * 4.0 / dstW + 0.5);
  }
}

void kr_scale(std::span<const int32_t> table, uint8_t* dst, const uint8_t* src, int32_t sw, int32_t dw,
              int32_t marker) {
  if (sw <= 0 || dw <= 0 || sw > kKernelScaleMaxWidth || dw > kKernelScaleMaxWidth) return;
  if (sw == dw) {
    Copy_pixels(dst, src, dw);
    return;
  }
  if (table.size() < static_cast<size_t>(dw)) return;
  uint8_t twice[2 * kKernelScaleMaxWidth];
  // Chroma widths are doubled for the test so that all planes of a picture take the same path. The
  // test comes before the exact doubling, so 360 to 720 also goes through the quarter-sample row.
  const bool quarter = marker == 0 ? dw < 1024 : 2 * dw < 1024;
  if (quarter) {
    uint8_t four[4 * kKernelScaleMaxWidth];
    DoubleCubic(twice, src, sw);
    DoubleCubic(four, twice, 2 * sw);
    Pick(dst, four, 4 * sw, table, dw, 0);
  } else if (dw == 2 * sw) {
    DoubleCubic(dst, src, sw);
  } else {
    DoubleAverage(twice, src, sw);
    Pick(dst, twice, 2 * sw, table, dw, 1);
  }
}

KernelRowMaps KernelScaleRows(int32_t dstH, int32_t srcH, int32_t is422) {
  KernelRowMaps maps;
  if (dstH <= 0 || srcH <= 0) return maps;
  const int32_t dstC = is422 ? dstH : dstH >> 1, srcC = is422 ? srcH : srcH >> 1;
  maps.luma.assign(static_cast<size_t>(dstH), -1);
  maps.chroma.assign(static_cast<size_t>(std::max(dstC, 0)), -1);
  // Only rows inside both pictures are set.
  auto luma = [&](int64_t d, int64_t s) {
    if (d < dstH && s < srcH) maps.luma[d] = static_cast<int32_t>(s);
  };
  auto chroma = [&](int64_t d, int64_t s) {
    if (d < dstC && s < srcC) maps.chroma[d] = static_cast<int32_t>(s);
  };
  // Heights a few lines off the exact double also count: 240 to 488 fills rows 0 to 479 and leaves
  // eight to the repeat pass, while a shorter destination drops the surplus in the lambdas.
  if (std::abs(2 * srcH - dstH) < 16 && (srcH == 288 || srcH == 240)) {
    if (is422) {
      for (int32_t r = 0; r < srcH; ++r) {
        luma(2 * r, r), luma(2 * r + 1, r);
        chroma(2 * r, r), chroma(2 * r + 1, r);
      }
    } else {
      for (int32_t i = 0; i < srcH / 2; ++i) {
        luma(4 * i, 2 * i), luma(4 * i + 1, 2 * i), luma(4 * i + 2, 2 * i + 1), luma(4 * i + 3, 2 * i + 1);
        chroma(2 * i, i), chroma(2 * i + 1, i);
      }
    }
  } else if (is422) {
    for (int32_t r = 0; r < dstH; ++r) luma(r, r), chroma(r, r);
  } else if (std::abs(srcH - dstH) >= 16) {
    for (int64_t l = 0; l < dstH; l += 2) {
      // For 480 to 1080, rows 2 and 3 read source rows 960 / 1080 = 0 and 1440 / 1080 = 1.
      const int64_t s = srcH * l / dstH;
      luma(l, s);
      luma(l + 1, (srcH + srcH * l) / dstH);
      chroma(l / 2, s >> 1);
    }
  } else {
    for (int32_t g = 0; g < dstH / 2; ++g) luma(2 * g, 2 * g), luma(2 * g + 1, 2 * g + 1), chroma(g, g);
  }
  // Rows the rules leave (past the source, or past their last pair)
  // repeat the last row produced.
  for (std::vector<int32_t>* map : {&maps.luma, &maps.chroma}) {
    int32_t last = -1;
    for (int32_t& s : *map) {
      if (s >= 0) last = s;
      else s = last;
    }
  }
  return maps;
}

KernelScaler::KernelScaler() : table_(kKernelScaleMaxWidth) {
  // kr_scale clamps through the codec's clip table.
  ZorlInitCommonProcessState();
}

void KernelScaler::YUV_Scale_Up(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY,
                                uint8_t* dstU, uint8_t* dstV, int32_t dstW, int32_t dstH, int32_t srcW,
                                int32_t srcH, int32_t srcPitch, int32_t is422) {
  if (dstW < 16 || srcW < 16 || dstH <= 0 || srcH <= 0) return;
  dstW = std::min(dstW, kKernelScaleMaxWidth);
  srcW = std::min(srcW, kKernelScaleMaxWidth);
  if (srcPitch < srcW) return;
  if (dstW != tableDst_ || srcW != tableSrc_) {
    BuildScalePositions(table_, dstW, srcW);
    tableDst_ = dstW;
    tableSrc_ = srcW;
  }
  const KernelRowMaps maps = KernelScaleRows(dstH, srcH, is422);
  const int32_t dstCW = dstW >> 1, srcCW = srcW >> 1, srcCP = srcPitch >> 1;
  for (size_t r = 0; r < maps.luma.size(); ++r) {
    if (maps.luma[r] < 0) continue;
    kr_scale(table_, dstY + r * static_cast<size_t>(dstW), srcY + maps.luma[r] * static_cast<ptrdiff_t>(srcPitch),
             srcW, dstW, 0);
  }
  for (size_t r = 0; r < maps.chroma.size(); ++r) {
    if (maps.chroma[r] < 0) continue;
    const ptrdiff_t s = maps.chroma[r] * static_cast<ptrdiff_t>(srcCP);
    kr_scale(table_, dstU + r * static_cast<size_t>(dstCW), srcU + s, srcCW, dstCW, 128);
    kr_scale(table_, dstV + r * static_cast<size_t>(dstCW), srcV + s, srcCW, dstCW, 128);
  }
}

}  // namespace zorl::output
