// AVX2 form of NonZeroRasterPositions (bit p set when the level at raster
// position p has a magnitude, bit 15 being the sign), the same bits as its
// portable form. Call it only when the processor has AVX2 (the dispatch
// installs it only then).
#pragma once

#include <cstdint>

uint64_t AVX2_NonZeroRasterPositions(const int16_t* levels);
