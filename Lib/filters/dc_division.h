// Division of a DC level by a DC quantiser step through the step's Q16
// reciprocal, the rounding the DC quantiser uses.
#pragma once

#include <cstdint>

// 0 for value 0, else sign(value) * ((|value| * IDIV_Q[step] + 32767) >> 16):
// the quotient rounded to nearest, halves towards zero. Steps outside 0..63
// are taken as the nearest step of the table.
int16_t DivDC(int32_t value, int32_t step);
