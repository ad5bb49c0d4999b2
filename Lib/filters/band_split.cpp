// Horizontal band split and merge (see band_split.h).
#include "Lib/filters/band_split.h"

#include <cstddef>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/filters/lapped_windows.h"

namespace {

// Both directions work through one row buffer, so a row may be rewritten in
// place.
template <typename RowFn>
void ForEachRow(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows,
                RowFn row) {
  // The null check has to precede the pool access below.
  if (inst == nullptr || width <= 0 || rows <= 0) return;
  zorl::filters::PoolPlane<uint8_t> buffer(inst->Pool, width);
  if (!buffer.ok()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width);
  for (int32_t y = 0; y < rows; ++y) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * width;
    // The row is finished in the buffer before it is copied back. Written directly in place, a
    // width of 8 would store the first residual over sample 4 before it was read.
    row(src + offset, buffer.data());
    std::memcpy(dst + offset, buffer.data(), rowBytes);
  }
}

}  // namespace

void C_ScaleDownHor(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows,
                    int32_t chroma) {
  const int32_t pairs = width / 2;
  ForEachRow(inst, src, dst, width, rows, [&](const uint8_t* in, uint8_t* out) {
    int32_t previous = chroma ? 128 : 0;
    for (int32_t k = 0; k < pairs; ++k) {
      const int32_t e = in[2 * k], o = in[2 * k + 1];
      out[k] = static_cast<uint8_t>(o);
      // With previous 100, even 90 and odd 110, the prediction is 105 and the residual (15 >> 1) +
      // 128 = 135. The halved difference lies in -128..127, so the byte cannot overflow.
      out[pairs + k] = static_cast<uint8_t>(((((previous + o) >> 1) - e) >> 1) + 128);
      previous = o;
    }
    if (width & 1) out[width - 1] = in[width - 1];
  });
}

void C_ScaleUpHor(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows,
                  int32_t chroma) {
  const int32_t pairs = width / 2;
  ForEachRow(inst, src, dst, width, rows, [&](const uint8_t* in, uint8_t* out) {
    // This start value must match the one in C_ScaleDownHor, or the first even sample is predicted
    // differently.
    int32_t previous = chroma ? 128 : 0;
    for (int32_t k = 0; k < pairs; ++k) {
      const int32_t o = in[k], h = in[pairs + k];
      // The halving loses one bit, so an even sample returns exact or one higher: residual 135
      // with prediction 105 gives 91 for 90. Prediction 254 and sample 255 would give 256, hence
      // the clamp.
      out[2 * k] = CLIP_BYTE[768 + ((previous + o) >> 1) - 2 * h];
      out[2 * k + 1] = static_cast<uint8_t>(o);
      previous = o;
    }
    if (width & 1) out[width - 1] = in[width - 1];
  });
}
