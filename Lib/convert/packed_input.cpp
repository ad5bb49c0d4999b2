// Packed 4:2:2 (UYVY, YUY2) in to the codec's planes: 4:2:0, 4:2:2,
// quasi-interlaced 4:2:0 and stacked fields; the single-line kernels of the
// scaling conversions; and the YUY2 to UYVY byte swap.
//
// Input converters write only inside their planes: the picture is cut to
// planeW x planeH, and each line converts its own `width` pixels, never the
// plane width, so a source narrower than the planes is never overread; the
// margin fill covers what is left.
#include "Lib/common/kernel_slots.h"
#include "Lib/convert/pixel_arith.h"

namespace {

using namespace zorl::convert;

struct PackedOrder {
  int y0, u, y1, v;
};
constexpr PackedOrder kYUY2 = {0, 1, 2, 3};
constexpr PackedOrder kUYVY = {1, 0, 3, 2};

// One packed line of `pairs` pixel pairs into luma and, when u is not null,
// chroma.
void UnpackLine(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pairs, PackedOrder o) {
  for (int32_t k = 0; k < pairs; ++k, src += 4) {
    y[2 * k] = src[o.y0];
    y[2 * k + 1] = src[o.y1];
    if (u != nullptr) {
      u[k] = src[o.u];
      v[k] = src[o.v];
    }
  }
}

const uint8_t* Row(const uint8_t* base, int32_t line, int32_t pitch) {
  return base + static_cast<ptrdiff_t>(line) * pitch;
}
uint8_t* Row(uint8_t* base, int32_t line, int32_t pitch) { return base + static_cast<ptrdiff_t>(line) * pitch; }

// 4:2:0 from packed lines, every line writing the chroma row of its pair,
// so the lower line's chroma remains.
void PackedTo420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH, int32_t width,
                 int32_t height, int32_t srcPitch, PackedOrder o) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t chromaRows = planeH / 2;
  for (int32_t l = 0; l < a.height; ++l) {
    const bool takesChroma = (l >> 1) < chromaRows;
    UnpackLine(Row(src, l, srcPitch), Row(Y, l, planeW), takesChroma ? Row(U, l >> 1, cPitch) : nullptr,
               takesChroma ? Row(V, l >> 1, cPitch) : nullptr, a.width / 2, o);
  }
}

void PackedTo422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t height,
                 int32_t width, int32_t srcPitch, PackedOrder o) {
  const int32_t cPitch = planeW / 2;
  for (int32_t l = 0; l < height; ++l) {
    UnpackLine(Row(src, l, srcPitch), Row(Y, l, planeW), Row(U, l, cPitch), Row(V, l, cPitch), width / 2, o);
  }
}

}  // namespace

// The chroma of each 4:2:0 row is its upper line's. Lines go through the
// line slot, `width` pixels each.
void C_UYVYToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                    int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  for (int32_t k = 0; k < a.height / 2; ++k) {
    UYVYToYUV420_line(Row(src, 2 * k, srcPitch), Row(Y, 2 * k, planeW), Row(U, k, cPitch), Row(V, k, cPitch),
                      a.width);
    UYVYToYUV420_line(Row(src, 2 * k + 1, srcPitch), Row(Y, 2 * k + 1, planeW), nullptr, nullptr, a.width);
  }
}

// The chroma of each 4:2:0 row is its lower line's.
void C_YUY2ToYUV420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                    int32_t width, int32_t height, int32_t srcPitch) {
  PackedTo420(src, Y, U, V, planeW, planeH, width, height, srcPitch, kYUY2);
}

// No margin fill: the planes are expected to have the picture's size.
void C_UYVYToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                    int32_t width, int32_t height, int32_t srcPitch) {
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PackedTo422(src, Y, U, V, planeW, a.height, a.width, srcPitch, kUYVY);
}

void C_YUY2ToYUV422(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                    int32_t width, int32_t height, int32_t srcPitch) {
  if (height > planeH) height = planeH;
  if (ShortfallTest(planeW, planeH, width, height)) FillPlanes422(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  PackedTo422(src, Y, U, V, planeW, a.height, a.width, srcPitch, kYUY2);
}

// Quasi-interlaced 4:2:0: per group of four pixels the upper line stores the
// mean of its two pairs' chroma in sample 2j, the lower line in 2j + 1. A
// last group of one pair stores that pair's chroma.
void C_UYVYToYUV420_Quasi(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                          int32_t width, int32_t height, int32_t srcPitch) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t pairs = a.width / 2;
  for (int32_t k = 0; k < a.height / 2; ++k) {
    uint8_t* cu = Row(U, k, cPitch);
    uint8_t* cv = Row(V, k, cPitch);
    for (int32_t half = 0; half < 2; ++half) {
      const uint8_t* s = Row(src, 2 * k + half, srcPitch);
      uint8_t* y = Row(Y, 2 * k + half, planeW);
      for (int32_t p = 0; p < pairs; p += 2) {
        const uint8_t* q = s + 4 * p;
        y[2 * p] = q[1];
        y[2 * p + 1] = q[3];
        int32_t uu = q[0];
        int32_t vv = q[2];
        if (p + 1 < pairs) {
          y[2 * p + 2] = q[5];
          y[2 * p + 3] = q[7];
          uu = Mean2(uu, q[4]);
          vv = Mean2(vv, q[6]);
        }
        // A lone last pair of the upper line fills the last sample of the
        // row; the lower line then has no sample of its own in the row.
        if (p + half < pairs) {
          cu[p + half] = static_cast<uint8_t>(uu);
          cv[p + half] = static_cast<uint8_t>(vv);
        }
      }
    }
  }
}

namespace {

// Stacked fields: source line 2i to luma row i, 2i + 1 to row planeH/2 + i;
// each field's chroma in its own half of the chroma planes (the lower half
// from row planeH/4), the later line of each field pair remaining. half
// samples every other pixel and converts the lower field only when the
// planes have the picture's height.
void UYVYToStackedFields(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                         int32_t width, int32_t height, int32_t srcPitch, bool half) {
  if (InequalityTest(planeW, planeH, width, height)) FillPlanes420(Y, U, V, planeW, planeH);
  const bool lowerField = !half || planeH == height;
  const InputArea a = BoundInput(planeW, planeH, width, height);
  const int32_t cPitch = planeW / 2;
  const int32_t chromaRows = planeH / 2;
  for (int32_t i = 0; i < a.height / 2; ++i) {
    for (int32_t field = 0; field < (lowerField ? 2 : 1); ++field) {
      const uint8_t* s = Row(src, 2 * i + field, srcPitch);
      uint8_t* y = Row(Y, field * (planeH / 2) + i, planeW);
      const int32_t cRow = field * (planeH / 4) + i / 2;
      uint8_t* u = cRow < chromaRows ? Row(U, cRow, cPitch) : nullptr;
      uint8_t* v = cRow < chromaRows ? Row(V, cRow, cPitch) : nullptr;
      if (!half) {
        UnpackLine(s, y, u, v, a.width / 2, kUYVY);
        continue;
      }
      for (int32_t g = 0; g < a.width / 4; ++g) {
        const uint8_t* q = s + 8 * g;
        y[2 * g] = q[1];
        y[2 * g + 1] = q[5];
        if (u != nullptr) {
          u[g] = q[0];
          v[g] = q[2];
        }
      }
    }
  }
}

}  // namespace

void C_UYVYToYUV420I(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                     int32_t width, int32_t height, int32_t srcPitch) {
  UYVYToStackedFields(src, Y, U, V, planeW, planeH, width, height, srcPitch, false);
}

void C_UYVYToYUV420IH(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH,
                      int32_t width, int32_t height, int32_t srcPitch) {
  UYVYToStackedFields(src, Y, U, V, planeW, planeH, width, height, srcPitch, true);
}

// One line of `count` pixels (whole pairs).
void C_UYVYToYUV420_line(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t count) {
  UnpackLine(src, Y, U, U != nullptr ? V : nullptr, count / 2, kUYVY);
}

// Two lines: luma of both, chroma the rounded mean of the two lines'.
void C_UYVYToYUV420_line420(const uint8_t* src, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t srcPitch,
                            int32_t count) {
  const uint8_t* lower = src + srcPitch;
  for (int32_t k = 0; k < count / 2; ++k) {
    const uint8_t* a = src + 4 * k;
    const uint8_t* b = lower + 4 * k;
    Y[2 * k] = a[1];
    Y[2 * k + 1] = a[3];
    Y[count + 2 * k] = b[1];
    Y[count + 2 * k + 1] = b[3];
    U[k] = static_cast<uint8_t>(Mean2(a[0], b[0]));
    V[k] = static_cast<uint8_t>(Mean2(a[2], b[2]));
  }
}

// Swaps the bytes of every whole 16-bit unit of byteCount bytes; an odd last
// byte has no partner and is not written.
void C_YUY2ToUYVY(const uint8_t* src, uint8_t* dst, int32_t byteCount) {
  for (int32_t i = 0; i + 1 < byteCount; i += 2) {
    dst[i] = src[i + 1];
    dst[i + 1] = src[i];
  }
}
