// MMX and SSE forms of the encoder's block metrics and the small vector-value
// routines beside them. No slot receives them and nothing calls them; each
// returns its portable twin's value (the HQ error on 8-bit inputs).
#pragma once

#include <mmintrin.h>
#include <emmintrin.h>

#include <cstdint>

#include "Lib/common/kernel_slots.h"

Get8x8in56x56Error_fnt SSE_Get8x8in56x56Error;
Get8x8in56x56ErrorB_fnt SSE_Get8x8in56x56ErrorB;
Get8x8in8x8Error_fnt SSE_Get8x8in8x8Error;
Get8x8in8x8ErrorHQ_fnt MMX_Get8x8in8x8ErrorHQ;

// Vector values in and out; the MMX ones leave the MMX state in use, so a
// caller runs _mm_empty() before any floating-point code.
//
// |x| per 16-bit lane, -32768 giving 32767.
__m64 MMX_ABS(__m64 x);
// max(x, -x) per 16-bit lane, -32768 staying -32768.
__m128i SSE2_ABS(__m128i x);
// (a + b + 1) >> 1 per byte.
__m64 mmx_avg_pu8(__m64 a, __m64 b);
// Lane i (of four 16-bit lanes): |a[i] - b[i]| + |a[i + 4] - b[i + 4]|.
__m64 mmx_sad_pu8(__m64 a, __m64 b);
// The sum of four unsigned 16-bit lanes.
int32_t mmx_sum_to_int(__m64 x);
// acc plus the pairwise sums of squares of the eight 16-bit values.
__m128i sse2_sqradd(__m128i acc, __m128i v);
// Non-zero when some byte of v is non-zero.
int32_t CheckZero128(__m128i v);
