// A thresholded three-tap median cleaner for 8-bit planes: small deviations
// from the local median are replaced by it, while samples that differ from
// their neighbours by a large amount (edges, real detail) are kept.
#pragma once

#include <cstdint>

// Horizontal medians (accepted when |median - sample| < threshold / 2), then
// vertical medians of that result (accepted when below threshold), in place.
// The work copy of the plane belongs to the call and is sized from it.
void ImpulseFilter(uint8_t* plane, int32_t width, int32_t rows, int32_t threshold);
