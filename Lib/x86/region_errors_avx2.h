// AVX2 forms of the 32x32 region error (Region32Error_fnt of
// Lib/common/halfpel_kernels.h): one 32-byte row of the prediction per load,
// the sixteen blocks' sums of absolute differences added in one pass. Call
// them only when the processor has AVX2 (the dispatch's table holds them
// only then).
#pragma once

#include <cstdint>

#include "Lib/common/halfpel_kernels.h"

Region32Error_fnt AVX2_Region32Copy_E;
Region32Error_fnt AVX2_Region32GetInter_x_E;
Region32Error_fnt AVX2_Region32GetInter_y_E;
Region32Error_fnt AVX2_Region32GetInter_x_y_E;
