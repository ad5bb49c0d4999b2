#include "Lib/encoder/frame_coders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Lib/encoder/motion_search.h"
#include "Lib/encoder/motion_search_steps.h"
#include "Lib/encoder/parallel_team.h"
#include "Lib/encoder/pseudo_vectors.h"
#include "Lib/encoder/recycle_write.h"
#include "Lib/encoder/residual_coding.h"

namespace {

// Vector shares of the rate (per cent) that steer the refinement.
constexpr int64_t kCheapVectors = 10;
constexpr int64_t kDearVectors = 22;
constexpr int64_t kTooDearVectors = 36;
// Merging thresholds beyond 251 * 2^30 merge everything there is to merge.
constexpr int32_t kMaxMergeStep = 30;

// The per-frame flags of the motion records, cleared by the team when there
// is one: the records of a 1080 picture span 2 MB, and one thread clearing
// them took about 0.4 ms a frame in which the others had nothing to do.
// The parts are disjoint, so the flags end the same at any thread count.
void ResetMotionTableOnTeam(_CodecInstanceStruct* inst) {
  if (inst->Threads == 0) {
    ResetMotionTable(inst);
    return;
  }
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
  ResetMotionRecordsShare(inst, omp_get_thread_num(), omp_get_num_threads());
}

// Codes the vectors into output as a trial; returns their bytes. The field
// is remembered, so the frame's final field, when the trial's vectors stand,
// is not coded a second time.
int64_t TrialVectors(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* stored) {
  return StoreMVRemembered(inst, output, stored);
}

// A trial whose share of the rate is only compared with percent and lower
// shares: once its bytes reach the least count whose share exceeds percent,
// its coding stops and that count stands for the rest (every comparison
// comes out the same).
int64_t TrialVectorsAbove(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* stored,
                          int64_t percent) {
  return StoreMVRemembered(inst, output, stored, LeastBytesAbovePercent(inst, percent));
}

// MVPrepare and then TrialVectorsAbove, the grouping of the trial made in
// the expansion's team.
int64_t PreparedTrialAbove(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* stored,
                           int64_t percent) {
  MVPrepareAndCluster(inst);
  return StoreGroupedRemembered(inst, output, stored, LeastBytesAbovePercent(inst, percent));
}

// The prediction into the current planes, exactly as the decoder builds
// it. The overlapped-block flags are not part of the stream (the decoder's
// RestoreMV clears them), so whatever the search left in them is cleared
// first: a block left to the overlapped pass here would be predicted
// differently on the two sides.
void ClearOverlapRows(_CodecInstanceStruct* inst, int32_t first, int32_t end) {
  const int64_t cols = inst->Width / 8;
  for (int64_t i = first * cols; i < end * cols; ++i) {
    inst->MotionRecords[i].ObmcLuma = 0;
    inst->MotionRecords[i].ObmcChroma = 0;
  }
}
void ClearOverlapFlags(_CodecInstanceStruct* inst) { ClearOverlapRows(inst, 0, inst->Height / 8); }

// The final vectors on this thread: the groups expanded and the overlap
// flags cleared when the prediction is to be built, and the 8x8 mode's
// pseudo-vectors in any case.
void FinalVectors(_CodecInstanceStruct* inst, bool build) {
  if (build) MVPrepare(inst, 1);
  if (inst->Vector8x8Mode != 0) MV_Add_PseudoVectors(inst);
  if (build) ClearOverlapFlags(inst);
}
void BuildPrediction(_CodecInstanceStruct* inst) { ConstrApprNew(inst, inst->CurY, inst->CurU, inst->CurV); }

// The macroblock rows of a whole-frame prediction, each a wavefront line
// walked by one thread, its lower block row a block behind its upper: an
// upper block waits for the blocks of the row above that its seams reach
// into or read after their own seams. With a line per block row, the light
// lower rows kept catching up with the upper rows, which fetch the
// macroblocks predicted whole for both, and waited most of the time; the
// pair walk keeps that work on one thread and gives every line the same
// load. A block is predicted in a few tens of nanoseconds (a 1080 frame's
// 32,400 in about a millisecond on one thread), so a line publishes its
// progress only every eighth of a row, and no oftener than every 8 blocks
// (see LineWavefront): every store takes the count's cache line from the
// thread below, which reads it before each block, and every read after a
// store brings it back. With a store every 8 blocks of a 1080 row the
// transfers and the spins of a line that caught up cost the team about
// three times the one-thread build; every 30 blocks cut the team's time in
// this step by about a tenth, while 64 made the lines below wait longer
// than the transfers saved.
struct PredictionRows {
  static int32_t PublishedBlocks(int32_t blocksPerRow) { return std::max(8, blocksPerRow / 8); }
  LineWavefront lines;
  int32_t blocksPerRow;

  // A lower row waits for nothing: its upper row is walked on its thread,
  // ahead of it. An upper row waits for the lower row of the line above.
  static void Wait(void* ctx, int32_t by, int32_t bx) {
    if ((by & 1) != 0) return;
    auto* rows = static_cast<PredictionRows*>(ctx);
    rows->lines.WaitFor(by / 2, C_ConstrApprNewRowNeeds(bx, rows->blocksPerRow) - 1);
  }
  // Only lower rows publish (a lone last upper row has no line below).
  static void Done(void* ctx, int32_t by, int32_t bx) {
    if ((by & 1) != 0) static_cast<PredictionRows*>(ctx)->lines.Done(by / 2, bx);
  }
};

// The final vectors (group expansion, pseudo-vectors of the 8x8 mode,
// overlap flags cleared) and the prediction from them, with worker threads,
// in one team. The prediction of a 1080 frame on one thread took as long as
// the vector sections several times over: its macroblock rows run at once,
// each a step behind the row above, taken in order by whichever thread is
// free, and every block sees the bytes the one-thread build shows it.
//
// The expansion's bands and the flag clearing share the team's first step:
// a band writes only its own rows of the records and never the overlap
// flags, so each band's rows are cleared by the thread that expanded them,
// right after, with the clearing order of no consequence. The 2 MB of
// records cleared on one thread, and the expansion's own fork and join,
// came to about a tenth of a millisecond a 1080 frame each.
void FinalVectorsAndPrediction(_CodecInstanceStruct* inst) {
  const int32_t blockRows = inst->Height / 8;
  // Only the portable whole-frame builder is known to be built of these
  // rows; any other runs on one thread.
  const bool rows = ConstrApprNew == &C_ConstrApprNew && blockRows >= 2 &&
                    (inst->ChromaFormat == kChroma420 || inst->ChromaFormat == kChroma422);
  if (!rows) {
    FinalVectors(inst, true);
    BuildPrediction(inst);
    return;
  }
  int32_t bounds[5];
  const int32_t bands = MVPrepareBands(inst, 1, bounds);
  std::atomic<int32_t> nextBand{0};

  uint8_t* const Y = inst->CurY;
  uint8_t* const U = inst->CurU;
  uint8_t* const V = inst->CurV;
  C_ConstrApprNewPreset();
  C_ConstrApprNewClear(inst, U, V);
  const int32_t pairs = (blockRows + 1) / 2;
  const size_t wholeBytes = static_cast<size_t>(inst->Width / 16) + 1;
  std::vector<uint8_t> whole(wholeBytes * static_cast<size_t>(pairs), 0);
  const int32_t blocksPerRow = inst->Width / 8;
  PredictionRows lines{LineWavefront(pairs, blocksPerRow, PredictionRows::PublishedBlocks(blocksPerRow)), blocksPerRow};
  const PredictionRowSync sync{&PredictionRows::Wait, &PredictionRows::Done, &lines};
  std::atomic<int32_t> next{0};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
  {
    for (int32_t b = nextBand++; b < bands; b = nextBand++) {
      MVPreparePart(inst, bounds[b], bounds[b + 1]);
      ClearOverlapRows(inst, bounds[b], bounds[b + 1]);
    }
    // The prediction reads records of every band.
#pragma omp barrier
    if (inst->Vector8x8Mode != 0) {
#pragma omp single
      MV_Add_PseudoVectors(inst);
    }
    for (int32_t pair = next++; pair < pairs; pair = next++) {
      C_ConstrApprNewRowPair(inst, 2 * pair, blockRows, Y, U, V, whole.data() + wholeBytes * static_cast<size_t>(pair),
                             &sync);
    }
  }
  Filter_Pseudo_MV_CurY(inst, Y, 0);
  Filter_Pseudo_MV_CurUV(inst, U, 0, 1);
  Filter_Pseudo_MV_CurUV(inst, V, 0, 0);
}

// The vector sections coded beside the residual's analysis, which reads
// neither them nor the group marks their coding sets in the records.
struct VectorsBesideResidual {
  _CodecInstanceStruct* inst;
  std::span<uint8_t> vectors;
  StoredField* stored;
  size_t* pos;
  int32_t motion = 0;

  static void Code(void* context) {
    auto* v = static_cast<VectorsBesideResidual*>(context);
    v->motion = StoreMVRemembered(v->inst, v->vectors, v->stored);
  }
  static bool Place(void* context, std::span<uint8_t>* output) {
    auto* v = static_cast<VectorsBesideResidual*>(context);
    // Vector sections that do not fit make no frame a decoder could read.
    if (v->motion < 0 || v->motion >= kSectionOverflow) return false;
    v->inst->MotionBytes = v->motion;
    *v->pos += static_cast<size_t>(v->motion);
    *output = v->vectors.subspan(static_cast<size_t>(v->motion));
    return true;
  }
};

}  // namespace

int64_t PFrameBudgetBytes(const _CodecInstanceStruct* inst) {
  if (!(inst->FrameRate > 0.0f)) return 0;
  const float e = static_cast<float>(static_cast<int64_t>(inst->BitRate) * 128) / inst->FrameRate;
  const double r = std::floor(static_cast<double>(e) + 0.5);
  return r > 1e15 ? static_cast<int64_t>(1e15) : static_cast<int64_t>(r);
}

int64_t VectorRatePercent(const _CodecInstanceStruct* inst, int64_t bytes) {
  if (inst->BitRate <= 0) return 0;
  const double rate = std::floor(8.0 * static_cast<double>(bytes) / 1024.0 * static_cast<double>(inst->FrameRate) + 0.5);
  if (!(rate < 1e15)) return INT32_MAX;
  return static_cast<int64_t>(rate) * 100 / inst->BitRate;
}

int64_t LeastBytesAbovePercent(const _CodecInstanceStruct* inst, int64_t percent) {
  // The share never falls as the bytes grow, so the least count is found by
  // bisection; none when even the largest count stays within percent.
  int64_t high = int64_t{1} << 40;
  if (VectorRatePercent(inst, high) <= percent) return INT64_MAX;
  int64_t low = -1;  // VectorRatePercent(low) <= percent, as if for -1
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    if (VectorRatePercent(inst, mid) > percent) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return high;
}

int32_t Compress_IFrame(_CodecInstanceStruct* inst, int32_t, std::span<uint8_t> output, const uint8_t* Y,
                        const uint8_t* U, const uint8_t* V, uint8_t*, int32_t, int32_t, int32_t limit) {
  inst->MotionBytes = 0;
  inst->ResidualBytes = CodeResidual(inst, Y, U, V, nullptr, nullptr, nullptr, output, limit);
  return inst->ResidualBytes;
}

int32_t Compress_PFrame(_CodecInstanceStruct* inst, std::span<uint8_t> output, uint8_t* refY, uint8_t* refU,
                        uint8_t* refV, int32_t limit) {
  const MotionSearchSteps& search = CodecMotionSearchSteps();

  // 1. The refresh header of an R frame.
  size_t pos = 0;
  if (inst->RefreshMode != 0) {
    const int32_t header = Write_Recycle_Data(inst, output);
    if (header == 0) return -1;
    pos = static_cast<size_t>(header);
  }
  const std::span<uint8_t> vectors = output.subspan(pos);

  // 2. Whether the fast search's own prediction can stand.
  const int64_t e = PFrameBudgetBytes(inst);
  inst->PredictionBuilt = inst->MotionOption != 0 && inst->Threads == 0 && search.MVSearchLoopFast16x16 != nullptr;
  if (2 * e > inst->BufferLevel || inst->Vector8x8Mode != 0) inst->PredictionBuilt = 0;

  // 3. The fast search.
  // The remembered field's words (half a megabyte at 1080) keep their
  // storage from frame to frame on this thread: allocated afresh for each
  // frame, they came back from the kernel as new pages to clear every time.
  // Nothing of an earlier frame's field is remembered.
  thread_local StoredField stored;
  stored.Forget();
  // The borders' padding touches no record: the fast search resets them.
  ConstructAppraximationInit(inst, refY, refU, refV, inst->InputY, inst->InputU, inst->InputV);
  if (search.MVSearchLoopFast16x16 == &MVSearchLoopFast16x16) {
    MVSearchLoopFast16x16Reset(inst);
  } else if (search.MVSearchLoopFast16x16 != nullptr) {
    ResetMotionTableOnTeam(inst);
    search.MVSearchLoopFast16x16(inst);
  } else {
    ResetMotionTableOnTeam(inst);
    CodecResetVectors(inst);
  }

  // 4. Refinement.
  if (inst->Vector8x8Mode != 0) {
    if (search.MVSearchLoopNew8x8 != nullptr) search.MVSearchLoopNew8x8(inst);
  } else if (inst->MotionOption == 0) {
    if (inst->BitRate > 0) {
      // Each share below is compared only with kDearVectors and lower ones,
      // or only with kTooDearVectors, so a trial stops once it passes that.
      int64_t p = VectorRatePercent(inst, PreparedTrialAbove(inst, vectors, &stored, kDearVectors));
      if (p < kCheapVectors) {
        if (search.MVSearchLoopNew8x8 != nullptr) search.MVSearchLoopNew8x8(inst);
        p = VectorRatePercent(inst, PreparedTrialAbove(inst, vectors, &stored, kDearVectors));
      }
      if (p > kDearVectors) {
        MVPrepare(inst, 1);
        if (search.MVSearchLoopNew32x32 != nullptr) search.MVSearchLoopNew32x32(inst, 0);
        p = VectorRatePercent(inst, TrialVectorsAbove(inst, vectors, &stored, kTooDearVectors));
        for (int32_t k = 1; p > kTooDearVectors && k <= kMaxMergeStep; ++k) {
          MVPrepare(inst, 1);
          const int32_t kept = search.MVSearchSet32x32 != nullptr ? search.MVSearchSet32x32(inst, k) : 0;
          p = VectorRatePercent(inst, TrialVectorsAbove(inst, vectors, &stored, kTooDearVectors));
          if (kept == 0) break;
        }
      }
    }
  } else if (inst->VectorBudgetCheck > 0 && 2 * e > inst->BufferLevel) {
    const int64_t bytes = TrialVectors(inst, vectors, &stored);
    if (static_cast<double>(bytes) > 0.3 * static_cast<double>(e)) {
      inst->PredictionBuilt = 0;
      if (search.MVSearchLoopNew32x32 != nullptr) search.MVSearchLoopNew32x32(inst, 1);
    }
  }

  // 5. Final vectors, and 6. prediction and vector sections; with worker
  // threads the vector sections are coded beside the residual's analysis
  // (7), and the final vectors are made in the prediction's team.
  const bool build = inst->PredictionBuilt != 1;
  if (inst->Threads > 0 && build) {
    FinalVectorsAndPrediction(inst);
  } else {
    FinalVectors(inst, build);
  }
  if (inst->Threads > 0) {
    // 7. The residual against the prediction, after the vector sections.
    VectorsBesideResidual beside{inst, vectors, &stored, &pos};
    const ResidualBeside work{&VectorsBesideResidual::Code, &VectorsBesideResidual::Place, &beside};
    const int32_t residual = CodeResidual(inst, inst->InputY, inst->InputU, inst->InputV, inst->CurY, inst->CurU,
                                          inst->CurV, vectors, limit, &work);
    if (beside.motion < 0 || beside.motion >= kSectionOverflow) return -1;
    inst->ResidualBytes = residual;
  } else {
    if (build) BuildPrediction(inst);
    const int32_t motion = StoreMVRemembered(inst, vectors, &stored);
    // Vector sections that do not fit make no frame a decoder could read.
    if (motion < 0 || motion >= kSectionOverflow) return -1;
    inst->MotionBytes = motion;
    pos += static_cast<size_t>(motion);

    // 7. The residual against the prediction.
    inst->ResidualBytes = CodeResidual(inst, inst->InputY, inst->InputU, inst->InputV, inst->CurY, inst->CurU,
                                       inst->CurV, output.subspan(pos), limit - inst->MotionBytes);
  }
  if (inst->ResidualBytes == -1) return -1;
  return static_cast<int32_t>(pos) + inst->ResidualBytes;
}
