// What the lapped noise filters share: the tapered window weights, the
// clamped window geometry, the float rounding rule and work planes taken from
// an instance's memory pool for the length of one call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Lib/common/lookup_tables.h"
#include "Lib/common/memory_pool.h"

// 1, 2, 3, 3, 3, 3, 2, 1 taper times itself: windows on a 6-sample grid
// overlap by two samples, and two neighbouring tapers add up to 3.
inline constexpr int16_t CrossBorder8x8[64] = {
    1, 2, 3, 3, 3, 3, 2, 1,  //
    2, 4, 6, 6, 6, 6, 4, 2,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    2, 4, 6, 6, 6, 6, 4, 2,  //
    1, 2, 3, 3, 3, 3, 2, 1,
};

// 1, 2, 3, 4, 4, 3, 2, 1 taper times itself: windows on a 4-sample grid
// (half overlap), where two neighbouring tapers add up to 5.
inline constexpr int32_t Cross8x8[64] = {
    1, 2,  3,  4,  4,  3,  2,  1,  //
    2, 4,  6,  8,  8,  6,  4,  2,  //
    3, 6,  9,  12, 12, 9,  6,  3,  //
    4, 8,  12, 16, 16, 12, 8,  4,  //
    4, 8,  12, 16, 16, 12, 8,  4,  //
    3, 6,  9,  12, 12, 9,  6,  3,  //
    2, 4,  6,  8,  8,  6,  4,  2,  //
    1, 2,  3,  4,  4,  3,  2,  1,
};

namespace zorl::filters {

// A window coordinate outside the plane reads (and writes) the nearest edge.
inline int32_t ClampCoord(int32_t v, int32_t n) { return std::clamp(v, 0, n - 1); }

// Float results become integers by rounding half away from zero in double
// precision; values beyond the 16-bit range saturate instead of being an
// undefined conversion.
inline int16_t RoundHalfAwayToInt16(double x) {
  const double r = x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
  if (!(r > -32768.0)) return INT16_MIN;  // NaN lands here too
  if (r > 32767.0) return INT16_MAX;
  return static_cast<int16_t>(r);
}

// CLIP_BYTE[512 + v] for any v: the table covers -512..639, and a filter
// whose overshoot leaves that span gets the clamp the table would give.
inline uint8_t ClipByte(int32_t v) { return CLIP_BYTE[512 + std::clamp(v, -512, 639)]; }

// A zeroed work plane of `count` elements of T taken from a memory pool and
// returned to it when the call ends. ok() is false when the pool cannot
// supply it (or the size is beyond what the pool can describe).
template <typename T>
class PoolPlane {
 public:
  PoolPlane(CodecMemoryPool* pool, int64_t count) : pool_(pool) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (pool == nullptr || count <= 0 || bytes > INT32_MAX - 256) return;
    data_ = static_cast<T*>(CodecAlloc(pool, static_cast<int32_t>(bytes)));
    if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, static_cast<std::size_t>(bytes));
  }
  ~PoolPlane() {
    if (data_ != nullptr) CodecFree(pool_, data_);
  }
  PoolPlane(const PoolPlane&) = delete;
  PoolPlane& operator=(const PoolPlane&) = delete;

  bool ok() const { return data_ != nullptr; }
  T* data() { return data_; }
  T& operator[](int64_t i) { return data_[i]; }

 private:
  CodecMemoryPool* pool_;
  T* data_ = nullptr;
};

}  // namespace zorl::filters
