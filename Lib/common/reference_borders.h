// Reference-plane borders.
//
// Before a P or R frame is predicted, the padder (slot
// ConstructAppraximationInit, Lib/common/kernel_slots.h) extends every plane of the
// instance's two reference pictures by kBorderLines lines above and below:
// by reflection about the first and last line, or, for one horizontal slice
// of a sliced picture, with the real lines of the linked neighbour slice.
// Columns are never added: a line has no samples left or right of it.
//
// The run copy behind slot Copy_pixels copies exactly its count of bytes and
// gives the right result for overlapping runs.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// Lines the padder writes above and below each plane.
constexpr int kBorderLines = 31;

// A linked neighbour slice supplies lines only from this height up, and the
// slice below only when it also has every line its rule reads (the
// predicted-frame chroma rule reads 4:2:0 chroma lines up to 61, so there it
// needs 124 lines); otherwise that side is reflected.
constexpr int32_t kMinNeighbourHeight = 64;

// Edge extension of the alternative border builder's strips.
constexpr int kStripMargin = 24;

// Chroma plane geometry for a chroma format code: 4:2:0 W/2 x H/2, 4:2:2
// W/2 x H, 4:1:1 W/4 x H, 4:4:4 W x H, any other code 0 x 0.
struct ChromaGeometry {
  int32_t width;
  int32_t height;
};
ChromaGeometry BorderChromaGeometry(int32_t chroma_format, int32_t W, int32_t H);

// Fixed-size companions of the run copy.
void C_Copy_pixels24(uint8_t* dst, const uint8_t* src);
void C_Copy_pixels48(uint8_t* dst, const uint8_t* src);
// Writes the low byte of value into 24 bytes.
void C_Set_pixels24(uint8_t* dst, int32_t value);
