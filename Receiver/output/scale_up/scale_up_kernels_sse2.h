// SSE2 forms of the ratio scale-up's row kernels (scale_up_kernels.h): the
// same bytes as the portable forms for every width, reading and writing
// nothing outside the rows given; no alignment is needed.
#pragma once

#include "Receiver/output/scale_up/scale_up_kernels.h"

namespace zorl::output {

RowEnlarger SSE2_Super_Scale_Up_Line_43;
RowEnlarger SSE2_Super_Scale_Up_Line_85;
MergeMedianRow SSE2_MergeMedianRow;

}  // namespace zorl::output
