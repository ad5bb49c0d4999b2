#include "Lib/encoder/compress_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/frame_coders.h"
#include "Lib/encoder/main_decompress.h"
#include "Lib/encoder/rate_control.h"
#include "Lib/encoder/rolling_refresh.h"

namespace {

constexpr int32_t kBufferNotStarted = 0x12345678;
constexpr int32_t kDroppedFrameBytes = kFramePrefixSize + kFrameHeaderSize;

CodecFrameCoders g_coders = {&Compress_IFrame, &Compress_PFrame};

void Coalesce(_CodecInstanceStruct* inst) {
  if (inst->Pool != nullptr) GarbidgeCollector(inst->Pool);
}

int32_t ToI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Each frame adds one frame's share of the target rate to the buffer, up to
// its capacity; the first frame finds it full.
void RateBufferStep(_CodecInstanceStruct* inst) {
  const double s = std::max(0.1, static_cast<double>(inst->BufferSeconds));
  inst->BufferSeconds = static_cast<float>(s);
  const int64_t B = static_cast<int64_t>(inst->BitRate) * 128;
  const int64_t F = RateFrameBytes(inst);
  const int64_t cap = std::max<int64_t>(4 * F, static_cast<int64_t>(s * static_cast<double>(B)));
  int64_t level;
  if (inst->BufferLevel == kBufferNotStarted) {
    level = static_cast<int64_t>(0.5 * s * static_cast<double>(B));
    if (level > 0) level = 5 * level;
  } else {
    level = inst->BufferLevel;
  }
  inst->BufferLevel = ToI32(std::min(level + F, cap));
}

void ChooseFrameType(_CodecInstanceStruct* inst, int32_t allowPredicted) {
  if (inst->PassMode <= 1) {
    int32_t candidate =
        inst->KeyOnDemand != 0 && (inst->FrameCount == 0.0 || allowPredicted == 0) ? kFrameI : kFrameP;
    if (inst->RefreshMode != 0) {
      inst->FrameType = kFrameR;
    } else {
      if (inst->FramesSinceKey >= inst->KeyInterval) candidate = kFrameI;
      inst->FrameType = inst->DropRun >= 4 ? kFrameP : candidate;
    }
  }
  CodecSetQuality(inst);
}

// Seconds of frames dropped in a row; a frame rate of 0 makes any run long.
double DroppedSeconds(const _CodecInstanceStruct* inst) {
  if (inst->FrameRate > 0.0f) return inst->DroppedRun / static_cast<double>(inst->FrameRate);
  return inst->DroppedRun > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The buffer check of a coded frame of `size` bytes: drop it when frames of
// its size would exceed the target rate and it overdraws the buffer.
bool OverdrawsBuffer(const _CodecInstanceStruct* inst, int64_t size) {
  if (inst->LastFrameType == kFrameS || !(inst->FrameRate > 0.0f)) return false;
  const double fps = inst->FrameRate;
  const int64_t L = inst->BufferLevel;
  const int64_t kbit = inst->BitRate;
  const int64_t T = static_cast<int64_t>(inst->LastSizeI) + inst->LastSizeP + L - size;
  const int64_t X = static_cast<int64_t>(std::floor(static_cast<double>(size) - 512.0 * kbit / fps + 0.5));
  const int64_t R = static_cast<int64_t>(std::floor(static_cast<double>(size) * 8.0 / 1024.0 * fps + 0.5));
  if (R <= kbit) return false;
  return (T < 0 && size - L > 512 * kbit) || L < X;
}

}  // namespace

CodecFrameCoders CodecSetFrameCoders(CodecFrameCoders coders) {
  const CodecFrameCoders previous = g_coders;
  g_coders = coders;
  return previous;
}

void CodecPresetBuffer(_CodecInstanceStruct* inst) { RateBufferStep(inst); }

int32_t CodecCompressPrepare(_CodecInstanceStruct* inst, int32_t allowPredicted) {
  RateBufferStep(inst);
  ChooseFrameType(inst, allowPredicted);
  return 0;
}

int32_t CodecCompress(_CodecInstanceStruct* inst, int32_t allowPredicted) {
  RateBufferStep(inst);
  inst->HeaderFlag = 1;
  ChooseFrameType(inst, allowPredicted);
  inst->LastResult = CodecMainLoop(inst, inst->OutputBuffer);
  Coalesce(inst);
  return inst->LastResult != 0 ? 1 : 0;
}

int32_t CodecMainCompressFrame(_CodecInstanceStruct* inst, std::span<uint8_t> sections) {
  switch (inst->FrameType) {
    case kFrameI:
      CodecResetAC(inst);
      return g_coders.IFrame(inst, 0, sections, inst->InputY, inst->InputU, inst->InputV, inst->BlockMap,
                             inst->Width, inst->Height, inst->FrameBudget / 8);
    case kFrameR:
      if (inst->RefreshMode != 0) MarkRefreshMacroblocks(inst);
      [[fallthrough]];
    case kFrameP:
      return g_coders.PFrame(inst, sections, inst->RefY, inst->RefU, inst->RefV, inst->FrameBudget / 8);
    default:
      return 0;
  }
}

int32_t CodecMainLoop(_CodecInstanceStruct* inst, uint8_t* output) {
  // The refresh switch is the caller's; while a frame is coded RefreshMode
  // is what the decoder sets for its type (1 for R frames only), so the
  // coder and the local reconstruction of an I frame that stands in for an
  // R frame, or of an R frame a second pass asked for, work as the decoder
  // will.
  const int32_t refreshSwitch = inst->RefreshMode;
  const std::span<uint8_t> sections(output + kDroppedFrameBytes, kOutputBufferSize - kDroppedFrameBytes);
  int32_t attempts = 0;
  int64_t size = 0;

  for (;;) {
    // 1. Pre-coding check: the buffer is overdrawn.
    if (inst->PassMode <= 1 && inst->FrameType != kFrameS && inst->FrameCount != 0.0 && inst->DropEnable2 != 0 &&
        inst->BufferLevel < 0 && DroppedSeconds(inst) < 1.0) {
      inst->FrameType = kFrameS;
      std::fprintf(stderr, "LN2794 Dropped!!!\n");
    }

    // 2. Prefix and header.
    Coalesce(inst);
    if (CodecSaveHeader(std::span<uint8_t>(output + kFramePrefixSize, kFrameHeaderSize), inst->FrameType,
                        inst->Width, inst->Height, inst->HeaderFlag) != kFrameHeaderSize) {
      inst->RefreshMode = refreshSwitch;
      return 0;
    }
    if (inst->FrameType == kFrameS) {
      size = kDroppedFrameBytes;
      break;
    }

    // 3. Code. A coder that keeps failing ends in a dropped frame.
    if (attempts == kMaxCodingAttempts) {
      std::fprintf(stderr, "LN2874 Dropped!!! %d bytes, WasOverflowType=%d\n", ToI32(size), inst->WasOverflowType);
      inst->FrameType = kFrameS;
      continue;
    }
    ++attempts;
    inst->RefreshMode = inst->FrameType == kFrameR ? 1 : 0;
    const int32_t v = CodecMainCompressFrame(inst, sections);
    if (v < 0) {
      inst->FrameType = kFrameI;
      if (inst->PassMode <= 1) CodecSetQuality(inst);
      continue;
    }
    size = static_cast<int64_t>(kDroppedFrameBytes) + v;
    if (inst->PassMode > 1) break;

    // 4a. Size limit: coarser, then an I frame, then a dropped frame.
    if (size > kMaxCodecFrameBytes) {
      const int32_t lim = std::max(inst->MaxQuantI, inst->MaxQuantP);
      if (inst->Quantizer < lim) {
        inst->Quantizer = lim;
      } else if (inst->Quantizer == lim && inst->FrameType == kFrameP) {
        inst->FrameType = kFrameI;
      } else {
        std::fprintf(stderr, "LN2874 Dropped!!! %d bytes, WasOverflowType=%d\n", ToI32(size), inst->WasOverflowType);
        inst->Quantizer = lim;
        inst->LastQuantI = lim;
        inst->LastQuantP = lim;
        inst->FrameType = kFrameS;
        inst->WasOverflowType = 3;
      }
      continue;
    }

    // 4b. Buffer check (not for the first frame).
    if (inst->FrameCount != 0.0 && inst->DropEnable2 != 0 && OverdrawsBuffer(inst, size)) {
      if (inst->FrameType == kFrameP) {
        inst->LastQuantP = inst->Quantizer;
        inst->LastSizeP = inst->LastFrameSize;
      } else {
        inst->LastQuantI = inst->Quantizer;
        inst->LastSizeI = inst->LastFrameSize;
      }
      std::fprintf(stderr, "LN2908 Dropped!!!\n");
      inst->FrameType = kFrameS;
      inst->Quantizer = inst->MaxQuantP;
      continue;
    }
    break;
  }

  // 5. Accept: the pictures the decoder will rebuild.
  if (inst->FrameType != kFrameS) CodecMainDecompressFrame(inst);
  inst->RefreshMode = refreshSwitch;
  if (inst->FrameType != kFrameR) RestoreRefreshPosition(inst);

  // 6. Finish.
  Coalesce(inst);
  if (inst->NextSlice == nullptr && inst->PrevSlice == nullptr && inst->FrameType != kFrameS) {
    CodecMainPostfilter(inst);
  }
  inst->LastFrameSize = static_cast<int32_t>(size);
  StoreSize(output, static_cast<uint32_t>(size - kFramePrefixSize));
  CodecMainUpdateVbr(inst);
  return static_cast<int32_t>(size);
}

int32_t CodecCompressDropFrame(_CodecInstanceStruct* inst) {
  RateBufferStep(inst);
  inst->HeaderFlag = 1;
  inst->FrameType = kFrameS;
  CodecSaveHeader(std::span<uint8_t>(inst->OutputBuffer + kFramePrefixSize, kFrameHeaderSize), kFrameS, inst->Width,
                  inst->Height, inst->HeaderFlag);
  Coalesce(inst);
  inst->LastFrameSize = kDroppedFrameBytes;
  StoreSize(inst->OutputBuffer, kFrameHeaderSize);
  CodecMainUpdateVbr(inst);
  inst->LastResult = kDroppedFrameBytes;
  Coalesce(inst);
  return 1;
}

int32_t CodecCompressCleanup(_CodecInstanceStruct* inst) {
  Coalesce(inst);
  return inst->LastResult != 0 ? 1 : 0;
}

int32_t CodecWasIFRAME(const _CodecInstanceStruct* inst) { return inst->LastFrameType == kFrameI ? 1 : 0; }

void CodecPrefilter(_CodecInstanceStruct*) {}
