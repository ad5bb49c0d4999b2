/*
 * Moves 8x8 blocks between picture planes and small work blocks, and forms, adds back and reorders
 * 16-bit residuals. Plane lines are found by pitch, while work blocks have a fixed stride of 8 or
 * 10. Subtraction wraps to 16 bits, whereas addition to samples clamps through the shared clip
 * table. The kernels keep no state of their own, but the clip table and the Copy64Short slot must
 * be set up before the kernels that use them run.
 */
#include "Lib/common/block_kernels.h"

#include <cstddef>
#include <cstring>

#include "Lib/common/lookup_tables.h"

namespace {

inline const uint8_t* Line(const uint8_t* p, int32_t pitch, int r) {
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}
inline uint8_t* Line(uint8_t* p, int32_t pitch, int r) {
  // The pitch is widened before the multiplication, so the offset cannot overflow 32 bits, and a
  // negative r steps to lines above p.
  return p + static_cast<std::ptrdiff_t>(pitch) * r;
}

// Clamps through the shared clip table. Residuals that come out of a damaged
// or extreme block may push a sum past the table's -512..639 range; such sums
// clamp the same way instead of reading outside the table.
inline uint8_t ClipByte(int32_t v) {
  if (v < -512) v = -512;
  if (v > 639) v = 639;
  // The offset of 512 turns the clamped range into indexes 0 to 1151: a sum of -3 reads entry 509
  // and a sum of 300 reads entry 812.
  return CLIP_BYTE[512 + v];
}

// Going through uint16_t keeps the low 16 bits, so 40000 becomes -25536 instead of saturating.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// ---------------------------------------------------------------------------
// 10x10 bordered blocks

void GetOne10x10(uint8_t* window, const uint8_t* plane, int32_t pitch) {
  // The source starts one line above and one column left of the block, so the plane needs readable
  // samples on all four sides, even for a block at the picture edge.
  const uint8_t* src = Line(plane, pitch, -1) - 1;
  for (int r = 0; r < 10; ++r) std::memcpy(window + 10 * r, Line(src, pitch, r), 10);
}

void PutOne10x10(const uint8_t* window, uint8_t* plane, int32_t pitch) {
  // Only rows and columns 1 to 8 go back. The ring is dropped, so storing one block never disturbs
  // its neighbours with old copies of their samples.
  for (int r = 1; r <= 8; ++r) std::memcpy(Line(plane, pitch, r - 1), window + 10 * r + 1, 8);
}

void C_Get10x10Block(uint8_t* window, const uint8_t* plane, int32_t pitch) { GetOne10x10(window, plane, pitch); }

void C_Put10x10Block(const uint8_t* window, uint8_t* plane, int32_t pitch) { PutOne10x10(window, plane, pitch); }

// Fills the inner 8x8 samples only; the ring of the window keeps whatever it held, and a caller
// that needs it must fill it separately.
void C_Get8x8to10x10Block(uint8_t* window, const uint8_t* plane, int32_t pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(window + 10 * (r + 1) + 1, Line(plane, pitch, r), 8);
}

void C_Get10x10Macro(uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br, uint8_t* u, uint8_t* v,
                     const uint8_t* planeY, const uint8_t* planeU, const uint8_t* planeV, int32_t pitch) {
  // One 8x8 block per chroma plane at half the luma pitch goes with the 16x16 luma area, so this
  // suits planes halved in both directions.
  const int32_t chroma_pitch = pitch >> 1;
  GetOne10x10(tl, planeY, pitch);
  GetOne10x10(tr, planeY + 8, pitch);
  GetOne10x10(bl, Line(planeY, pitch, 8), pitch);
  GetOne10x10(br, Line(planeY, pitch, 8) + 8, pitch);
  GetOne10x10(u, planeU, chroma_pitch);
  GetOne10x10(v, planeV, chroma_pitch);
}

// The six windows may have been filtered independently: their rings overlap the neighbouring
// blocks but are not written, so the order of the six stores does not matter.
void C_Put10x10Macro(const uint8_t* tl, const uint8_t* tr, const uint8_t* bl, const uint8_t* br, const uint8_t* u,
                     const uint8_t* v, uint8_t* planeY, uint8_t* planeU, uint8_t* planeV, int32_t pitch) {
  const int32_t chroma_pitch = pitch >> 1;
  PutOne10x10(tl, planeY, pitch);
  PutOne10x10(tr, planeY + 8, pitch);
  PutOne10x10(bl, Line(planeY, pitch, 8), pitch);
  PutOne10x10(br, Line(planeY, pitch, 8) + 8, pitch);
  PutOne10x10(u, planeU, chroma_pitch);
  PutOne10x10(v, planeV, chroma_pitch);
}

// ---------------------------------------------------------------------------
// 8x8 byte blocks

void C_Get8x8Block(const uint8_t* plane, uint8_t* block, int32_t pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(block + 8 * r, Line(plane, pitch, r), 8);
}

void C_Put8x8Block(uint8_t* plane, const uint8_t* block, int32_t pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(Line(plane, pitch, r), block + 8 * r, 8);
}

// Even block lines go to planeA and odd ones to planeB, four each. The pitch is the step within
// one field, so for two interleaved fields it is twice the picture's line distance.
void C_PutInterlaced_Intra(uint8_t* planeA, uint8_t* planeB, const uint8_t* block, int32_t pitch) {
  for (int k = 0; k < 4; ++k) {
    std::memcpy(Line(planeA, pitch, k), block + 8 * (2 * k), 8);
    std::memcpy(Line(planeB, pitch, k), block + 8 * (2 * k + 1), 8);
  }
}

// ---------------------------------------------------------------------------
// Residual formation and addition

void C_Get8x8toShort(const uint8_t* plane, int16_t* block, int32_t pitch) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* line = Line(plane, pitch, r);
    for (int c = 0; c < 8; ++c) block[8 * r + c] = line[c];
  }
}

void C_Get8x8Residual(const int16_t* source, const uint8_t* pred, int16_t* residual, int32_t pitch) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* line = Line(pred, pitch, r);
    for (int c = 0; c < 8; ++c) residual[8 * r + c] = Wrap16(source[8 * r + c] - line[c]);
  }
}

void c_add_res(uint8_t* samples, const int16_t* residual) {
  for (int c = 0; c < 8; ++c) samples[c] = ClipByte(samples[c] + residual[c]);
}

void C_Add8x8Residual(uint8_t* plane, const int16_t* residual, int32_t pitch) {
  for (int r = 0; r < 8; ++r) c_add_res(Line(plane, pitch, r), residual + 8 * r);
}

void C_AddResidualInterlaced(uint8_t* planeA, uint8_t* planeB, const int16_t* residual, int32_t pitch) {
  for (int k = 0; k < 4; ++k) {
    c_add_res(Line(planeA, pitch, k), residual + 8 * (2 * k));
    c_add_res(Line(planeB, pitch, k), residual + 8 * (2 * k + 1));
  }
}

void C_SubLine(int16_t* out, const int16_t* a, const int16_t* b) {
  for (int c = 0; c < 8; ++c) out[c] = Wrap16(a[c] - b[c]);
}

// ---------------------------------------------------------------------------
// Value blocks

void C_Clear64Short(int16_t* block) { std::memset(block, 0, 64 * sizeof(int16_t)); }

// memmove keeps the result right when the two blocks overlap or are the same.
void C_Copy64Short(int16_t* dst, const int16_t* src) { std::memmove(dst, src, 64 * sizeof(int16_t)); }

void C_MakeGrayBlock(int16_t* dst, const int16_t* src) {
  // Shifts a signed block to mid-grey and clamps it: -128 gives 0, 0 gives 128 and 200 gives 255.
  // The results stay 16-bit values.
  for (int i = 0; i < 64; ++i) dst[i] = ClipByte(src[i] + 128);
}

int32_t C_LumaCompensate(int16_t* dst, const int16_t* src, int32_t flag) {
  int32_t level = 128;
  if (flag == 0) {
    int32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += src[i];
    // The mean is rounded to nearest, with an exact half going down, and then lowered by 3. A flat
    // block of 100 sums to 6400, which gives 100 - 3 = 97 and leaves 3 in each value. A non-zero
    // flag skips this and uses 128.
    level = ((sum + 31) >> 6) - 3;
  }
  for (int i = 0; i < 64; ++i) dst[i] = Wrap16(src[i] - level);
  // The caller needs the level to undo the shift, as dst does not record it.
  return level;
}

// Adjacent lines belong to opposite fields.
void C_InterlaceDiff(int16_t* out, const int16_t* upper, const int16_t* lower) {
  for (int k = 0; k < 4; ++k) {
    C_SubLine(out + 8 * (2 * k), upper + 8 * (2 * k), upper + 8 * (2 * k + 1));
    C_SubLine(out + 8 * (2 * k + 1), lower + 8 * (2 * k), lower + 8 * (2 * k + 1));
  }
}

// Lines two apart belong to the same field: even-field differences first,
// then the odd field's.
void C_ProgressiveDiff(int16_t* out, const int16_t* upper, const int16_t* lower) {
  static constexpr struct {
    bool lower;
    int line;
  } kMinuend[8] = {{false, 0}, {false, 4}, {true, 0}, {true, 4}, {false, 1}, {false, 5}, {true, 1}, {true, 5}};
  for (int k = 0; k < 8; ++k) {
    const int16_t* block = kMinuend[k].lower ? lower : upper;
    C_SubLine(out + 8 * k, block + 8 * kMinuend[k].line, block + 8 * (kMinuend[k].line + 2));
  }
}

void C_MakeProgressive(int16_t* upper, int16_t* lower) {
  // Built aside first, so that the two blocks may sit anywhere relative to
  // each other; the copy back goes through the slot like every other copy.
  alignas(16) int16_t fields[2][64];
  for (int k = 0; k < 4; ++k) {
    for (int f = 0; f < 2; ++f) {
      std::memcpy(fields[f] + 8 * k, upper + 8 * (2 * k + f), 8 * sizeof(int16_t));
      std::memcpy(fields[f] + 8 * (k + 4), lower + 8 * (2 * k + f), 8 * sizeof(int16_t));
    }
  }
  Copy64Short(upper, fields[0]);
  Copy64Short(lower, fields[1]);
}

// ---------------------------------------------------------------------------

void* C_memset(void* dst, int32_t value, int32_t count) {
  // The test keeps a negative count from turning into a huge size_t; zero or less writes nothing
  // and still returns dst.
  if (count > 0) std::memset(dst, value & 0xFF, static_cast<std::size_t>(count));
  return dst;
}
