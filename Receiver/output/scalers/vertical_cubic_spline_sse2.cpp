// SSE2 row worker of the vertical scalers and its clip forms: 16 bytes per
// step with unaligned loads and stores; the last partial group goes through
// 16-byte copies on the stack, so nothing past the width is read or written.
#include <cstring>

#include "Receiver/output/scalers/cubic_step_sse2.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"

namespace {

using namespace zorl::output::sse2;

// Counts the reference rows that limit the result; in the two clipping modes the old destination
// bytes limit it as well.
enum class Clip { kNone, kOne, kTwo };

// The mode is a template argument, so the clip steps are settled at compile time and the plain
// form never reads dst or the references.
template <Clip kClip>
void RowWorker(uint8_t* dst, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
               int32_t width, int32_t w1, int32_t w2, int32_t w3, const uint8_t* refA, const uint8_t* refB) {
  if (width <= 0) return;
  const Weights w = MakeWeights(w1, w2, w3);
  auto group = [&](uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                   const uint8_t* qa, const uint8_t* qb) {
    __m128i v = CubicStep16(Load(a), Load(b), Load(c), Load(d), w);
    if constexpr (kClip != Clip::kNone) {
      // The old destination must be loaded before the store at the end of the group, which writes
      // to the same address.
      const __m128i o = Load(out);
      __m128i lo = _mm_min_epu8(o, Load(qa)), hi = _mm_max_epu8(o, Load(qa));
      if constexpr (kClip == Clip::kTwo) {
        lo = _mm_min_epu8(lo, Load(qb));
        hi = _mm_max_epu8(hi, Load(qb));
      }
      // Raising to lo and then lowering to hi clamps 16 bytes at once; lo never exceeds hi because
      // both come from the same bytes.
      v = _mm_min_epu8(_mm_max_epu8(v, lo), hi);
    }
    Store(out, v);
  };
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    // An absent reference stays null, as adding an offset to a null pointer is not valid.
    group(dst + x, r0 + x, r1 + x, r2 + x, r3 + x, refA ? refA + x : nullptr, refB ? refB + x : nullptr);
  }
  // Between 0 and 15 bytes remain: a width of 37 takes two full groups and leaves 5.
  const int32_t n = width - x;
  if (n == 0) return;
  // Slots 0 to 3 hold the source rows, 4 the destination before and after the group, 5 and 6 the
  // references. Zero filling gives the unused columns defined values, and they are not copied
  // back.
  alignas(16) uint8_t t[7][16] = {};
  const size_t len = static_cast<size_t>(n);
  std::memcpy(t[0], r0 + x, len);
  std::memcpy(t[1], r1 + x, len);
  std::memcpy(t[2], r2 + x, len);
  std::memcpy(t[3], r3 + x, len);
  if constexpr (kClip != Clip::kNone) {
    std::memcpy(t[4], dst + x, len);
    std::memcpy(t[5], refA + x, len);
    if constexpr (kClip == Clip::kTwo) std::memcpy(t[6], refB + x, len);
  }
  // In the plain form slots 5 and 6 are passed but not read.
  group(t[4], t[0], t[1], t[2], t[3], t[5], t[6]);
  std::memcpy(dst + x, t[4], len);
}

}  // namespace

void SSE2_Vertical_Super_Scale_Line_XX_CubicSpline(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                   const uint8_t* r2, const uint8_t* r3, int32_t width, int32_t w1,
                                                   int32_t w2, int32_t w3) {
  // Null references are fine here because the plain mode does not load them.
  RowWorker<Clip::kNone>(dst, r0, r1, r2, r3, width, w1, w2, w3, nullptr, nullptr);
}

void SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                        const uint8_t* r2, const uint8_t* r3, int32_t width,
                                                        int32_t w1, int32_t w2, int32_t w3, const uint8_t* ref) {
  RowWorker<Clip::kOne>(dst, r0, r1, r2, r3, width, w1, w2, w3, ref, nullptr);
}

void SSE2_Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(uint8_t* dst, const uint8_t* r0, const uint8_t* r1,
                                                         const uint8_t* r2, const uint8_t* r3, int32_t width,
                                                         int32_t w1, int32_t w2, int32_t w3, const uint8_t* refA,
                                                         const uint8_t* refB) {
  RowWorker<Clip::kTwo>(dst, r0, r1, r2, r3, width, w1, w2, w3, refA, refB);
}
