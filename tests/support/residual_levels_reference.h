// A plain decoder of one block's DC and AC levels, written straight from the
// format's rules one decision at a time (AC_Decode_Bit), with no shortcut:
// the yardstick that the residual decoder's fast loops are compared with,
// and a count of the binary decisions a block takes.
#pragma once

#include <cstdint>

#include "Lib/common/arith_binary.h"

namespace zorl::test {

// The AC levels of one block into scan positions 1..N-1 of block (cleared by
// the caller). Returns the coefficient count, 1 for N < 2, -1 for N above 64
// or an exponent beyond 14. *decisions grows by the decisions taken.
int32_t ReferenceAcLevels(int32_t base, int32_t N, int16_t* block, AC_CoderState* ac, const int16_t* classMap,
                          int64_t* decisions);

// One DC level against prediction; false past a prefix of 15 or outside the
// signed 16-bit range. *decisions grows by the decisions taken.
bool ReferenceDcLevel(int32_t prediction, AC_CoderState* dc, int32_t intra, int16_t* level, int64_t* decisions);

}  // namespace zorl::test
