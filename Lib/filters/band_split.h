// Horizontal two-band lifting split of 8-bit planes and its inverse, for
// multi-resolution work: each row becomes its odd samples (the low band)
// followed by the even samples' prediction residuals (the high band).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Per row of src (stride width) into the same row of dst: low[k] = src[2k + 1];
// high[k] = ((((prev + low[k]) >> 1) - src[2k]) >> 1) + 128 with prev the
// previous odd sample, starting at 128 for chroma, else 0. An odd width's
// last sample is copied to the end of the row unchanged. The row buffer comes
// from the instance's pool; when the pool cannot supply it nothing is
// written. src and dst may be the same plane.
void C_ScaleDownHor(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows,
                    int32_t chroma);
// The inverse: even sample = clamp(((prev + low) >> 1) - 2 * high + 256),
// odd sample = low. Even samples come back within one level.
void C_ScaleUpHor(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t width, int32_t rows,
                  int32_t chroma);
