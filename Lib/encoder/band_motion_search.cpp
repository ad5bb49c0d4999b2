// The frame motion search: macroblock rows split into bands that run in
// parallel, each macroblock decided in raster order inside its band and its
// result spread over its four motion records. With threads, the rows of a
// band run as a wavefront, so the bands share the threads.
//
// A band never reads a record of another band: its first row sees a fixed
// default neighbour above and at its left edge. So the records depend on
// the band count but never on timing.
#include <cmath>
#include <cstdint>
#include <atomic>
#include <initializer_list>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/common/prediction_edge.h"
#include "Lib/encoder/macroblock_vector_decision.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/parallel_team.h"

int32_t MotionSearchThreshold(const _CodecInstanceStruct* inst) {
  const float perFrame = static_cast<float>(static_cast<int64_t>(inst->BitRate) * 1024) / inst->FrameRate;
  const int64_t area = (static_cast<int64_t>(inst->Width) * inst->Height) >> 8;
  const double h = static_cast<double>(perFrame) * 0.3 / static_cast<double>(area);
  const double t = std::floor(static_cast<double>(10 * static_cast<int64_t>(inst->Quantizer)) / h + 0.5);
  if (std::isnan(t)) return 128;
  if (t < 10.0) return 10;
  if (t > 128.0) return 128;
  return static_cast<int32_t>(t);
}

int32_t FieldPairPenalty(int32_t T) { return 4 * T >= 253 ? 256 : 4 * T; }

int32_t MotionSearchBands(int32_t threads, int32_t rows, int32_t bands[9]) {
  const int32_t n = threads <= 0 ? 1 : threads <= 3 ? 2 : threads <= 7 ? 4 : 8;
  for (int32_t k = 0; k <= n; ++k) bands[k] = static_cast<int32_t>(static_cast<int64_t>(k) * rows / n);
  return n;
}

namespace {

using zorl::search::Macroblock;

// Builds the prediction of block (bx, by) with its record, as the coder
// would after the search.
void BuildBlock(_CodecInstanceStruct* inst, int32_t bx, int32_t by) {
  const int32_t W = inst->Width;
  const int32_t S = inst->ChromaFormat == kChroma422 ? 4 * W : (W / 2) * 4;
  BlockMotionRecord* rec = &inst->MotionRecords[static_cast<intptr_t>(by) * (W / 8) + bx];
  Constr1_OutBlock(inst, bx, by, inst->CurY, inst->CurU, inst->CurV, by * 8 * W + bx * 8, by * S + bx * 4, rec);
}

void CompleteMacroblock(BlockMotionRecord* head, int32_t blocksPerRow) {
  head->VecX = head->Vec16X;
  head->VecY = head->Vec16Y;
  if (head->FieldVectors == 0 && head->AltRef == 0) {
    head->Vec2X = head->Vec16X;
    head->Vec2Y = head->Vec16Y;
  }
  BlockMotionRecord* others[3] = {head + 1, head + blocksPerRow, head + blocksPerRow + 1};
  for (BlockMotionRecord* o : others) {
    o->VecX = head->VecX;
    o->VecY = head->VecY;
    o->FieldVectors = head->FieldVectors;
    o->Vec2X = head->Vec2X;
    o->Vec2Y = head->Vec2Y;
    o->AltRef = head->AltRef;
    o->Mode = 0;
  }
}

// One thread's searcher of whole macroblock rows: its scratch, the fixed
// inputs of every macroblock, and the neighbour that stands in outside a
// band (never written). The decision's pointers lead into the scratch, so
// a searcher stays where it was made.
class RowSearcher {
 public:
  explicit RowSearcher(_CodecInstanceStruct* inst)
      : inst_(inst), mbCols_(inst->Width >> 4), blocksPerRow_(inst->Width / 8), build_(inst->PredictionBuilt != 0) {
    outside_.Vec16X = kZeroVector;
    outside_.Vec16Y = kZeroVector;
    outside_.Vec2X = kZeroVector;
    outside_.Vec2Y = kZeroVector + 2;
    outside_.Mode = 1;
    outside_.FieldVectors = 1;

    const int32_t T = MotionSearchThreshold(inst);
    mb_.inst = inst;
    mb_.P0 = inst->RefY;
    mb_.P1 = inst->PrevY;
    mb_.source = inst->InputY;
    mb_.W = inst->Width;
    mb_.H = inst->Height;
    mb_.T = T;
    mb_.fieldPenalty = FieldPairPenalty(T);
    mb_.block = block_;
    mb_.fieldBlock = fieldBlock_;
    mb_.second = second_;
    mb_.predictions = predictions_;
  }
  RowSearcher(const RowSearcher&) = delete;
  RowSearcher& operator=(const RowSearcher&) = delete;

  // Searches macroblock row r, left to right. before(c) runs ahead of
  // macroblock c, after(c) once its records are final.
  template <typename Before, typename After>
  void Row(int32_t r, bool bandFirstRow, Before before, After after) {
    const int32_t W = inst_->Width;
    for (int32_t c = 0; c < mbCols_; ++c) {
      before(c);
      const int32_t x = 16 * c, y = 16 * r;
      BlockMotionRecord* head = &inst_->MotionRecords[static_cast<intptr_t>(2 * r) * blocksPerRow_ + 2 * c];
      // 1. Set-up of the four records.
      for (BlockMotionRecord* o : {head + 1, head + blocksPerRow_, head + blocksPerRow_ + 1}) {
        o->FieldVectors = 0;
        o->ObmcLuma = 0;
        o->ObmcChroma = 0;
      }
      head->Mode = 1;
      head->FieldVectors = 0;
      head->ObmcLuma = 0;
      head->ObmcChroma = 0;
      head->AltRef = 0;
      head->Cost = kNoCandidate;
      head->Vec16X = -1;
      head->Vec16Y = -1;

      // 2. Neighbours.
      const BlockMotionRecord* left;
      const BlockMotionRecord* up;
      if (!bandFirstRow) {
        up = head - 2 * blocksPerRow_;
        left = c > 0 ? head - 2 : up;
      } else {
        left = c > 0 ? head - 2 : &outside_;
        up = left;
      }

      if (inst_->SearchMode < -1) {
        // 3. No search.
        head->Cost = head->ZeroCost;
        head->Vec16X = kZeroVector;
        head->Vec16Y = kZeroVector;
        head->FieldVectors = 0;
        head->AltRef = 0;
      } else {
        // 4. The decision on the macroblock copied to a contiguous block.
        Get16x16Block(inst_->InputY + static_cast<intptr_t>(y) * W + x, block_, W);
        mb_.x = x;
        mb_.y = y;
        mb_.bandFirstRow = bandFirstRow;
        mb_.head = head;
        mb_.left = left;
        mb_.up = up;
        zorl::search::DecideMacroblockVector(mb_);
        // 5. Nothing acceptable: the zero vector.
        if (head->Cost >= kNoCandidate) {
          head->Cost = head->ZeroCost;
          head->Vec16X = kZeroVector;
          head->Vec16Y = kZeroVector;
          head->AltRef = 0;
          head->FieldVectors = 0;
        }
      }
      // 6. Completion.
      CompleteMacroblock(head, blocksPerRow_);
      // 7. The upper blocks' prediction at once.
      if (build_) {
        BuildBlock(inst_, 2 * c, 2 * r);
        BuildBlock(inst_, 2 * c + 1, 2 * r);
      }
      after(c);
    }
    if (build_) {
      for (int32_t c = 0; c < mbCols_; ++c) {
        BuildBlock(inst_, 2 * c, 2 * r + 1);
        BuildBlock(inst_, 2 * c + 1, 2 * r + 1);
      }
    }
  }

 private:
  _CodecInstanceStruct* inst_;
  int32_t mbCols_;
  int32_t blocksPerRow_;
  bool build_;
  BlockMotionRecord outside_{};
  zorl::search::Macroblock mb_{};
  alignas(16) uint8_t block_[256];
  alignas(16) uint8_t fieldBlock_[128];
  alignas(16) uint8_t second_[256];
  alignas(16) uint8_t predictions_[512];
};

void NoHook(int32_t) {}

}  // namespace

int32_t MVSearchLoopFast16x16_half(_CodecInstanceStruct* inst, int32_t firstRow, int32_t endRow) {
  if (firstRow >= endRow) return 0;
  RowSearcher searcher(inst);
  for (int32_t r = firstRow; r < endRow; ++r) searcher.Row(r, r == firstRow, NoHook, NoHook);
  return 0;
}

namespace {

int32_t SearchFast16x16(_CodecInstanceStruct* inst, bool reset) {
  const int32_t rows = inst->Height >> 4;
  int32_t bands[9];
  const int32_t n = MotionSearchBands(inst->Threads, rows, bands);
  if (n == 1) {
    if (reset) ResetMotionTable(inst);
    MVSearchLoopFast16x16_half(inst, 0, rows);
  } else {
    // The bands' rows are taken in turns, the first row of every band, then
    // the second of every band, and so on, by whichever thread is free, so
    // no thread is left with a slow band to itself. Inside a band each row
    // runs a few macroblocks behind the row above it, whose records its
    // macroblocks read: every band decides exactly what it decides alone,
    // whatever thread takes which row. A row waits only for a row taken
    // before it, so the walk always moves on.
    std::vector<int32_t> order;
    std::vector<uint8_t> firstOfBand(static_cast<size_t>(rows), 0);
    order.reserve(static_cast<size_t>(rows));
    for (int32_t j = 0; static_cast<int32_t>(order.size()) < rows; ++j) {
      for (int32_t k = 0; k < n; ++k) {
        if (bands[k] + j < bands[k + 1]) order.push_back(bands[k] + j);
      }
    }
    for (int32_t k = 0; k < n; ++k) {
      if (bands[k] < bands[k + 1]) firstOfBand[static_cast<size_t>(bands[k])] = 1;
    }
    constexpr int32_t kPublishedMacroblocks = 4;
    LineWavefront wavefront(rows, inst->Width >> 4, kPublishedMacroblocks);
    std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    {
      if (reset) {
        ResetMotionRecordsShare(inst, omp_get_thread_num(), omp_get_num_threads());
        // A row reads the records of the rows around it.
#pragma omp barrier
      }
      RowSearcher searcher(inst);
      for (int32_t item = next++; item < rows; item = next++) {
        const int32_t r = order[static_cast<size_t>(item)];
        const bool bandFirstRow = firstOfBand[static_cast<size_t>(r)] != 0;
        searcher.Row(
            r, bandFirstRow,
            [&](int32_t c) {
              if (!bandFirstRow) wavefront.WaitFor(r, c);
            },
            [&](int32_t c) { wavefront.Done(r, c); });
      }
    }
  }
  return (inst->Width >> 4) * (inst->Height >> 4);
}

}  // namespace

int32_t MVSearchLoopFast16x16(_CodecInstanceStruct* inst) { return SearchFast16x16(inst, false); }

int32_t MVSearchLoopFast16x16Reset(_CodecInstanceStruct* inst) { return SearchFast16x16(inst, true); }
