// Planar YUV out to packed 4:2:2 (YUY2, UYVY), the quasi-interlaced YUY2
// output and the planar copy of decoded pictures.
//
// Every kernel converts exactly `width` pixels (whole pixel pairs) of at most
// min(rows, srcRows) lines: it never reads a source row the planes do not
// hold nor writes a byte beyond the last converted pixel of a line.
#include <cstring>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/pixel_arith.h"
#include "Lib/convert/planar_copy.h"

namespace {

using zorl::convert::Min;

// Byte offsets of Y0, U, Y1, V inside a packed pixel pair.
struct PackedOrder {
  int y0, u, y1, v;
};
constexpr PackedOrder kYUY2 = {0, 1, 2, 3};
constexpr PackedOrder kUYVY = {1, 0, 3, 2};

// chromaShift 1: line l reads chroma row l/2 (4:2:0); 0: chroma row l.
void PlanarToPacked(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch, PackedOrder o, int chromaShift) {
  const int32_t lines = Min(rows, srcRows);
  const int32_t pairs = width / 2;
  const int32_t cPitch = srcPitch >> 1;
  for (int32_t l = 0; l < lines; ++l) {
    const uint8_t* y = Y + static_cast<ptrdiff_t>(l) * srcPitch;
    const ptrdiff_t c = static_cast<ptrdiff_t>(l >> chromaShift) * cPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(l) * dstPitch;
    for (int32_t k = 0; k < pairs; ++k, d += 4) {
      d[o.y0] = y[2 * k];
      d[o.u] = U[c + k];
      d[o.y1] = y[2 * k + 1];
      d[o.v] = V[c + k];
    }
  }
}

}  // namespace

void C_YUV420ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToPacked(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, kYUY2, 1);
}

void C_YUV420ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToPacked(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, kUYVY, 1);
}

void C_YUV422ToYUY2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToPacked(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, kYUY2, 0);
}

void C_YUV422ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t srcPitch,
                    int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  PlanarToPacked(y, u, v, dst, srcPitch, srcRows, width, rows, dstPitch, kUYVY, 0);
}

// Quasi-interlaced chroma: in the row C of a line pair, even samples belong to
// the upper line and odd ones to the lower; sample 2j (2j + 1) carries pixels
// 4j to 4j + 3. Each line takes its own samples for the group's second pair
// and the mean of its previous and own sample for the first pair. A row
// whose width leaves the last group with one pair has no lower sample there:
// the lower line then takes the nearest sample inside the row. An odd number
// of lines ends in the upper line of a pair, drawn from its own samples.
void C_YUV420ToYUY2_Quasi(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* dst, int32_t srcPitch,
                          int32_t srcRows, int32_t width, int32_t rows, int32_t dstPitch) {
  const int32_t pairs = width / 2;
  if (pairs <= 0) return;
  const int32_t lines = Min(rows, srcRows);
  const int32_t cPitch = srcPitch >> 1;
  auto at = [pairs](const uint8_t* c, int32_t i) { return static_cast<int32_t>(c[i < pairs ? i : pairs - 1]); };
  for (int32_t k = 0; 2 * k < lines; ++k) {
    const uint8_t* cu = U + static_cast<ptrdiff_t>(k) * cPitch;
    const uint8_t* cv = V + static_cast<ptrdiff_t>(k) * cPitch;
    for (int32_t half = 0; half < 2 && 2 * k + half < lines; ++half) {
      const int32_t line = 2 * k + half;
      const uint8_t* y = Y + static_cast<ptrdiff_t>(line) * srcPitch;
      uint8_t* d = dst + static_cast<ptrdiff_t>(line) * dstPitch;
      for (int32_t p = 0; p < pairs; ++p, d += 4) {
        const int32_t own = (p & ~1) + half;  // this line's sample of the group
        int32_t uu = at(cu, own);
        int32_t vv = at(cv, own);
        if ((p & 1) == 0 && p >= 2) {
          uu = zorl::convert::Mean2(at(cu, own - 2), uu);
          vv = zorl::convert::Mean2(at(cv, own - 2), vv);
        }
        d[0] = y[2 * p];
        d[1] = static_cast<uint8_t>(uu);
        d[2] = y[2 * p + 1];
        d[3] = static_cast<uint8_t>(vv);
      }
    }
  }
}

namespace {

// Copies min(height, dstRows) lines of a planar picture into destination
// planes of pitch dstPitch (chroma dstPitch/2), setting the rest of each
// destination row and the destination rows below to margin black.
// chromaShift 1: 4:2:0 planes (chroma rows of line pairs); 0: 4:2:2.
void CopyPlanes(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                uint8_t* dstV, int32_t width, int32_t height, int32_t padWidth, int32_t dstRows, int32_t dstPitch,
                int chromaShift) {
  if (width < 0 || dstPitch <= 0 || dstRows <= 0) return;
  const int32_t lines = Min(height, dstRows);
  const int32_t lumaBytes = Min(width, dstPitch);
  const int32_t srcCPitch = width / 2;
  const int32_t dstCPitch = dstPitch / 2;
  const int32_t chromaBytes = Min(width / 2, dstCPitch);
  // The chroma margin after the copied samples, kept inside the row.
  const int32_t chromaPad = Min((dstPitch - padWidth) / 2, dstCPitch - chromaBytes);
  for (int32_t l = 0; l < (lines > 0 ? lines : 0); ++l) {
    uint8_t* d = dstY + static_cast<ptrdiff_t>(l) * dstPitch;
    std::memcpy(d, srcY + static_cast<ptrdiff_t>(l) * width, lumaBytes);
    if (lumaBytes < dstPitch) std::memset(d + lumaBytes, zorl::convert::kMarginLuma, dstPitch - lumaBytes);
  }
  const int32_t chromaLines = chromaShift ? (lines + 1) / 2 : lines;
  const int32_t dstChromaRows = chromaShift ? (dstRows + 1) / 2 : dstRows;
  for (int32_t r = 0; r < (chromaLines > 0 ? chromaLines : 0); ++r) {
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* s = (plane ? srcV : srcU) + static_cast<ptrdiff_t>(r) * srcCPitch;
      uint8_t* d = (plane ? dstV : dstU) + static_cast<ptrdiff_t>(r) * dstCPitch;
      std::memcpy(d, s, chromaBytes);
      if (chromaPad >= 1) std::memset(d + chromaBytes, zorl::convert::kMarginChroma, chromaPad);
    }
  }
  if (lines < dstRows) {
    const int32_t from = lines > 0 ? lines : 0;
    std::memset(dstY + static_cast<ptrdiff_t>(from) * dstPitch, zorl::convert::kMarginLuma,
                static_cast<size_t>(dstRows - from) * dstPitch);
  }
  const int32_t cFrom = chromaLines > 0 ? chromaLines : 0;
  if (cFrom < dstChromaRows && dstCPitch > 0) {
    const size_t n = static_cast<size_t>(dstChromaRows - cFrom) * dstCPitch;
    std::memset(dstU + static_cast<ptrdiff_t>(cFrom) * dstCPitch, zorl::convert::kMarginChroma, n);
    std::memset(dstV + static_cast<ptrdiff_t>(cFrom) * dstCPitch, zorl::convert::kMarginChroma, n);
  }
}

}  // namespace

void C_YUV420To420(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                   uint8_t* dstV, int32_t width, int32_t height, int32_t padWidth, int32_t dstRows, int32_t dstPitch) {
  CopyPlanes(srcY, srcU, srcV, dstY, dstU, dstV, width, height, padWidth, dstRows, dstPitch, 1);
}

void CopyYUV422Planes(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                      uint8_t* dstV, int32_t width, int32_t height, int32_t dstRows, int32_t dstPitch) {
  CopyPlanes(srcY, srcU, srcV, dstY, dstU, dstV, width, height, width, dstRows, dstPitch, 0);
}
