// AVX2 forms of the 8x8 matching errors of four blocks side by side
// (Row4Error8x8_fnt of Lib/common/halfpel_kernels.h): one 32-byte row of the
// prediction per load, each 8-byte lane's sum of absolute differences the
// error of one block. Call them only when the processor has AVX2 (the
// dispatch's table holds them only then).
#pragma once

#include <cstdint>

#include "Lib/common/halfpel_kernels.h"

Row4Error8x8_fnt AVX2_Row4Copy8x8NA_E;
Row4Error8x8_fnt AVX2_Row4GetInter8x8_x_E;
Row4Error8x8_fnt AVX2_Row4GetInter8x8_y_E;
Row4Error8x8_fnt AVX2_Row4GetInter8x8_x_y_E;

// Two predictions of one phase against one 8x8 block in a pass
// (Pair8x8Error_fnt of Lib/common/halfpel_kernels.h).
Pair8x8Error_fnt AVX2_PairCopy8x8NA_E;
Pair8x8Error_fnt AVX2_PairGetInter8x8_x_E;
Pair8x8Error_fnt AVX2_PairGetInter8x8_y_E;
Pair8x8Error_fnt AVX2_PairGetInter8x8_x_y_E;

// A diamond's four points about a centre against one 8x8 block in a pass
// (Cross8x8Error_fnt of Lib/common/halfpel_kernels.h).
Cross8x8Error_fnt AVX2_CrossCopy8x8NA_E;
Cross8x8Error_fnt AVX2_CrossGetInter8x8_x_E;
Cross8x8Error_fnt AVX2_CrossGetInter8x8_y_E;
Cross8x8Error_fnt AVX2_CrossGetInter8x8_x_y_E;
