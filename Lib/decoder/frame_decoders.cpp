// The frame decoders: an I frame is its residual; a P or R frame is an
// optional refresh header, the motion sections, the prediction built from
// them and the residual added to it.
//
// A frame either decodes whole or is refused with 0, and a refused frame
// leaves the decoder's state for the next frame as it found it: the refresh
// map and its position, the 8x8-vector mode and the persistent byte models.
// Only the picture being decoded (never a reference) may have been written.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/decoder/frame_decoders.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/frame_prediction.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/memory_pool.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/decoder/recycle_data.h"

namespace {

bool PredictionAvailable() {
  const zorl::KernelInfo* k = zorl::FindKernel(zorl::AsAnyKernel(ConstrApprNew));
  return k == nullptr || !k->placeholder;
}

// Whether the prediction can be built a few rows ahead of the residual: the
// build is the row walk itself, and nothing runs over the whole predicted
// picture before the residual (no pseudo-vector fill, no block left to the
// overlapped pass). The records are RestoreMV's, which leaves no block to the
// overlapped pass, so they need no scan for one.
bool PredictionByRows(const _CodecInstanceStruct* inst) {
  if (ConstrApprNew != &C_ConstrApprNew || inst->Vector8x8Mode != 0 || inst->MotionRecords == nullptr) return false;
  return inst->ChromaFormat == kChroma420 || inst->ChromaFormat == kChroma422;
}

// C_ConstrApprNew's walk, one block row at a time as the residual asks.
struct RowPrediction {
  _CodecInstanceStruct* inst;
  uint8_t* Y;
  uint8_t* U;
  uint8_t* V;
  std::vector<uint8_t> whole;
  int32_t built = 0;
  int32_t rows = 0;

  RowPrediction(_CodecInstanceStruct* i, uint8_t* y, uint8_t* u, uint8_t* v)
      : inst(i), Y(y), U(u), V(v), whole(static_cast<size_t>(i->Width / 16) + 1, 0), rows(i->Height / 8) {
    C_ConstrApprNewPreset();
    C_ConstrApprNewClear(inst, U, V);
  }

  static void Through(void* ctx, int32_t end) {
    auto* self = static_cast<RowPrediction*>(ctx);
    const int32_t stop = std::min(end, self->rows);
    for (; self->built < stop; ++self->built) {
      C_ConstrApprNewRow(self->inst, self->built, self->rows, self->Y, self->U, self->V, self->whole.data(), nullptr);
    }
  }
};

}  // namespace

int32_t Decompress_IFrame(_CodecInstanceStruct* inst, int32_t, std::span<const uint8_t> data, uint8_t* Y, uint8_t* U,
                          uint8_t* V, uint8_t*, int32_t, int32_t) {
  const int32_t r = DecodeResidual(inst, Y, U, V, data);
  return r < 0 ? 0 : r;
}

int32_t Decompress_PFrame(_CodecInstanceStruct* inst, std::span<const uint8_t> data, uint8_t* refY, uint8_t* refU,
                          uint8_t* refV, uint8_t* curY, uint8_t* curU, uint8_t* curV) {
  if (inst == nullptr || inst->RefreshMap == nullptr) return 0;
  const int32_t M = (inst->Width / 16) * (inst->Height / 16);
  uint8_t* const map = inst->RefreshMap;

  // What a refused frame must give back.
  const int32_t savedPos = inst->RefreshPos;
  const int32_t savedCoded = inst->RefreshCoded;
  const int32_t savedVectorMode = inst->Vector8x8Mode;
  uint8_t* savedRun = nullptr;
  int32_t runStart = 0;
  int32_t runCount = 0;

  size_t pos = 0;
  if (inst->RefreshMode == 1) {
    RecycleHeader h{};
    if (!RecycleHeaderOf(data, M, &h)) return 0;
    if (h.count > 0) {
      runStart = (h.end == 0 ? M : h.end) - h.count;
      runCount = h.count;
      savedRun = static_cast<uint8_t*>(CodecAlloc(inst->Pool, runCount));
      if (savedRun == nullptr) return 0;
      std::memcpy(savedRun, map + runStart, static_cast<size_t>(runCount));
    }
    pos = static_cast<size_t>(Read_Recycle_Data(inst, data));
  }
  CodecSaveAC(inst);

  auto refuse = [&]() -> int32_t {
    if (savedRun != nullptr) {
      std::memcpy(map + runStart, savedRun, static_cast<size_t>(runCount));
      CodecFree(inst->Pool, savedRun);
    }
    inst->RefreshPos = savedPos;
    inst->RefreshCoded = savedCoded;
    inst->Vector8x8Mode = savedVectorMode;
    CodecRestoreAC(inst);
    return 0;
  };

  const FramePredictionSteps& steps = CodecFramePredictionSteps();
  if (!PredictionAvailable() || steps.VectorsInRange == nullptr) {
    std::fputs("codec: the frame prediction is not available in this build\n", stderr);
    return refuse();
  }

  ConstructAppraximationInit(inst, refY, refU, refV, nullptr, nullptr, nullptr);
  CodecIdle();
  const int32_t motion = RestoreMV(inst, data.subspan(pos));
  CodecIdle();
  if (motion < 0) return refuse();
  pos += static_cast<size_t>(motion);
  // Vectors from outside must keep every fetch inside the reference planes.
  if (steps.VectorsInRange(inst) == 0) return refuse();

  int32_t residual;
  if (PredictionByRows(inst)) {
    RowPrediction rows(inst, curY, curU, curV);
    residual = DecodeResidualOverPrediction(inst, curY, curU, curV, data.subspan(pos),
                                            ResidualRowPrediction{&RowPrediction::Through, &rows});
  } else {
    if (ConstrApprNew(inst, curY, curU, curV) != 0) {
      if (steps.DecodeOBMCAppr == nullptr) return refuse();
      steps.DecodeOBMCAppr(inst, curY, curU, curV);
    }
    residual = DecodeResidual(inst, curY, curU, curV, data.subspan(pos));
  }
  if (residual < 0) return refuse();
  pos += static_cast<size_t>(residual);

  if (savedRun != nullptr) CodecFree(inst->Pool, savedRun);
  // The run of the last refresh header becomes part of the cycle; a header
  // that ended at the map's end closes the cycle.
  Complete_Recycle_Map(inst);
  return static_cast<int32_t>(pos);
}
