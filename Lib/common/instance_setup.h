// Helpers of instance set-up that the common and the encoder's
// initialisation share: the pool allocation pass, fills, releases, and the
// memory sums. Internal to the codec library.
#pragma once

#include <cstdint>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"

namespace zorl::instance {

// Allocation pass of one initialisation: takes absent buffers from the
// instance's pool and remembers whether any request failed.
struct Allocator {
  _CodecInstanceStruct* inst;
  bool ok = true;

  template <typename T>
  void IfAbsent(T*& field, int64_t bytes) {
    if (field != nullptr) return;
    field = bytes > INT32_MAX ? nullptr : static_cast<T*>(CodecAlloc(inst->Pool, static_cast<int32_t>(bytes)));
    if (field == nullptr) ok = false;
  }
};

template <typename T>
inline void Fill(T* p, uint8_t value, int64_t bytes) {
  if (p != nullptr) std::memset(static_cast<void*>(p), value, static_cast<size_t>(bytes));
}

// Fill with zero, skipped for a block the pool had not handed out before
// `mark` (CodecPoolMark): it is zero already, and its pages stay untouched
// until the codec first writes it.
template <typename T>
inline void ClearUnlessUntouched(T* p, int64_t bytes, const uint8_t* mark) {
  if (!CodecUntouchedSince(mark, p)) Fill(p, 0, bytes);
}

template <typename T>
inline void Release(CodecMemoryPool* pool, T*& p) {
  CodecFree(pool, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

// Block size the pool takes for a request of n bytes.
constexpr int64_t PoolBlock(int64_t n) { return (n + 128) & ~int64_t{127}; }

// A 64-bit memory sum as the 32-bit figure callers get: 0 when it does not
// fit (or is 0).
int32_t Budget(int64_t total);
// Coded sizes of a request; false when either has no table entry.
bool CodedSize(int32_t w, int32_t h, int64_t* W, int64_t* H);
// The memory every instance takes, whatever it is initialised for.
int64_t CommonMemory(int32_t w, int32_t h, int32_t chroma);
// What creation and the common initialisation really take from a pool for
// a coded size W x H: every block at its pool size, the pool's own header
// and the largest gap its heap alignment can leave. The memory figures are
// raised to at least this (plus what the encoder adds), because for short
// wide pictures the 128-line luma margins outgrow the terms of the sums.
int64_t CommonFootprint(int64_t W, int64_t H, int32_t chroma);

}  // namespace zorl::instance
