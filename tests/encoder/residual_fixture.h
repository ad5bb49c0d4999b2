// An encoder instance with pictures for the residual-coding tests: source
// and prediction planes, the analysis over all planes (serially or in the
// residual driver's bands) and access to a block's descriptor and arrays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/compressor_setup.h"
#include "Lib/encoder/residual_analysis.h"
#include "Lib/encoder/visual_filters.h"

namespace zorl::test {

// Owns one block of memory with an encoder instance built in its pool, plus unpadded source and
// prediction planes kept outside the instance. A test checks ok, fills the planes, runs one of the
// two analysis calls, then reads descriptors and block arrays by the index BlockIndex gives. Both
// analysis calls run the filter preset first and then hand DCTResidual views of the planes, so
// their totals can be compared. Results stay in the instance's arrays, which a later analysis on
// the same fixture works on again.
class ResidualFixture {
 public:
  ResidualFixture(int32_t w, int32_t h, int32_t chroma = 0) {
    const int32_t size = CodecGetCompressorMemory(w, h, chroma);
    if (size <= 0) return;
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // the next 1024 bytes; the pool is still told the unrounded size.
    block_ = std::aligned_alloc(1024, static_cast<size_t>((size + 1023) / 1024 * 1024));
    if (block_ == nullptr || CodecInitMemory(block_, size) == 0) return;
    inst = CodecCreateInstance(CodecPoolOf(block_), chroma);
    ok = inst != nullptr && CodecInitCompressor(inst, w, h) == 1;
    if (!ok) return;
    // Dimensions are read back from the instance, so the planes and block counts follow what it
    // holds rather than the constructor's arguments.
    W = inst->Width;
    H = inst->Height;
    ResidualPlaneSize(inst, 1, &cw, &ch);
    NL = (W / 8) * (H / 8);
    NC = (cw / 8) * (ch / 8);
    for (int p = 0; p < 3; ++p) {
      const size_t n = p == 0 ? static_cast<size_t>(W) * H : static_cast<size_t>(cw) * ch;
      // Source and prediction start equal, so their difference is zero until a test changes one of
      // them.
      src[p].assign(n, 128);
      pred[p].assign(n, 128);
    }
    inst->Quantizer = 30;
    inst->FrameType = kFrameP;
  }
  // Cleanup depends on inst, not ok, because an instance whose compressor setup failed still has
  // to be released. The block goes last, since the instance's pool lies in it.
  ~ResidualFixture() {
    if (inst != nullptr) {
      CodecClose(inst);
      CodecDeleteInstance(inst);
    }
    std::free(block_);
  }
  // A copy would close the same instance and free the same block twice.
  ResidualFixture(const ResidualFixture&) = delete;
  ResidualFixture& operator=(const ResidualFixture&) = delete;

  int32_t PlaneWidth(int p) const { return p == 0 ? W : cw; }
  int32_t PlaneHeight(int p) const { return p == 0 ? H : ch; }
  int32_t BlockRows(int p) const { return PlaneHeight(p) >> 3; }
  int32_t BlocksPerRow(int p) const { return PlaneWidth(p) >> 3; }
  // Blocks are numbered Y, then U, then V, row by row within each plane. With 48x32 luma and 24x16
  // chroma, NL is 24 and NC is 6, so V block (1, 2) is 24 + 6 + 3 + 2 = 35.
  int32_t BlockIndex(int p, int32_t r, int32_t c) const {
    return (p == 0 ? 0 : p == 1 ? NL : NL + NC) + r * BlocksPerRow(p) + c;
  }
  BlockDescriptor& Desc(int32_t b) { return inst->BlockDescriptorArea[b]; }
  int16_t* Coef(int32_t b) { return inst->CoefficientBlocks + 64 * static_cast<ptrdiff_t>(b); }
  int16_t* Levels(int32_t b) { return inst->QuantizedBlocks + 64 * static_cast<ptrdiff_t>(b); }
  int16_t* Residual(int32_t b) { return inst->ResidualBlocks + 64 * static_cast<ptrdiff_t>(b); }
  int32_t TotalBlocks() const { return NL + 2 * NC; }

  // Both bounds are inclusive and must lie within 0 to 255, or the cast to a byte wraps.
  void FillNoise(int p, uint32_t seed, int lo = 0, int hi = 255, bool prediction = false) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    for (auto& v : (prediction ? pred[p] : src[p])) v = static_cast<uint8_t>(dist(rng));
  }
  // Fills the 8x8 block (r, c) of plane p of the source or prediction.
  void FillBlock(int p, int32_t r, int32_t c, uint8_t value, bool prediction = false) {
    auto& plane = prediction ? pred[p] : src[p];
    const int32_t pw = PlaneWidth(p);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) plane[static_cast<size_t>(8 * r + y) * pw + 8 * c + x] = value;
  }
  // The 64 samples of block (r, c) of a plane as 16-bit values.
  void ReadBlock(int p, int32_t r, int32_t c, int16_t* out, bool prediction = false) const {
    const auto& plane = prediction ? pred[p] : src[p];
    const int32_t pw = PlaneWidth(p);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) out[8 * y + x] = plane[static_cast<size_t>(8 * r + y) * pw + 8 * c + x];
  }

  // The view holds raw pointers into the vectors, so resizing src or pred invalidates it. Without
  // prediction the pointer is null, not a flat plane.
  ResidualPlane Plane(int p, bool with_prediction) {
    return ResidualPlane{inst, src[p].data(), with_prediction ? pred[p].data() : nullptr, src[p].data(), p};
  }

  struct AnalysisResult {
    int64_t activity = 0;
    int32_t intra[3] = {0, 0, 0};
  };

  // The three planes over all block rows, one call each.
  AnalysisResult Analyse(bool with_prediction) {
    FilterHVS_dct2_Preset(inst);
    AnalysisResult r;
    for (int p = 0; p < 3; ++p) {
      const ResidualPlane rp = Plane(p, with_prediction);
      r.intra[p] = DCTResidual(&rp, 0, BlockRows(p), &r.activity);
    }
    return r;
  }

  // The residual driver's bands for a thread count, run as one parallel loop;
  // each band keeps its own partial results, summed afterwards.
  AnalysisResult AnalyseInBands(bool with_prediction, int32_t threads) {
    FilterHVS_dct2_Preset(inst);
    const int32_t R = H >> 3;
    const int32_t RC = (inst->ChromaFormat == kChroma420) ? H >> 4 : H >> 3;
    std::vector<int32_t> fractions;  // boundaries in sixteenths after the first
    if (threads >= 8) fractions = {2, 4, 6, 8, 10, 12, 14};
    else if (threads >= 4) fractions = {3, 8, 13};
    else if (threads >= 1) fractions = {8};
    const int32_t bands = static_cast<int32_t>(fractions.size()) + 1;
    // Inner boundaries are rounded down to an even row, so rows 2n and 2n + 1 share a band; the
    // last band ends at X itself, which keeps an odd final row. For 18 rows and 4 bands the
    // boundaries are 0, 2, 8, 14, 18; for 9 rows they are 0, 0, 4, 6, 9, so the first band is
    // empty.
    auto bounds = [&](int32_t X, int32_t k) {
      if (k == 0) return 0;
      if (k == bands) return X;
      return (fractions[k - 1] * X >> 4) & ~1;
    };
    std::vector<int64_t> act(bands, 0);
    std::vector<int32_t> counts(3 * bands, 0);
    const ResidualPlane planes[3] = {Plane(0, with_prediction), Plane(1, with_prediction), Plane(2, with_prediction)};
#pragma omp parallel for schedule(static)
    // Each iteration writes only its own act and counts slots, so the loop needs no locking, and
    // the sums below don't depend on which band finishes first.
    for (int32_t k = 0; k < bands; ++k) {
      counts[3 * k + 0] = DCTResidual(&planes[0], bounds(R, k), bounds(R, k + 1), &act[k]);
      counts[3 * k + 1] = DCTResidual(&planes[1], bounds(RC, k), bounds(RC, k + 1), &act[k]);
      counts[3 * k + 2] = DCTResidual(&planes[2], bounds(RC, k), bounds(RC, k + 1), &act[k]);
    }
    AnalysisResult r;
    for (int32_t k = 0; k < bands; ++k) {
      r.activity += act[k];
      for (int p = 0; p < 3; ++p) r.intra[p] += counts[3 * k + p];
    }
    return r;
  }

  // Stays false if any setup step fails; the dimensions are then zero and the planes empty, though
  // inst may be non-null.
  bool ok = false;
  _CodecInstanceStruct* inst = nullptr;
  int32_t W = 0, H = 0, cw = 0, ch = 0, NL = 0, NC = 0;
  std::vector<uint8_t> src[3], pred[3];

 private:
  void* block_ = nullptr;
};

}  // namespace zorl::test
