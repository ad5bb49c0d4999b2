// SSE2 forms of the planar to packed 4:2:2 output converters (YUY2, UYVY
// and the quasi-interlaced YUY2 output), 32 pixels per step.
//
// The receiver calls SSE2_YUV420ToYUY2, SSE2_YUV422ToYUY2 and
// SSE2_YUV420ToYUY2_Quasi directly, so their portable fallbacks apply to its
// slices as much as to calls through the slots.
#include <atomic>

#include "Lib/convert/sse2_fallback.h"
#include "Lib/x86/convert_sse2.h"
#include "Lib/x86/convert_sse2_common.h"

namespace zorl::convert {
namespace sse2 {
namespace {

std::atomic<uint64_t> g_fallbacks[kKernelSlotCount];

enum class Packed { kYUY2, kUYVY };

// 16 pixels of luma with their 8 interleaved chroma pairs (u0 v0 u1 v1 ...)
// into 32 packed bytes.
template <Packed P, StoreKind K>
inline void Pack16(uint8_t* d, __m128i y, __m128i uv) {
  if constexpr (P == Packed::kYUY2) {
    Store<K>(d, _mm_unpacklo_epi8(y, uv));
    Store<K>(d + 16, _mm_unpackhi_epi8(y, uv));
  } else {
    Store<K>(d, _mm_unpacklo_epi8(uv, y));
    Store<K>(d + 16, _mm_unpackhi_epi8(uv, y));
  }
}

// One line of `pixels` (even) pixels: blocks of 32, one of 16, then single
// pairs, so exactly 2 x pixels bytes are written and pixels / 2 chroma
// samples read.
template <Packed P, StoreKind K>
void PackLine(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pixels) {
  int32_t x = 0;
  for (; x + 32 <= pixels; x += 32) {
    const __m128i uu = Load(u + x / 2);
    const __m128i vv = Load(v + x / 2);
    Pack16<P, K>(d + 2 * x, Load(y + x), _mm_unpacklo_epi8(uu, vv));
    Pack16<P, K>(d + 2 * x + 32, Load(y + x + 16), _mm_unpackhi_epi8(uu, vv));
  }
  if (x + 16 <= pixels) {
    Pack16<P, K>(d + 2 * x, Load(y + x), _mm_unpacklo_epi8(Load8(u + x / 2), Load8(v + x / 2)));
    x += 16;
  }
  for (; x + 1 < pixels; x += 2) {
    uint8_t* q = d + 2 * x;
    const uint8_t cu = u[x / 2], cv = v[x / 2];
    if constexpr (P == Packed::kYUY2) {
      q[0] = y[x], q[1] = cu, q[2] = y[x + 1], q[3] = cv;
    } else {
      q[0] = cu, q[1] = y[x], q[2] = cv, q[3] = y[x + 1];
    }
  }
}

// `lines` lines of `pixels` pixels; chromaShift 1 reads chroma row l / 2
// (4:2:0), 0 chroma row l (4:2:2).
template <Packed P, StoreKind K>
void PackPicture(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch, int32_t lines,
                 int32_t pixels, int32_t dstPitch, int chromaShift) {
  const int32_t cPitch = srcPitch >> 1;
  for (int32_t l = 0; l < lines; ++l) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> chromaShift) * cPitch;
    PackLine<P, K>(Row(Y, l, srcPitch), U + c, V + c, Row(dst, l, dstPitch), pixels);
  }
  EndStream(K);
}

template <Packed P>
void PackPictureAs(StoreKind k, const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                   int32_t lines, int32_t pixels, int32_t dstPitch, int chromaShift) {
  if (lines <= 0 || pixels <= 0) return;
  switch (k) {
    case StoreKind::kStream:
      return PackPicture<P, StoreKind::kStream>(Y, U, V, dst, srcPitch, lines, pixels, dstPitch, chromaShift);
    case StoreKind::kAligned:
      return PackPicture<P, StoreKind::kAligned>(Y, U, V, dst, srcPitch, lines, pixels, dstPitch, chromaShift);
    case StoreKind::kUnaligned:
      return PackPicture<P, StoreKind::kUnaligned>(Y, U, V, dst, srcPitch, lines, pixels, dstPitch, chromaShift);
  }
}

// Quasi-interlaced chroma of 8 pixel pairs starting at pair p0 of chroma
// row c: the low 8 bytes are the upper line's sample per pair, the high 8
// the lower line's. A line's even pair takes the rounded mean of its
// previous and its own sample, its odd pair its own sample; the first pair
// of the row has no previous sample and takes its own.
inline __m128i QuasiChroma(const uint8_t* c, int32_t p0) {
  const __m128i own = Load8(c + p0);
  // prev[i] = C[p0 + i - 2]; for the row's first block C[0], C[1] stand in
  // for the missing C[-2], C[-1], so the mean is the sample itself.
  const __m128i prev = p0 >= 2 ? Load8(c + p0 - 2)
                               : _mm_or_si128(_mm_slli_si128(own, 2), _mm_and_si128(own, _mm_cvtsi32_si128(0xFFFF)));
  // Words (mean_i, own_i); upper pairs take words 0, 2, 4, 6, lower 1, 3, 5, 7.
  __m128i t = _mm_unpacklo_epi8(_mm_avg_epu8(prev, own), own);
  t = _mm_shufflelo_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
  t = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 1, 2, 0));
}

template <StoreKind K>
void QuasiPicture(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                  int32_t linePairs, int32_t pairs, int32_t dstPitch) {
  const int32_t cPitch = srcPitch >> 1;
  const int32_t blocks = pairs / 8;
  for (int32_t k = 0; k < linePairs; ++k) {
    const uint8_t* cu = Row(U, k, cPitch);
    const uint8_t* cv = Row(V, k, cPitch);
    const uint8_t* y0 = Row(Y, 2 * k, srcPitch);
    const uint8_t* y1 = Row(Y, 2 * k + 1, srcPitch);
    uint8_t* d0 = Row(dst, 2 * k, dstPitch);
    uint8_t* d1 = Row(dst, 2 * k + 1, dstPitch);
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t p0 = 8 * b;
      const __m128i qu = QuasiChroma(cu, p0);
      const __m128i qv = QuasiChroma(cv, p0);
      Pack16<Packed::kYUY2, K>(d0 + 4 * p0, Load(y0 + 2 * p0), _mm_unpacklo_epi8(qu, qv));
      Pack16<Packed::kYUY2, K>(d1 + 4 * p0, Load(y1 + 2 * p0), _mm_unpackhi_epi8(qu, qv));
    }
    // The pairs after the last whole block, as the portable kernel makes
    // them (a row whose last group has one pair lends the lower line the
    // nearest sample inside the row).
    auto at = [pairs](const uint8_t* c, int32_t i) { return static_cast<int32_t>(c[i < pairs ? i : pairs - 1]); };
    for (int32_t half = 0; half < 2; ++half) {
      const uint8_t* y = half ? y1 : y0;
      uint8_t* d = half ? d1 : d0;
      for (int32_t p = 8 * blocks; p < pairs; ++p) {
        const int32_t own = (p & ~1) + half;
        int32_t uu = at(cu, own), vv = at(cv, own);
        if ((p & 1) == 0 && p >= 2) {
          uu = (at(cu, own - 2) + uu + 1) >> 1;
          vv = (at(cv, own - 2) + vv + 1) >> 1;
        }
        uint8_t* q = d + 4 * p;
        q[0] = y[2 * p], q[1] = static_cast<uint8_t>(uu), q[2] = y[2 * p + 1], q[3] = static_cast<uint8_t>(vv);
      }
    }
  }
  EndStream(K);
}

}  // namespace

void NoteFallback(int slot) { g_fallbacks[slot].fetch_add(1, std::memory_order_relaxed); }

}  // namespace sse2

uint64_t Sse2FallbackCount(int slot) {
  return slot >= 0 && slot < kKernelSlotCount ? sse2::g_fallbacks[slot].load(std::memory_order_relaxed) : 0;
}

}  // namespace zorl::convert

using namespace zorl::convert::sse2;

// Walks min(srcRows, rows) lines of min(srcPitch, width) pixels: the form
// takes its bounds from the source planes (srcRows, srcPitch), which every
// caller passes equal to rows and width, but never goes beyond what the
// caller asked for, so a destination of fewer rows than the planes (1,080
// lines out of 1,088) or narrower than the planes is never overrun. Both
// lines of a pair stream straight into their destination rows; no line is
// staged in a buffer, so coded widths beyond 4,096 (up to 4,928) convert
// like any other.
void SSE2_YUV420ToYUY2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                       int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  if (zorl::convert::YUV420ToYUY2NeedsPortable(dst, width)) {
    NoteFallback(zorl::kSlot_YUV420ToYUY2);
    return C_YUV420ToYUY2(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  PackPictureAs<Packed::kYUY2>(KindFor(dst, dstPitch, true), Y, U, V, dst, srcPitch, Min(srcRows, rows),
                               Min(srcPitch, width) & ~1, dstPitch, 1);
}

// min(rows, srcRows) lines of exactly `width` pixels: a width that is not a
// multiple of 32 ends in a 16-pixel block and single pairs rather than being
// cut to whole blocks, so the output equals the portable kernel's.
void SSE2_YUV422ToYUY2(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                       int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  if (zorl::convert::YUV422ToYUY2NeedsPortable(dst)) {
    NoteFallback(zorl::kSlot_YUV422ToYUY2);
    return C_YUV422ToYUY2(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  PackPictureAs<Packed::kYUY2>(KindFor(dst, dstPitch, false), Y, U, V, dst, srcPitch, Min(srcRows, rows), width & ~1,
                               dstPitch, 0);
}

// Same results as the portable kernel; streams when every destination row
// starts on 16 bytes.
void SSE2_YUV422ToUYVY(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                       int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  if (zorl::convert::YUV422ToUYVYNeedsPortable(width)) {
    NoteFallback(zorl::kSlot_YUV422ToUYVY);
    return C_YUV422ToUYVY(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  PackPictureAs<Packed::kUYVY>(KindFor(dst, dstPitch, true), Y, U, V, dst, srcPitch, Min(srcRows, rows), width,
                               dstPitch, 0);
}

// Same results as the portable kernel: blocks of 16 pixels whose first
// means take the last two chroma samples of the block before.
void SSE2_YUV420ToYUY2_Quasi(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                             int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  if (zorl::convert::YUV420ToYUY2_QuasiNeedsPortable(dst)) {
    NoteFallback(zorl::kSlot_YUV420ToYUY2_Quasi);
    return C_YUV420ToYUY2_Quasi(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  const int32_t pairs = width / 2;
  const int32_t lines = Min(rows, srcRows);
  const int32_t linePairs = lines / 2;
  if (pairs <= 0 || lines <= 0) return;
  if (linePairs > 0) {
    if (KindFor(dst, dstPitch, true) == StoreKind::kStream) {
      QuasiPicture<StoreKind::kStream>(Y, U, V, dst, srcPitch, linePairs, pairs, dstPitch);
    } else {
      QuasiPicture<StoreKind::kUnaligned>(Y, U, V, dst, srcPitch, linePairs, pairs, dstPitch);
    }
  }
  // An odd last line, the upper line of its pair: one line, left to the
  // portable kernel.
  if (lines & 1) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(linePairs) * (srcPitch >> 1);
    C_YUV420ToYUY2_Quasi(Y + static_cast<ptrdiff_t>(lines - 1) * srcPitch, U + c, V + c,
                         dst + static_cast<ptrdiff_t>(lines - 1) * dstPitch, srcPitch, 1, width, 1, dstPitch);
  }
}

// The unaligned paths of SSE2_YUV422ToYUY2 and SSE2_YUV422ToUYVY alone (no
// slot receives them): the same portable fallbacks and the same bytes,
// written with unaligned stores whatever the destination.
void SSE2_YUV422ToYUY2_ua(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                          int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  using namespace zorl::convert::sse2;
  if (zorl::convert::YUV422ToYUY2NeedsPortable(dst)) {
    NoteFallback(zorl::kSlot_YUV422ToYUY2);
    return C_YUV422ToYUY2(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  PackPictureAs<Packed::kYUY2>(StoreKind::kUnaligned, Y, U, V, dst, srcPitch, Min(srcRows, rows), width & ~1, dstPitch,
                               0);
}

void SSE2_YUV422ToUYVY_ua(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                          int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  using namespace zorl::convert::sse2;
  if (zorl::convert::YUV422ToUYVYNeedsPortable(width)) {
    NoteFallback(zorl::kSlot_YUV422ToUYVY);
    return C_YUV422ToUYVY(Y, U, V, dst, srcPitch, srcRows, width, rows, dstPitch);
  }
  PackPictureAs<Packed::kUYVY>(StoreKind::kUnaligned, Y, U, V, dst, srcPitch, Min(srcRows, rows), width, dstPitch, 0);
}
