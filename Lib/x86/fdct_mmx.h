// The forward transform with 64-bit MMX vectors and the SSE word shuffle
// (no slot receives these and nothing calls them). Every addition and
// subtraction of the column step and the row step's sums and differences
// saturate where SSE2_IEEE_fdct wraps (the multiplications by 8 and 16
// still wrap), so the coefficients equal SSE2_IEEE_fdct's for samples in
// -256..255. No alignment demand.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// Forward row weights in the layout of the 64-bit row step: eight rows of
// 32, row r in its weight group; entries 8q .. 8q + 7 serve the output pair
// (a, b) = (0, 2), (4, 6), (1, 3), (5, 7) and hold M(a, 0), M(a, 2),
// M(b, 0), M(b, 2), M(a, 1), M(a, 3), M(b, 1), M(b, 3).
extern const int16_t* const TAB_frw_L1234567;

FDCT_fnt SSE_IEEE_fdct;
// The same transform of one block in place.
void fdct_mm32_2(int16_t* block);
// One forward row step in place with 32 weights in the layout above; the
// sums and differences of the row saturate.
void FDCT_ROW_XMM(int16_t* row, const int16_t* weights);
