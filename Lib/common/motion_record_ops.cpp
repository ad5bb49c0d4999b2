// The small record operations of the motion module: comparing and copying
// vectors, and the 4-wide block mean.

#include <algorithm>
#include <cstdint>

#include "Lib/common/motion_field.h"

int32_t CompareVectors(const _CodecInstanceStruct* inst, int32_t i, int32_t j) {
  return SameVectors(inst->MotionRecords[i], inst->MotionRecords[j], inst->Vector8x8Mode != 0) ? 1 : 0;
}

// Covered, the Obmc flags and the encoder's search costs of the destination keep their values.
// Both indices are used unchecked, so they must lie in the table.
void CopyVectors(_CodecInstanceStruct* inst, int32_t destination, int32_t source) {
  const BlockMotionRecord& s = inst->MotionRecords[source];
  BlockMotionRecord& d = inst->MotionRecords[destination];
  d.VecX = s.VecX;
  d.VecY = s.VecY;
  d.FieldVectors = s.FieldVectors;
  d.Vec2X = s.Vec2X;
  d.Vec2Y = s.Vec2Y;
  d.AltRef = s.AltRef;
  d.Mode = 0;
  inst->BlockMap[destination] = 1;
}

int32_t Get_Aver_4xh_(int32_t* out, const uint8_t* source, int32_t stride, int32_t h) {
  if (h < 1) {
    if (out != nullptr) *out = 0;
    return 0;
  }
  int32_t sum = 0;
  for (int32_t line = 0; line < h; ++line) {
    const uint8_t* p = source + static_cast<int64_t>(line) * stride;
    sum += p[0] + p[1] + p[2] + p[3];
  }
  // Adding 2h, half of the 4h samples, rounds halves up: with h = 2 and sum = 12, (12 + 4) / 8
  // gives 2 for a mean of 1.5.
  const int32_t mean = (sum + 2 * h) / (4 * h);
  if (out != nullptr) *out = mean;
  return mean;
}
