/*
 * Sizes, allocates and frees the instance's border buffers. One table ties each index to a picture
 * dimension, and both allocation and the memory estimate derive their byte counts from it, so a
 * change there reaches both.
 */
#include "Lib/common/border_buffers.h"

#include <cstdint>

#include "Lib/common/codec_instance.h"

namespace {

// Which dimension each border buffer follows.
enum class Len : uint8_t { H, H2, W, W2 };
constexpr Len kBorderLen[kBorderBufferCount] = {
    Len::H,  Len::H2, Len::H2, Len::H,  Len::H2, Len::H2,  // 0-5
    Len::W,  Len::W2, Len::W2, Len::W,  Len::W2, Len::W2,  // 6-11
    Len::H,  Len::H,  Len::W,  Len::W,                     // 12-15
    Len::H,  Len::H2, Len::H2, Len::H,  Len::H2, Len::H2,  // 16-21: side strips
    Len::W,  Len::W2, Len::W2, Len::W,  Len::W2, Len::W2,  // 22-27: top and bottom strips
    Len::H,  Len::H,  Len::W,  Len::W,                     // 28-31
};

int64_t BorderBufferBytes(int32_t index, int32_t W, int32_t H) {
  // Widening before the multiplication lets InitApproximation detect sizes beyond 32 bits.
  return 48 * static_cast<int64_t>(BorderBufferLength(index, W, H)) + 2304;
}

}  // namespace

int32_t BorderBufferLength(int32_t index, int32_t W, int32_t H) {
  if (index < 0 || index >= kBorderBufferCount) return 0;
  switch (kBorderLen[index]) {
    case Len::H: return H;
    case Len::H2: return H / 2;
    case Len::W: return W;
    case Len::W2: return W / 2;
  }
  return 0;
}

int32_t InitApproximation(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return 0;
  int32_t complete = 1;
  for (int i = 0; i < kBorderBufferCount; ++i) {
    // Existing buffers are kept without a size check, so new dimensions need CloseApproximation
    // first.
    if (inst->BorderBuffers[i] != nullptr) continue;
    int64_t bytes = BorderBufferBytes(i, inst->Width, inst->Height);
    if (bytes > INT32_MAX) {
      // A failure is recorded but the loop goes on, so the remaining buffers are still tried.
      complete = 0;
      continue;
    }
    inst->BorderBuffers[i] = static_cast<uint8_t*>(CodecAlloc(inst->Pool, static_cast<int32_t>(bytes)));
    if (inst->BorderBuffers[i] == nullptr) complete = 0;
  }
  return complete;
}

int32_t CloseApproximation(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return 0;
  for (int i = 0; i < kBorderBufferCount; ++i) {
    CodecFree(inst->Pool, inst->BorderBuffers[i]);
    // Clearing the entry makes a later InitApproximation allocate it again.
    inst->BorderBuffers[i] = nullptr;
  }
  return 0;
}

int64_t GetMemSizeInitAppr(int32_t width, int32_t height) {
  int64_t total = 0;
  for (int i = 0; i < kBorderBufferCount; ++i) {
    int64_t bytes = BorderBufferBytes(i, width, height);
    // Rounds up to a multiple of 128 strictly above the size: a length of 480 needs 25344 bytes,
    // already a multiple, and counts as 25472.
    total += (bytes + 128) & ~int64_t{127};
  }
  return total;
}
