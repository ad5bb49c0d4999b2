// Quad-tree coding of two-dimensional 0/1 maps (one byte per element, for
// example a per-block flag map) into one stored sub-stream (Lib/common/bit_io.h).
//
// Element (x, y) lies at map + x * step + y * w * step. A region is split
// into four quadrants: top-left (W/2 x H/2), top-right, bottom-left and
// bottom-right, the right and bottom ones taking the odd column or row. A
// quadrant at least 2x2 costs one occupancy bit, followed by its own
// quadrants when occupied; a quadrant one element wide or high is sent
// element by element, row by row; an empty quadrant costs nothing. The map
// as a whole has no bit of its own.
//
// The coders are the portable kernels of the slots QuadTreeEncode and
// QuadTreeDecode (Lib/common/kernel_slots.h):
//
// C_QuadTreeEncode(inst, map, w, h, step, out, sectionId, models, mode)
//   stores the map's bits at out, which must hold QuadTreeStoredBound(w, h)
//   bytes; raw or byte-coded with the model of sectionId as the section
//   writers' rule says. Returns the bytes written, or kSectionOverflow when
//   the bits exceed 0x7FFF words (nothing is written) or the instance's pool
//   cannot supply the bit buffer. A non-zero element counts as 1.
//
// C_QuadTreeDecode(inst, map, w, h, step, stored, storedSize, sectionId,
//   models, mode) fills the map from the stored sub-stream of storedSize
//   bytes and returns the bytes it occupies, or -1 when the sub-stream is
//   damaged (it runs past storedSize or its bits run out before the map is
//   complete) or the pool cannot supply the decoding block. The map is
//   always filled completely, with 0 or 1 in every element.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/section_io.h"

struct _CodecInstanceStruct;

// Bytes the stored form of a w x h map can take at most (length word and
// pad byte included).
int32_t QuadTreeStoredBound(int32_t w, int32_t h);

// 1 when any element of the region is non-zero, else 0.
int32_t CheckQuadrant(const uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep);
// The bits of the quadrants of a region (the region's own bit excluded).
void QuadTreeIterate(const uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep,
                     SectionBuffer* bits);
// Fills a region from the bits of its quadrants.
void QuadTreeDeiterate(uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep, SectionReader* bits);
