// The frame decoders: an I frame is its residual; a P or R frame is an
// optional refresh header, the motion sections, the prediction built from
// them and the residual added to it.
//
// A frame either decodes whole or is refused with 0, and a refused frame
// leaves the decoder's state for the next frame as it found it: the refresh
// map and its position, the 8x8-vector mode and the persistent byte models.
// Only the picture being decoded (never a reference) may have been written.
#include <cstdio>
#include <cstring>

#include "Lib/decoder/frame_decoders.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/decoder/prediction_steps.h"

namespace {

constexpr uint8_t kRefreshWordLow2 = 2;  // 2-word header: 8x8-vector mode off
constexpr uint8_t kRefreshWordLow3 = 3;  // 3-word header: 8x8-vector mode on
constexpr uint8_t kRefreshWordHigh = 0x80;

struct RefreshHeader {
  int32_t bytes;  // 6 or 8
  int32_t vectorMode;
  int32_t end;    // E: one past the last refreshed entry, 0 = the map's end
  int32_t count;  // K
};

// Reads and checks the refresh header; false when it is malformed or names
// a run outside the map.
bool ReadRefreshHeader(std::span<const uint8_t> data, int32_t M, RefreshHeader* h) {
  if (data.size() < 6) return false;
  const uint8_t first = data[0];
  if ((first != kRefreshWordLow2 && first != kRefreshWordLow3) || data[1] != kRefreshWordHigh) return false;
  h->vectorMode = first == kRefreshWordLow3 ? 1 : 0;
  h->bytes = h->vectorMode ? 8 : 6;
  if (data.size() < static_cast<size_t>(h->bytes)) return false;
  if (h->vectorMode && GetLE_WORD(data.data() + 6) != 0) return false;
  h->end = GetLE_WORD(data.data() + 2);
  h->count = GetLE_WORD(data.data() + 4);
  if (h->end >= M || h->count > M) return false;
  // A run of K entries ending at E != 0 would start before the map.
  if (h->end != 0 && h->count > h->end) return false;
  return true;
}

// The K map entries ending at E (at M when E is 0) get value.
void MarkRun(uint8_t* map, int32_t M, int32_t end, int32_t count, uint8_t value) {
  const int32_t stop = end == 0 ? M : end;
  if (count > 0 && count <= stop && stop <= M) std::memset(map + (stop - count), value, static_cast<size_t>(count));
}

bool PredictionAvailable() {
  const zorl::KernelInfo* k = zorl::FindKernel(zorl::AsAnyKernel(ConstrApprNew));
  return k == nullptr || !k->placeholder;
}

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
    RefreshHeader h{};
    if (!ReadRefreshHeader(data, M, &h)) return 0;
    if (h.count > 0) {
      runStart = (h.end == 0 ? M : h.end) - h.count;
      runCount = h.count;
      savedRun = static_cast<uint8_t*>(CodecAlloc(inst->Pool, runCount));
      if (savedRun == nullptr) return 0;
      std::memcpy(savedRun, map + runStart, static_cast<size_t>(runCount));
    }
    inst->Vector8x8Mode = h.vectorMode;
    inst->RefreshPos = h.end;
    inst->RefreshCoded = h.count;
    MarkRun(map, M, h.end, h.count, 1);
    pos = static_cast<size_t>(h.bytes);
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

  if (ConstrApprNew(inst, curY, curU, curV) != 0) {
    if (steps.DecodeOBMCAppr == nullptr) return refuse();
    steps.DecodeOBMCAppr(inst, curY, curU, curV);
  }
  const int32_t residual = DecodeResidual(inst, curY, curU, curV, data.subspan(pos));
  if (residual < 0) return refuse();
  pos += static_cast<size_t>(residual);

  if (savedRun != nullptr) CodecFree(inst->Pool, savedRun);
  // The run of the last refresh header becomes part of the cycle; a header
  // that ended at the map's end closes the cycle.
  if (inst->RefreshPos == 0) {
    std::memset(map, 3, static_cast<size_t>(M));
  } else if (inst->RefreshCoded > 0) {
    MarkRun(map, M, inst->RefreshPos, inst->RefreshCoded, 0);
  }
  return static_cast<int32_t>(pos);
}
