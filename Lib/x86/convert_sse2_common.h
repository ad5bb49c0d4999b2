// Helpers shared by the SSE2 colour converters: loads and stores that pick
// the aligned or streaming instruction the destination allows, and the
// record of portable fallbacks.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace zorl::convert::sse2 {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
inline bool Aligned16(ptrdiff_t n) { return (n & 15) == 0; }

// How a destination row is written: streamed past the caches (every row
// start aligned), aligned stores, or unaligned ones.
enum class StoreKind { kStream, kAligned, kUnaligned };

template <StoreKind K>
inline void Store(uint8_t* p, __m128i v) {
  if constexpr (K == StoreKind::kStream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (K == StoreKind::kAligned) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// The kind a destination whose rows start at base + k x pitch allows.
inline StoreKind KindFor(const uint8_t* base, ptrdiff_t pitch, bool stream) {
  if (!Aligned16(base) || !Aligned16(pitch)) return StoreKind::kUnaligned;
  return stream ? StoreKind::kStream : StoreKind::kAligned;
}

// Streaming stores are weakly ordered: fence them before the picture is
// handed on, so whoever reads it next sees every byte.
inline void EndStream(StoreKind k) {
  if (k == StoreKind::kStream) _mm_sfence();
}

// Counts a call handed to the portable twin (by kernel slot index).
void NoteFallback(int slot);

inline const uint8_t* Row(const uint8_t* base, int32_t line, int32_t pitch) {
  return base + static_cast<ptrdiff_t>(line) * pitch;
}
inline uint8_t* Row(uint8_t* base, int32_t line, int32_t pitch) { return base + static_cast<ptrdiff_t>(line) * pitch; }

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace zorl::convert::sse2
