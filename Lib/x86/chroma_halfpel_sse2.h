// SSE2 forms of the 4x4 chroma half-pel fetches. Their slots keep the
// portable kernels (nothing installs these); they give the same bytes: the
// mean of the two (x, y) or four (x_y) neighbouring samples with halves
// rounded away from 128.
#pragma once

#include "Lib/common/kernel_slots.h"

GetInter4x4_x_fnt SSE2_GetInter4x4_x;
GetInter4x4_y_fnt SSE2_GetInter4x4_y;
GetInter4x4_x_y_fnt SSE2_GetInter4x4_x_y;
