#include "Lib/encoder/pseudo_vectors.h"

#include <cstdlib>

#include "Lib/common/codec_instance.h"
#include "Lib/common/motion_record.h"

namespace {

// Refresh-map value of a macroblock refreshed as intra in this frame.
constexpr uint8_t kRefreshedIntra = 1;
// A macroblock whose motion cost exceeds its blocks' flat-fill deviation by
// more than this is better described by its means.
constexpr int32_t kPseudoMargin = 256;

struct BlockMeans {
  int32_t luma;
  int32_t deviation;
  int32_t u;
  int32_t v;
};

// Mean and deviation of one 8x8 luma block.
void LumaMean(const uint8_t* p, int32_t pitch, BlockMeans* out) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += p[static_cast<intptr_t>(r) * pitch + c];
  const int32_t m = (sum + 32) >> 6;
  int32_t dev = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) dev += std::abs(m - p[static_cast<intptr_t>(r) * pitch + c]);
  out->luma = m;
  out->deviation = dev;
}

// Rounded mean of a quadrant of 4 columns and `rows` rows.
int32_t QuadrantMean(const uint8_t* p, int32_t pitch, int32_t rows) {
  int32_t sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 4; ++c) sum += p[static_cast<intptr_t>(r) * pitch + c];
  const int32_t n = 4 * rows;
  return (sum + n / 2) / n;
}

}  // namespace

void Set_Pseudo_MV(BlockMotionRecord* rec, int32_t cost, int32_t luma, int32_t u, int32_t v, int32_t refreshed) {
  rec->VecX = static_cast<int16_t>(refreshed);
  rec->VecY = static_cast<int16_t>(luma);
  rec->Vec2X = static_cast<int16_t>(u);
  rec->Vec2Y = static_cast<int16_t>(v);
  rec->Mode = 0;
  rec->FieldVectors = 0;
  rec->AltRef = 1;
  rec->BlockCost = cost;
}

void CopyVectorsF16(_CodecInstanceStruct* inst, int32_t dst, int32_t src) {
  BlockMotionRecord& d = inst->MotionRecords[dst];
  const BlockMotionRecord& s = inst->MotionRecords[src];
  d.VecX = s.VecX;
  d.VecY = s.VecY;
  d.FieldVectors = s.FieldVectors;
  d.Vec2X = s.Vec2X;
  d.Vec2Y = s.Vec2Y;
  d.AltRef = s.AltRef;
  d.Mode = 0;
}

int32_t Get_Aver_4xh(int32_t* out, const uint8_t* pixels, int32_t pitch, int32_t h) {
  int32_t sum = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int c = 0; c < 4; ++c) sum += pixels[static_cast<intptr_t>(r) * pitch + c];
  const int32_t mean = (sum + 2 * h) / (4 * h);
  *out = mean;
  return mean;
}

int32_t MV_Add_PseudoVectors(_CodecInstanceStruct* inst) {
  if (!inst->RefreshMode || !inst->Vector8x8Mode) return 0;
  const int32_t W = inst->Width;
  const int32_t H = inst->Height;
  const int32_t blocksPerRow = W / 8;
  const int32_t chromaPitch = W / 2;
  const bool chroma420 = inst->ChromaFormat == kChroma420;
  const int32_t quadrantRows = chroma420 ? 4 : 8;
  int32_t made = 0;

  for (int32_t y = 0; y < H; y += 16) {
    for (int32_t x = 0; x < W; x += 16) {
      // TL, TR, BL, BR.
      const int32_t head = (y / 8) * blocksPerRow + x / 8;
      const int32_t index[4] = {head, head + 1, head + blocksPerRow, head + blocksPerRow + 1};
      BlockMotionRecord* rec = inst->MotionRecords;
      for (int32_t k : index) rec[k].AltRef = 0;

      // The encoder's refresh map is column-major.
      const bool refreshed = inst->RefreshMap[(x >> 4) * (H >> 4) + (y >> 4)] == kRefreshedIntra;

      const int32_t chromaRow = chroma420 ? y / 2 : y;
      BlockMeans m[4];
      int32_t deviationSum = 0;
      for (int k = 0; k < 4; ++k) {
        const int32_t bx = k & 1;
        const int32_t by = k >> 1;
        LumaMean(inst->InputY + static_cast<intptr_t>(y + 8 * by) * W + x + 8 * bx, W, &m[k]);
        const intptr_t c = static_cast<intptr_t>(chromaRow + quadrantRows * by) * chromaPitch + x / 2 + 4 * bx;
        m[k].u = QuadrantMean(inst->InputU + c, chromaPitch, quadrantRows);
        m[k].v = QuadrantMean(inst->InputV + c, chromaPitch, quadrantRows);
        deviationSum += m[k].deviation;
      }

      // Compared as a difference, so that a cost near the top of its range
      // cannot wrap past the sum.
      const bool badlyPredicted = static_cast<int64_t>(rec[head].Cost) - deviationSum > kPseudoMargin;
      if (!refreshed && !badlyPredicted) continue;

      const int32_t u = (m[0].u + m[1].u + m[2].u + m[3].u + 2) >> 2;
      const int32_t v = (m[0].v + m[1].v + m[2].v + m[3].v + 2) >> 2;
      for (int k = 0; k < 4; ++k) Set_Pseudo_MV(&rec[index[k]], m[k].deviation, m[k].luma, u, v, refreshed ? 1 : 0);
      ++made;
    }
  }
  return made;
}
