#include "tests/support/residual_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Lib/common/half_resolution.h"
#include "Lib/common/block_descriptor.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/idct.h"
#include "Lib/common/quant.h"

namespace zorl::test {

namespace {

uint8_t Clip(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

int16_t Dequant(int32_t level, int32_t step) {
  return static_cast<int16_t>(level > 0 ? (level * step + 3) >> 3 : -((-level * step + 3) >> 3));
}

}  // namespace

std::vector<uint8_t> ModelPicture::Plane(int p) const {
  const uint8_t* o = origin(p);
  return std::vector<uint8_t>(o, o + static_cast<size_t>(width[p]) * height[p]);
}

ModelPicture CapturePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t W, int32_t H,
                            int32_t chroma) {
  ModelPicture pic;
  const uint8_t* src[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    pic.width[p] = p == 0 ? W : W / 2;
    pic.height[p] = p == 0 ? H : (chroma == 1 ? H : H / 2);
    const size_t bytes = static_cast<size_t>(pic.width[p]) * (pic.height[p] + 2 * kModelMargin);
    const uint8_t* from = src[p] - static_cast<std::ptrdiff_t>(kModelMargin) * pic.width[p];
    pic.planes[p].assign(from, from + bytes);
  }
  return pic;
}

void ReconstructModel(const ResidualLayout& s, ModelPicture& pic, int32_t chroma_center,
                      const _CodecInstanceStruct* refresh_inst) {
  const bool c422 = s.chroma == 1;
  // The margin lines next to each edge mirror the picture before any block.
  for (int p = 0; p < 3; ++p) {
    const int32_t w = pic.width[p], h = pic.height[p];
    const int32_t lines = std::min(p == 0 ? kDeblockMirrorLinesLuma : kDeblockMirrorLinesChroma, h - 1);
    uint8_t* o = pic.origin(p);
    for (int32_t k = 1; k <= lines; ++k) {
      std::memcpy(o - k * w, o + k * w, static_cast<size_t>(w));
      std::memcpy(o + (h - 1 + k) * w, o + (h - 1 - k) * w, static_cast<size_t>(w));
    }
  }
  if (s.n == 0) return;

  const int32_t mbw = s.width / 16, mbh = s.height / 16;
  const std::vector<BlockLevels>* levels[3] = {&s.y, &s.u, &s.v};
  std::vector<BlockDescriptor> desc[3];
  int32_t bpr[3], rows[3];
  for (int p = 0; p < 3; ++p) {
    bpr[p] = pic.width[p] / 8;
    rows[p] = pic.height[p] / 8;
    desc[p].assign(static_cast<size_t>(bpr[p]) * rows[p], BlockDescriptor{});
  }
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx) {
      const MacroblockParams& m = s.mb[static_cast<size_t>(my * mbw + mx)];
      const size_t tl = static_cast<size_t>(2 * my * bpr[0] + 2 * mx);
      const size_t c0 = static_cast<size_t>((c422 ? 2 * my : my) * bpr[1] + mx);
      std::vector<std::pair<int, size_t>> blocks = {{0, tl}, {0, tl + 1}, {0, tl + bpr[0]}, {0, tl + bpr[0] + 1},
                                                    {1, c0}, {2, c0}};
      if (c422) {
        blocks.push_back({1, c0 + bpr[1]});
        blocks.push_back({2, c0 + bpr[1]});
      }
      bool anyCoded = false, lumaCoded = false;
      for (size_t k = 0; k < blocks.size(); ++k) {
        auto [p, i] = blocks[k];
        const BlockLevels& b = (*levels[p])[i];
        BlockDescriptor& d = desc[p][i];
        d.Plane = static_cast<uint8_t>(p);
        d.FrameOrder = 1;
        if (s.intra_frame) {
          d.Coded = 1;
          d.Intra = 1;
        } else {
          d.Coded = b.coded ? 1 : 0;
          d.Intra = b.coded && b.intra ? 1 : 0;
          anyCoded |= b.coded;
          if (k < 4) lumaCoded |= b.coded;
        }
      }
      const uint8_t q = (s.intra_frame || anyCoded || m.halfres) ? m.q : 0;
      for (auto [p, i] : blocks) desc[p][i].QuantIndex = q;
      if (s.intra_frame || lumaCoded || m.halfres) {
        desc[0][tl].FrameOrder = desc[0][tl + bpr[0]].FrameOrder = m.order_left;
        desc[0][tl + 1].FrameOrder = desc[0][tl + bpr[0] + 1].FrameOrder = m.order_right;
      }
      if (m.halfres) {
        for (size_t i : {tl, tl + 1, tl + bpr[0], tl + bpr[0] + 1}) desc[0][i].HalfRes = 1;
        if (s.intra_frame) desc[0][tl + 1].Coded = desc[0][tl + bpr[0]].Coded = desc[0][tl + bpr[0] + 1].Coded = 0;
      }
    }
  }

  for (int p = 0; p < 3; ++p) {
    std::vector<std::pair<int32_t, int32_t>> order;
    if (p == 0) {
      for (int32_t my = 0; my < mbh; ++my)
        for (int32_t mx = 0; mx < mbw; ++mx)
          for (int k = 0; k < 4; ++k) order.push_back({2 * mx + (k >> 1), 2 * my + (k & 1)});
    } else {
      for (int32_t y = 0; y < rows[p]; ++y)
        for (int32_t x = 0; x < bpr[p]; ++x) order.push_back({x, y});
    }
    const int32_t w = pic.width[p];
    for (auto [x, y] : order) {
      const size_t i = static_cast<size_t>(y * bpr[p] + x);
      BlockDescriptor& d = desc[p][i];
      uint8_t* pixel = pic.origin(p) + static_cast<std::ptrdiff_t>(8 * y) * w + 8 * x;
      if (!s.intra_frame && !d.Coded) {
        d.QuantIndex = 0;
        uint8_t order_bit = x == 0 ? 1 : desc[p][i - 1].FrameOrder;
        if (y > 0) order_bit &= desc[p][i - bpr[p]].FrameOrder;
        d.FrameOrder = p == 0 ? order_bit : 1;
      } else if (d.Coded) {
        const BlockLevels& b = (*levels[p])[i];
        bool fill = false;
        if (!s.intra_frame && !s.fill_records.empty()) {
          const int32_t cw = s.width / 2, ch = c422 ? s.height : s.height / 2;
          const size_t rec =
              p == 0 ? i : static_cast<size_t>(((y * s.height / ch) * bpr[p] + x) * s.width / cw);
          fill = s.fill_records[rec] != 0;
        }
        const int32_t dc = fill ? 0 : b.dc;
        alignas(16) int16_t c[64] = {};
        if (!d.Intra) {
          c[0] = static_cast<int16_t>(dc * s.dc_step_inter);
        } else if (p == 0) {
          c[0] = static_cast<int16_t>(dc * s.dc_step_luma);
        } else {
          c[0] = static_cast<int16_t>(dc * s.dc_step_chroma + chroma_center);
        }
        const uint16_t(*steps)[64] = !d.Intra ? IQM : p == 0 ? LQM : CQM;
        for (int k = 1; k < s.n; ++k) {
          if (b.ac[k] != 0) c[iZigZag[k]] = Dequant(b.ac[k], steps[d.QuantIndex][iZigZag[k]]);
        }
        // The transforms of the slots: on the random levels here, dense and
        // at coarse steps, a processor form may saturate where the portable
        // kernel wraps; the model follows whichever is installed, as the
        // decoder does.
        alignas(16) int16_t t[64];
        // Field order: every other line of the macroblock.
        const bool field = p == 0 && d.FrameOrder == 0;
        uint8_t* dst = field && (y & 1) ? pixel - 7 * w : pixel;
        const int32_t pitch = field ? 2 * w : w;
        if (d.Intra && !d.HalfRes) {
          IDCT_NoAntiGibbs(c, t);
          for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) dst[r * pitch + k] = Clip(t[8 * r + k]);
        } else {
          if (d.QuantIndex == 0) {
            IDCT_NoAntiGibbs(c, t);
          } else {
            IDCT(c, t);
          }
          if (d.HalfRes) {
            (d.Intra ? Put8x8ScaledBlock : Add8x8ScaledBlock)(pixel, t, w, d.FrameOrder);
          } else {
            for (int r = 0; r < 8; ++r)
              for (int k = 0; k < 8; ++k) dst[r * pitch + k] = Clip(dst[r * pitch + k] + t[8 * r + k]);
          }
        }
      }
      if (refresh_inst != nullptr && !s.intra_frame) {
        FilterBlock_New(refresh_inst, &d, pixel, bpr[p], rows[p], x, y);
      } else {
        FilterBlock(&d, pixel, bpr[p], rows[p], x, y);
      }
    }
  }
}

}  // namespace zorl::test
