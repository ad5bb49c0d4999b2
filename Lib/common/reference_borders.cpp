#include "Lib/common/reference_borders.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Lib/common/codec_instance.h"

namespace {

inline uint8_t* Line(uint8_t* plane, int32_t pitch, int32_t line) {
  return plane + static_cast<std::ptrdiff_t>(pitch) * line;
}
inline const uint8_t* Line(const uint8_t* plane, int32_t pitch, int32_t line) {
  return plane + static_cast<std::ptrdiff_t>(pitch) * line;
}

struct Planes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};

// A neighbour slice lends its lines only when it is linked, at least 64
// lines high, and laid out like this slice (same width and chroma format),
// so that its lines continue this slice's lines sample for sample.
bool NeighbourLends(const _CodecInstanceStruct* self, const _CodecInstanceStruct* nb) {
  return nb != nullptr && nb->Height >= kMinNeighbourHeight && nb->Width == self->Width &&
         nb->ChromaFormat == self->ChromaFormat;
}

// The slice below lends only when its planes hold every line the bottom
// rule reads. The predicted-frame chroma rule steps by the luma width, so a
// short slice (a 4:2:0 one of fewer than 124 lines) would be read past its
// last chroma line, in its own bottom margin, which its padder rewrites
// while slices decode in parallel: such a slice is treated as missing.
bool BelowLends(const _CodecInstanceStruct* self, const _CodecInstanceStruct* nb, bool chroma_by_luma_step) {
  if (!NeighbourLends(self, nb)) return false;
  const ChromaGeometry c = BorderChromaGeometry(nb->ChromaFormat, nb->Width, nb->Height);
  if (c.width == 0) return true;
  const int64_t first = chroma_by_luma_step ? nb->Width - c.width : 0;
  const int64_t step = chroma_by_luma_step ? nb->Width : c.width;
  const int64_t end = first + (kBorderLines - 1) * step + c.width;
  return end <= static_cast<int64_t>(c.width) * c.height;
}

// The picture line that line `line` (any integer) mirrors: reflection about
// the first and the last line, neither repeated, continued for as long as
// needed, so a plane shorter than the border still gives every border line
// from its own lines (a 1-line plane gives its line everywhere). Within
// kBorderLines of a plane of 32 lines or more this is line -i -> i and
// h - 1 + i -> h - 1 - i.
int32_t MirroredLine(int32_t line, int32_t height) {
  if (height <= 1) return 0;
  const int32_t period = 2 * (height - 1);
  int32_t m = line % period;
  if (m < 0) m += period;
  return m < height ? m : period - m;
}

// Line -i takes the mirror of line -i, i = 1..31: line i on planes of 32
// lines or more; the first line is not repeated.
void ReflectTop(uint8_t* plane, int32_t width, int32_t height) {
  for (int i = 1; i <= kBorderLines; ++i)
    Copy_pixels(Line(plane, width, -i), Line(plane, width, MirroredLine(-i, height)), width);
}

// Line h - 1 + i takes the mirror of that line, i = 1..31: line h - 1 - i
// on planes of 32 lines or more.
void ReflectBottom(uint8_t* plane, int32_t width, int32_t height) {
  for (int i = 1; i <= kBorderLines; ++i)
    Copy_pixels(Line(plane, width, height - 1 + i), Line(plane, width, MirroredLine(height - 1 + i, height)), width);
}

// Lines -1 .. -31 take the last 31 lines of the slice above, nearest first.
void CopyFromAbove(uint8_t* plane, const uint8_t* above, int32_t width, int32_t above_height) {
  for (int i = 0; i < kBorderLines; ++i)
    Copy_pixels(Line(plane, width, -1 - i), Line(above, width, above_height - 1 - i), width);
}

// Lines h .. h + 30 take the lines of the slice below found at
// below + first + k * step bytes.
void CopyFromBelow(uint8_t* plane, int32_t width, int32_t height, const uint8_t* below, std::ptrdiff_t first,
                   std::ptrdiff_t step) {
  for (int k = 0; k < kBorderLines; ++k) Copy_pixels(Line(plane, width, height + k), below + first + k * step, width);
}

void PadTop(const _CodecInstanceStruct* inst, const Planes& planes, const _CodecInstanceStruct* above,
            const Planes& above_planes, const ChromaGeometry& c) {
  if (above == nullptr) {
    ReflectTop(planes.y, inst->Width, inst->Height);
    if (c.width == 0) return;  // no chroma planes for an unknown format code
    ReflectTop(planes.u, c.width, c.height);
    ReflectTop(planes.v, c.width, c.height);
    return;
  }
  const ChromaGeometry ac = BorderChromaGeometry(above->ChromaFormat, above->Width, above->Height);
  CopyFromAbove(planes.y, above_planes.y, inst->Width, above->Height);
  if (c.width == 0) return;
  CopyFromAbove(planes.u, above_planes.u, c.width, ac.height);
  CopyFromAbove(planes.v, above_planes.v, c.width, ac.height);
}

// chroma_by_luma_step: take the slice below's chroma lines at a step of the
// luma width, ending each at that step (lines 2k + 1 of 4:2:0 and 4:2:2,
// 4k + 3 of 4:1:1, k of 4:4:4), as predicted frames do; otherwise its lines
// 0 to 30.
void PadBottom(const _CodecInstanceStruct* inst, const Planes& planes, const _CodecInstanceStruct* below,
               const Planes& below_planes, const ChromaGeometry& c, bool chroma_by_luma_step) {
  const int32_t W = inst->Width, H = inst->Height;
  if (below == nullptr) {
    ReflectBottom(planes.y, W, H);
    if (c.width == 0) return;
    ReflectBottom(planes.u, c.width, c.height);
    ReflectBottom(planes.v, c.width, c.height);
    return;
  }
  CopyFromBelow(planes.y, W, H, below_planes.y, 0, W);
  if (c.width == 0) return;
  const std::ptrdiff_t first = chroma_by_luma_step ? W - c.width : 0;
  const std::ptrdiff_t step = chroma_by_luma_step ? W : c.width;
  CopyFromBelow(planes.u, c.width, c.height, below_planes.u, first, step);
  CopyFromBelow(planes.v, c.width, c.height, below_planes.v, first, step);
}

// ---------------------------------------------------------------------------
// Edge-extended strips of the alternative builder

// One strip row: 24 copies of line[0], the width samples, 24 copies of the
// last sample.
void ExtendedRow(uint8_t* row, const uint8_t* line, int32_t width) {
  C_Set_pixels24(row, line[0]);
  std::memcpy(row + kStripMargin, line, static_cast<std::size_t>(width));
  C_Set_pixels24(row + kStripMargin + width, line[width - 1]);
}

// A plane of fewer than 24 lines repeats its last line in the top strip
// and its first line in the bottom strip: the strips never read outside it.
void TopStrip(uint8_t* strip, const uint8_t* plane, int32_t width, int32_t height) {
  if (strip == nullptr) return;
  const int32_t row_len = width + 2 * kStripMargin;
  for (int j = 0; j < kStripMargin; ++j)
    ExtendedRow(Line(strip, row_len, kStripMargin + j), Line(plane, width, std::min(j, height - 1)), width);
  for (int j = 0; j < kStripMargin; ++j)
    std::memcpy(Line(strip, row_len, j), Line(strip, row_len, kStripMargin), static_cast<std::size_t>(row_len));
}

void BottomStrip(uint8_t* strip, const uint8_t* plane, int32_t width, int32_t height) {
  if (strip == nullptr) return;
  const int32_t row_len = width + 2 * kStripMargin;
  for (int j = 0; j < kStripMargin; ++j)
    ExtendedRow(Line(strip, row_len, j), Line(plane, width, std::max(height - kStripMargin + j, 0)), width);
  for (int j = kStripMargin; j < 2 * kStripMargin; ++j)
    std::memcpy(Line(strip, row_len, j), Line(strip, row_len, kStripMargin - 1), static_cast<std::size_t>(row_len));
}

// Rows of 48 bytes: 24 rows above, one row per picture line, 24 rows below.
void RepeatSideRows(uint8_t* strip, int32_t height) {
  const int32_t row_len = 2 * kStripMargin;
  for (int j = 0; j < kStripMargin; ++j) {
    C_Copy_pixels48(Line(strip, row_len, j), Line(strip, row_len, kStripMargin));
    C_Copy_pixels48(Line(strip, row_len, kStripMargin + height + j), Line(strip, row_len, kStripMargin + height - 1));
  }
}

void LeftStrip(uint8_t* strip, const uint8_t* plane, int32_t width, int32_t height) {
  if (strip == nullptr) return;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = Line(strip, 2 * kStripMargin, kStripMargin + r);
    const uint8_t* line = Line(plane, width, r);
    C_Set_pixels24(row, line[0]);
    C_Copy_pixels24(row + kStripMargin, line);
  }
  RepeatSideRows(strip, height);
}

void RightStrip(uint8_t* strip, const uint8_t* plane, int32_t width, int32_t height) {
  if (strip == nullptr) return;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = Line(strip, 2 * kStripMargin, kStripMargin + r);
    const uint8_t* line = Line(plane, width, r);
    C_Copy_pixels24(row, line + width - kStripMargin);
    C_Set_pixels24(row + kStripMargin, line[width - 1]);
  }
  RepeatSideRows(strip, height);
}

}  // namespace

ChromaGeometry BorderChromaGeometry(int32_t chroma_format, int32_t W, int32_t H) {
  switch (chroma_format) {
    case kChroma420: return {W >> 1, H >> 1};
    case kChroma422: return {W >> 1, H};
    case kChroma411: return {W >> 2, H};
    case kChroma444: return {W, H};
    default: return {0, 0};
  }
}

void C_Copy_pixels(uint8_t* dst, const uint8_t* src, int32_t count) {
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count));
}

void C_Copy_pixels24(uint8_t* dst, const uint8_t* src) { std::memmove(dst, src, 24); }

void C_Copy_pixels48(uint8_t* dst, const uint8_t* src) { std::memmove(dst, src, 48); }

void C_Set_pixels24(uint8_t* dst, int32_t value) { std::memset(dst, value & 0xFF, 24); }

void C_ConstructAppraximationInit(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v,
                                  const uint8_t* inY, const uint8_t* inU, const uint8_t* inV) {
  inst->PredSourceY = y;
  inst->PredSourceU = u;
  inst->PredSourceV = v;
  if (inY != nullptr) {
    inst->CurInputY = inY;
    inst->CurInputU = inU;
    inst->CurInputV = inV;
  }
  const ChromaGeometry c = BorderChromaGeometry(inst->ChromaFormat, inst->Width, inst->Height);
  const _CodecInstanceStruct* above = NeighbourLends(inst, inst->PrevSlice) ? inst->PrevSlice : nullptr;
  const bool step_a = inst->RefreshMode == 0;
  const _CodecInstanceStruct* below_a = BelowLends(inst, inst->NextSlice, step_a) ? inst->NextSlice : nullptr;
  const _CodecInstanceStruct* below_b = BelowLends(inst, inst->NextSlice, false) ? inst->NextSlice : nullptr;

  // Reference A: the planes given, with the neighbours' references A.
  const Planes ref_a{y, u, v};
  PadTop(inst, ref_a, above, above ? Planes{above->RefY, above->RefU, above->RefV} : Planes{}, c);
  PadBottom(inst, ref_a, below_a, below_a ? Planes{below_a->RefY, below_a->RefU, below_a->RefV} : Planes{}, c,
            step_a);

  // Reference B: the instance's own, with the neighbours' references B; its
  // chroma below always comes from the next slice's lines 0 to 30.
  const Planes ref_b{inst->PrevY, inst->PrevU, inst->PrevV};
  PadTop(inst, ref_b, above, above ? Planes{above->PrevY, above->PrevU, above->PrevV} : Planes{}, c);
  PadBottom(inst, ref_b, below_b, below_b ? Planes{below_b->PrevY, below_b->PrevU, below_b->PrevV} : Planes{}, c,
            false);

  inst->BordersReady = 1;
}

void C_ConstructAppraximationInitB(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* y2,
                                   const uint8_t* u2, const uint8_t* v2, const uint8_t* inY, const uint8_t* inU,
                                   const uint8_t* inV) {
  if (inst->BordersReady == 0) {
    ConstructAppraximationInit(inst, y, u, v, inY, inU, inV);
    inst->BordersReady = 0;
    return;
  }
  inst->AltSourceY = y2;
  inst->AltSourceU = u2;
  inst->AltSourceV = v2;
  inst->BordersReady = 0;

  // Both chroma planes are taken as W/2 x H/2 whatever the chroma format.
  const int32_t W = inst->Width, H = inst->Height;
  const struct {
    const uint8_t* plane;
    int32_t width, height;
    int left, right, top, bottom;
  } strips[3] = {
      {y2, W, H, kBorderLumaLeft, kBorderLumaRight, kBorderLumaTop, kBorderLumaBottom},
      {u2, W / 2, H / 2, kBorderULeft, kBorderURight, kBorderUTop, kBorderUBottom},
      {v2, W / 2, H / 2, kBorderVLeft, kBorderVRight, kBorderVTop, kBorderVBottom},
  };
  for (const auto& s : strips) {
    TopStrip(inst->BorderBuffers[s.top], s.plane, s.width, s.height);
    BottomStrip(inst->BorderBuffers[s.bottom], s.plane, s.width, s.height);
    LeftStrip(inst->BorderBuffers[s.left], s.plane, s.width, s.height);
    RightStrip(inst->BorderBuffers[s.right], s.plane, s.width, s.height);
  }
}
