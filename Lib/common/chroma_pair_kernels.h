// A block's 4x4 U and V chroma fetches with one vector in one call: the two
// planes share the vector, so they share the offset, the kernel choice and
// the call. Each form gives the bytes of the single-plane kernel on U and
// then on V. The table getChromaPair4x4 of Lib/common/cpu_dispatch.h holds
// these or their SSE2 forms, entry 3 - 2 * (y & 1) - (x & 1) as for the
// single-plane tables.
#pragma once

#include <cstdint>

// srcU and srcV point at the same place of the two reference planes, dstU and
// dstV at the same place of the two predicted planes.
using ChromaPairFetch_fnt = void(const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstU, uint8_t* dstV,
                                 int32_t srcPitch, int32_t dstPitch);
using ChromaPairFetch_fn = ChromaPairFetch_fnt*;

// C_GetInter4x4_x / _y / _x_y and C_Copy4x4NA on each plane.
ChromaPairFetch_fnt C_GetChromaPair4x4_x;
ChromaPairFetch_fnt C_GetChromaPair4x4_y;
ChromaPairFetch_fnt C_GetChromaPair4x4_x_y;
ChromaPairFetch_fnt C_CopyChromaPair4x4;

