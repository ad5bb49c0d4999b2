// The decision of one macroblock's motion description, run by the band loop
// of the frame search for every macroblock.
#pragma once

#include <cstdint>

#include "Lib/common/motion_record.h"

struct _CodecInstanceStruct;

namespace zorl::search {

// What the band loop hands the decision for one macroblock.
struct Macroblock {
  _CodecInstanceStruct* inst;
  const uint8_t* P0;  // first reference luma (pitch W)
  const uint8_t* P1;  // second reference luma
  const uint8_t* source;
  int32_t W, H;
  int32_t x, y;  // top-left pixel
  bool bandFirstRow;
  BlockMotionRecord* head;
  const BlockMotionRecord* left;
  const BlockMotionRecord* up;
  int32_t T;
  int32_t fieldPenalty;
  // Band scratch, 16-byte aligned: the current 16x16 block (the macroblock
  // of source, copied there by the caller), a 16x8 field block, a second
  // 16x16 block and two 256-byte predictions.
  uint8_t* block;
  uint8_t* fieldBlock;
  uint8_t* second;
  uint8_t* predictions;
};

// Runs the five stages (first reference, second reference, fields, averaged
// pair, zero vector after DC adjustment) as the search mode allows and
// leaves the result in the head record: Vec16X/Vec16Y, Cost, ZeroCost,
// FieldVectors, AltRef and, for two vectors, Vec2X/Vec2Y.
void DecideMacroblockVector(const Macroblock& mb);

}  // namespace zorl::search
