// The 32x32 region search: one vector for four macroblocks where their own
// vectors would take too many bits, and the late merging of regions by a
// loosened rule.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/prefetch_lines.h"
#include "Lib/encoder/block_diamond.h"
#include "Lib/encoder/measured_vectors.h"
#include "Lib/encoder/motion_candidates.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_functions.h"
#include "Lib/encoder/parallel_team.h"

namespace {

using zorl::search::PredictComponent;

// A region whose refined vector still costs this much takes the zero vector.
constexpr int32_t kTrustedRegionCost = 0x28000;
// A region vector may cost this much more than its four macroblocks and
// still replace them.
constexpr int32_t kMergeMargin = 128;

// A region's source lines, kRow4Pitch apart: the four-block forms read a
// line of four blocks in one load, where 16 separate 8x8 blocks took four
// loads and their shuffles. Only the blocks inside the picture are filled.
using RegionLines = uint8_t[32 * kRow4Pitch];

// The lines of the region at (x, y) of plane (pitch W, H lines): those of
// each block inside the picture, as Get8x8Block would fetch the block.
void FetchRegionLines(const uint8_t* plane, int32_t W, int32_t H, int32_t x, int32_t y, uint8_t* lines) {
  for (int32_t r = 0; r < 32 && y + (r & ~7) < H; ++r) {
    const uint8_t* from = plane + static_cast<intptr_t>(y + r) * W + x;
    uint8_t* to = lines + kRow4Pitch * r;
    if (x + 32 <= W) {
      std::memcpy(to, from, 32);
      continue;
    }
    for (int32_t j = 0; j < 4 && x + 8 * j < W; ++j) std::memcpy(to + 8 * j, from + 8 * j, 8);
  }
}

// The same lines from 16 separate blocks (block 4 i + j in row i, column j).
void GatherRegionLines(const _CodecInstanceStruct* inst, uint8_t* const* blocks, int32_t x, int32_t y,
                       uint8_t* lines) {
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      if (x + 8 * j >= inst->Width || y + 8 * i >= inst->Height) continue;
      for (int32_t r = 0; r < 8; ++r) {
        std::memcpy(lines + kRow4Pitch * (8 * i + r) + 8 * j, blocks[4 * i + j] + 8 * r, 8);
      }
    }
  }
}

// The error of a region candidate against ref (Get32x32Error's rule), on
// the region's source lines.
int32_t RegionError(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* lines, int32_t x, int32_t y,
                    int32_t cx, int32_t cy, int32_t limit) {
  int32_t sum = 0;
  if (!zorl::search::UnderRefresh(inst)) {
    // Without rolling refresh the sixteen blocks' errors are what
    // Get8x8PredictionError gives, taken here with the candidate's kernel
    // and offset worked out once: each block reads at the same offset from
    // its own position, and only its area test depends on the block.
    const int32_t W = inst->Width, H = inst->Height;
    using zorl::search::FloorOffset;
    using zorl::search::HalfBit;
    using zorl::search::InsideInactiveArea;
    const int32_t hx = HalfBit(cx), hy = HalfBit(cy);
    const int32_t ox = FloorOffset(cx), oy = FloorOffset(cy);
    const auto kernel = getErrBlock8x8[3 - hx - 2 * hy];
    const auto row4 = getErrRow8x8[3 - hx - 2 * hy];
    // Mostly the whole region lies inside the picture and every block's
    // reads pass the area test: the tests of the rows below, on the
    // extremes the sixteen blocks reach, taken once for all four rows.
    if (row4 != nullptr && x + 32 <= W && y + 24 < H && InsideInactiveArea(W, H, x + ox, y + oy) &&
        InsideInactiveArea(W, H, x + 24 + ox, y + 24 + oy)) {
      const uint8_t* at = ref + static_cast<intptr_t>(y + oy + hy) * W + x + ox + hx;
      for (int32_t i = 0; i < 4; ++i) {
        int32_t e[4];
        row4(at + static_cast<intptr_t>(8 * i) * W, lines + 8 * kRow4Pitch * i, W, e);
        for (int32_t j = 0; j < 4; ++j) {
          sum += e[j];
          if (sum > limit) return sum + 10;
        }
      }
      return sum;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t by = y + 8 * i;
      // A row of four blocks inside the picture whose reads all pass the
      // area test: their errors in one pass, then taken in the same order,
      // so the sum and where it stops are those of the blocks one by one.
      if (row4 != nullptr && x + 32 <= W && by < H && InsideInactiveArea(W, H, x + ox, by + oy) &&
          InsideInactiveArea(W, H, x + 8 + ox, by + oy) && InsideInactiveArea(W, H, x + 16 + ox, by + oy) &&
          InsideInactiveArea(W, H, x + 24 + ox, by + oy)) {
        int32_t e[4];
        row4(ref + static_cast<intptr_t>(by + oy + hy) * W + x + ox + hx, lines + 8 * kRow4Pitch * i, W, e);
        for (int32_t j = 0; j < 4; ++j) {
          sum += e[j];
          if (sum > limit) return sum + 10;
        }
        continue;
      }
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t bx = x + 8 * j, by = y + 8 * i;
        if (bx >= W || by >= H) continue;
        const int32_t px = bx + ox, py = by + oy;
        if (!InsideInactiveArea(W, H, px, py)) return kNoCandidate;
        sum += kernel(ref + static_cast<intptr_t>(py + hy) * W + px + hx, lines + 8 * kRow4Pitch * i + 8 * j, W,
                      kRow4Pitch);
        if (sum > limit) return sum + 10;
      }
    }
    return sum;
  }
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t bx = x + 8 * j, by = y + 8 * i;
      if (bx >= inst->Width || by >= inst->Height) continue;
      // The refresh rules' error takes a block of its own.
      alignas(16) uint8_t block[64];
      for (int32_t r = 0; r < 8; ++r) std::memcpy(block + 8 * r, lines + kRow4Pitch * (8 * i + r) + 8 * j, 8);
      const int32_t e = Get8x8PredictionError(inst, ref, block, cx, cy, bx, by);
      if (e == kNoCandidate) return kNoCandidate;
      sum += e;
      if (sum > limit) return sum + 10;
    }
  }
  return sum;
}

// RegionError for a caller that only compares the result with limit: the
// rule stops at the block whose error takes the sum past limit and returns
// that sum plus 10, and here any value above limit may stand for it. Where
// the processor has the one-pass region form and the region, inside the
// picture, reads only where the area test passes, the sixteen blocks are
// summed in that one pass: most candidates pass limit only at their last
// few blocks, if at all, so stopping early saved less than the pass costs.
inline int32_t BoundedRegionError(const _CodecInstanceStruct* inst, const uint8_t* ref, const uint8_t* lines,
                                  int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t limit) {
  using zorl::search::FloorOffset;
  using zorl::search::HalfBit;
  using zorl::search::InsideInactiveArea;
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t hx = HalfBit(cx), hy = HalfBit(cy);
  const int32_t ox = FloorOffset(cx), oy = FloorOffset(cy);
  const Region32Error_fn region = getErrRegion32[3 - hx - 2 * hy];
  if (region != nullptr && !zorl::search::UnderRefresh(inst) && x + 32 <= W && y + 24 < H &&
      InsideInactiveArea(W, H, x + ox, y + oy) && InsideInactiveArea(W, H, x + 24 + ox, y + 24 + oy)) {
    const int32_t whole = region(ref + static_cast<intptr_t>(y + oy + hy) * W + x + ox + hx, lines, W);
    return whole > limit ? whole + 10 : whole;
  }
  return RegionError(inst, ref, lines, x, y, cx, cy, limit);
}

// The region candidate test (MVTest32x32F's rule) with the reference its
// AltRef selects; *ref is left at that reference. With measured (and a
// bias that is not negative) a vector measured before is refused unmeasured.
// Inline in the search: its calls, with nine arguments, cost a third as
// much as the one-pass measure.
[[gnu::always_inline]] inline int32_t TestRegion(const _CodecInstanceStruct* inst, const uint8_t** ref, const uint8_t* lines,
                   BlockMotionRecord* rec, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t bias,
                   zorl::search::MeasuredVectors* measured = nullptr) {
  if (vx == rec->Vec32X && vy == rec->Vec32Y) return 0;
  if (!(bias < rec->ZeroCost)) return 0;
  if (static_cast<uint32_t>(vx) > 8191u || static_cast<uint32_t>(vy) > 8191u) return 0;
  *ref = rec->AltRef != 0 ? inst->PrevY : inst->RefY;
  if (inst->RefreshMode != 0 && rec->AltRef != 0) return 0;
  if (measured != nullptr && bias >= 0 && measured->Repeat(vx, vy)) return 0;
  const int32_t limit = rec->ZeroCost - bias;
  const int32_t e = measured != nullptr ? BoundedRegionError(inst, *ref, lines, x, y, vx, vy, limit)
                                        : RegionError(inst, *ref, lines, x, y, vx, vy, limit);
  if (e == kNoCandidate || !(static_cast<int64_t>(bias) + e < rec->ZeroCost)) return 0;
  rec->Vec32X = static_cast<int16_t>(vx);
  rec->Vec32Y = static_cast<int16_t>(vy);
  rec->ZeroCost = e;
  return 1;
}

struct RegionTest {
  const _CodecInstanceStruct* inst;
  const uint8_t** ref;
  const uint8_t* lines;
  BlockMotionRecord* rec;
  int32_t x, y, T;
  zorl::search::MeasuredVectors* measured = nullptr;
  bool Try(int32_t cx, int32_t cy) { return TestRegion(inst, ref, lines, rec, x, y, cx, cy, T, measured) != 0; }
  int32_t X() const { return rec->Vec32X; }
  int32_t Y() const { return rec->Vec32Y; }
  int32_t Cost() const { return rec->ZeroCost; }
};

int32_t RegionColumns(const _CodecInstanceStruct* inst) { return (inst->Width + 31) / 32; }
int32_t RegionRows(const _CodecInstanceStruct* inst) { return (inst->Height + 31) / 32; }

}  // namespace

int32_t Get32x32Error(_CodecInstanceStruct* inst, uint8_t* const* blocks, int32_t x, int32_t y, int32_t cx, int32_t cy,
                      int32_t limit) {
  alignas(32) RegionLines lines;
  GatherRegionLines(inst, blocks, x, y, lines);
  return RegionError(inst, inst->SearchRef, lines, x, y, cx, cy, limit);
}

int32_t MVTest32x32F(_CodecInstanceStruct* inst, uint8_t* const* blocks, BlockMotionRecord* rec, int32_t x, int32_t y,
                     int32_t vx, int32_t vy, int32_t bias) {
  alignas(32) RegionLines lines;
  GatherRegionLines(inst, blocks, x, y, lines);
  return TestRegion(inst, &inst->SearchRef, lines, rec, x, y, vx, vy, bias);
}

namespace {

void PreciseRegion(const _CodecInstanceStruct* inst, const uint8_t** ref, const uint8_t* lines,
                   BlockMotionRecord* rec, int32_t rx, int32_t ry, int32_t level, int32_t T,
                   zorl::search::MeasuredVectors* measured = nullptr) {
  RegionTest test{inst, ref, lines, rec, 32 * rx, 32 * ry, T, measured};
  if (zorl::search::LevelBlockDiamond(test, level, T)) return;
  if (rec->ZeroCost >= kTrustedRegionCost) {
    rec->Vec32X = kZeroVector;
    rec->Vec32Y = kZeroVector;
    rec->ZeroCost = rec->RegionZeroCost;
  }
}

// The search of region (rx, ry), its source lines fetched into the
// caller's buffer: it reads
// the region vectors left of and above it and the records of its own four
// macroblocks, and writes only its own head record. Returns 1 when the
// region merged its macroblocks; *ref is left at the reference last read.
int32_t SearchRegion(const _CodecInstanceStruct* inst, const uint8_t** ref, uint8_t* lines, int32_t rx,
                     int32_t ry, const BlockMotionRecord* outside, int32_t T32, int32_t mergeAll) {
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t cols = W / 8;
  BlockMotionRecord* records = inst->MotionRecords;
  const int32_t x = 32 * rx, y = 32 * ry;
  // Regions are walked down a column, and the picture's earlier passes
  // have pushed a region's source rows out of the near caches by now: the
  // copy of its blocks stalled on them. The rows of the region below are
  // asked for while this one is searched.
  if (y + 64 <= H) {
    PrefetchLines(inst->InputY, y + 32, x, W, 32);
  }
  BlockMotionRecord* head = &records[static_cast<intptr_t>(4 * ry) * cols + 4 * rx];
  // Its four macroblocks; one outside the picture is replaced by TL.
  const bool hasR = x + 16 < W, hasB = y + 16 < H;
  const BlockMotionRecord* mb[4] = {head, hasR ? head + 2 : head, hasB ? head + 2 * cols : head,
                                    hasR && hasB ? head + 2 * cols + 2 : head};
  int32_t vx[4], vy[4];
  int32_t dual = 0;
  for (int32_t k = 0; k < 4; ++k) {
    vx[k] = mb[k]->Vec16X;
    vy[k] = mb[k]->Vec16Y;
    dual += mb[k]->FieldVectors;
  }
  int64_t sum16 = head->Cost;
  if (hasR) sum16 += mb[1]->Cost;
  if (hasB) sum16 += mb[2]->Cost;
  if (hasR && hasB) sum16 += mb[3]->Cost;
  const uint8_t headDual = head->FieldVectors, headAlt = head->AltRef;

  // Without field prediction a region holding field pairs is left as it
  // is; it has no vector of its own to merge with.
  head->RegionSearched = 0;
  if (inst->InterlacedCoding == 0 && dual != 0) return 0;

  FetchRegionLines(inst->InputY, W, H, x, y, lines);
  const int16_t previousX = head->Vec32X, previousY = head->Vec32Y;
  head->ZeroCost = kNoCandidate;
  head->RegionAltRef = 0;
  head->AltRef = 0;
  head->Vec32X = -1;
  head->Vec32Y = -1;
  *ref = inst->RefY;

  // No sum reaches kNoCandidate: the bounded error is the rule's here.
  const int32_t zero = BoundedRegionError(inst, *ref, lines, x, y, kZeroVector, kZeroVector, kNoCandidate);
  if (zero != kNoCandidate && zero < head->ZeroCost) {
    head->ZeroCost = zero;
    head->Vec32X = kZeroVector;
    head->Vec32Y = kZeroVector;
  }
  head->RegionZeroCost = head->ZeroCost;
  zorl::search::MeasuredVectors measured;
  measured.Repeat(kZeroVector, kZeroVector);

  RegionTest test{inst, ref, lines, head, x, y, T32, &measured};
  auto tryAll = [&](std::initializer_list<std::pair<int32_t, int32_t>> candidates) {
    for (const auto& [cx, cy] : candidates) {
      if (head->ZeroCost <= T32) return;
      test.Try(cx, cy);
    }
  };
  const BlockMotionRecord* left = rx > 0 ? head - 4 : outside;
  const BlockMotionRecord* up = ry > 0 ? head - 4 * cols : outside;
  tryAll({{PredictComponent(left->Vec32X, up->Vec32X), PredictComponent(left->Vec32Y, up->Vec32Y)},
          {GetAverageMV(vx[0], vx[1], vx[2], vx[3]), GetAverageMV(vy[0], vy[1], vy[2], vy[3])},
          {vx[0], vy[0]},
          {vx[1], vy[1]},
          {vx[2], vy[2]},
          {vx[3], vy[3]},
          {PredictComponent(vx[0], vx[1]), PredictComponent(vy[0], vy[1])},
          {PredictComponent(vx[2], vx[3]), PredictComponent(vy[2], vy[3])},
          {PredictComponent(vx[0], vx[2]), PredictComponent(vy[0], vy[2])},
          {PredictComponent(vx[1], vx[3]), PredictComponent(vy[1], vy[3])}});
  if (rx > 0 && ry > 0) {
    tryAll({{left->Vec32X, up->Vec32Y},
            {PredictComponent(left->Vec32X, up->Vec32X), PredictComponent(left->Vec32Y, up->Vec32Y)},
            {left->Vec32X, left->Vec32Y},
            {up->Vec32X, up->Vec32Y}});
  } else if (rx > 0) {
    tryAll({{left->Vec32X, left->Vec32Y}});
  } else if (ry > 0) {
    tryAll({{up->Vec32X, up->Vec32Y}});
  }
  if (head->ZeroCost > T32) PreciseRegion(inst, ref, lines, head, rx, ry, 4, T32, &measured);

  // A region whose every candidate was refused (rolling refresh) has no
  // vector: it keeps its macroblocks and the region vector it held.
  if (head->ZeroCost >= kNoCandidate) {
    head->Vec32X = previousX;
    head->Vec32Y = previousY;
    head->QuadCost = static_cast<int32_t>(sum16);
    head->FieldVectors = headDual;
    head->AltRef = headAlt;
    return 0;
  }
  head->RegionSearched = 1;
  if (mergeAll == 0 && head->ZeroCost - sum16 >= kMergeMargin) {
    head->QuadCost = static_cast<int32_t>(sum16);
    head->FieldVectors = headDual;
    head->AltRef = headAlt;
    return 0;
  }
  head->Mode = 2;
  head->FieldVectors = 0;
  return 1;
}

}  // namespace

int32_t MVPreciseLoop32x32F(_CodecInstanceStruct* inst, uint8_t* const* blocks, BlockMotionRecord* rec, int32_t rx,
                            int32_t ry, int32_t level, int32_t T) {
  alignas(32) RegionLines lines;
  GatherRegionLines(inst, blocks, 32 * rx, 32 * ry, lines);
  PreciseRegion(inst, &inst->SearchRef, lines, rec, rx, ry, level, T);
  return 1;
}

int32_t MVSearchLoopNew32x32(_CodecInstanceStruct* inst, int32_t mergeAll) {
  const int32_t W = inst->Width, H = inst->Height;
  if (W < 16 || H < 16) return 0;
  const double h = MotionBiasScale(inst);
  double t = std::floor(static_cast<double>(inst->Quantizer) / h + 0.5);
  if (!(t >= 10.0)) t = 10.0;  // also a scale without a value
  if (t > 127.0) t = 128.0;
  const int32_t T32 = static_cast<int32_t>(t);
  alignas(32) RegionLines lines;

  BlockMotionRecord outside{};
  outside.Vec32X = kZeroVector;
  outside.Vec32Y = kZeroVector;

  const int32_t regionCols = RegionColumns(inst), regionRows = RegionRows(inst);
  int32_t merged = 0;
  if (inst->Threads == 0 || regionCols < 2) {
    for (int32_t rx = 0; rx < regionCols; ++rx) {
      for (int32_t ry = 0; ry < regionRows; ++ry) {
        merged += SearchRegion(inst, &inst->SearchRef, lines, rx, ry, &outside, T32, mergeAll);
      }
    }
    return merged;
  }
  // Region columns at once, each a region behind the column left of it:
  // the same vectors as one column after another, since a region reads
  // only the regions left of and above it. A thread walks a pair of
  // columns, the right one a region behind the left one, so only every
  // other column waits for another thread. With a thread per column, each
  // column kept catching up with the one before it: regions take a few
  // microseconds, and every uneven pair of neighbours made a wait.
  // A pair has a few dozen regions: each publishes its own, or every pair
  // would wait a stride of them behind the one before it.
  const int32_t pairs = (regionCols + 1) / 2;
  LineWavefront wavefront(pairs, regionRows);
  int32_t searched = 0;
  std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads)) reduction(+ : merged, searched)
  {
    alignas(32) RegionLines own;
    const uint8_t* ref = nullptr;
    for (int32_t pair = next++; pair < pairs; pair = next++) {
      const int32_t left = 2 * pair;
      const auto search = [&](int32_t rx, int32_t ry) {
        merged += SearchRegion(inst, &ref, own, rx, ry, &outside, T32, mergeAll);
      };
      wavefront.WalkPair(
          pair, regionRows, 0, 1, left + 1 < regionCols, [&](int32_t ry) { search(left, ry); },
          [&](int32_t ry) { search(left + 1, ry); });
    }
    if (ref != nullptr) searched = 1;
  }
  // Where the one-thread walk leaves the candidate tests' reference: a
  // searched region reads only the first reference.
  if (searched != 0) inst->SearchRef = inst->RefY;
  return merged;
}

int32_t MVSearchSet32x32(_CodecInstanceStruct* inst, int32_t shift) {
  if (inst->Width < 16 || inst->Height < 16) return 0;
  const int32_t cols = inst->Width / 8;
  // Computed in 64 bits: from shift 24 on, 251 << shift leaves 32 bits.
  const int64_t margin = int64_t{251} << std::clamp(shift, 0, 40);
  int32_t kept = 0;
  for (int32_t rx = 0; rx < RegionColumns(inst); ++rx) {
    for (int32_t ry = 0; ry < RegionRows(inst); ++ry) {
      BlockMotionRecord* head = &inst->MotionRecords[static_cast<intptr_t>(4 * ry) * cols + 4 * rx];
      if (head->RegionSearched != 0 && static_cast<int64_t>(head->ZeroCost) - head->QuadCost < margin) {
        head->Mode = 2;
        head->AltRef = head->RegionAltRef;
        head->FieldVectors = 0;
      } else {
        kept = 1;
      }
    }
  }
  return kept;
}
