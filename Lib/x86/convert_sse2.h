// SSE2 forms of the colour converters, each with its slot's signature. The
// catalogue (kernels_x86.def) says which of them the dispatch installs.
//
// Every form walks its lines in vector blocks and ends each line with a
// block of 16 pixels and single pixel pairs, so it converts exactly the
// pixels it names and never reads past a source row or writes past a
// destination row or plane. Where a form's results differ from its twin's
// on purpose, the form's comment says how and why.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

YUV420ToYUY2_fnt SSE2_YUV420ToYUY2;
YUV422ToYUY2_fnt SSE2_YUV422ToYUY2;
YUV422ToUYVY_fnt SSE2_YUV422ToUYVY;
YUV420ToYUY2_Quasi_fnt SSE2_YUV420ToYUY2_Quasi;
YUY2ToUYVY_fnt SSE2_YUY2ToUYVY;
UYVYToYUV420_fnt SSE2_UYVYToYUV420;
UYVYToYUV420_line_fnt SSE2_UYVYToYUV420_line;
UYVYToYUV420_Quasi_fnt SSE2_UYVYToYUV420_Quasi;
UYVYToYUV422_fnt SSE2_UYVYToYUV422;
YUY2ToYUV422_fnt SSE2_YUY2ToYUV422;
YUY2ToYUV420_fnt SSE2_YUY2ToYUV420;
RGB32ToYUV422_fnt SSE2_RGB32ToYUV422;
BMP24ToYUV422_fnt SSE2_BMP24ToYUV422;
// No slot receives this one: the SSE2 scaled conversions call it directly.
UYVYToYUV420_line420_fnt SSE2_UYVYToYUV420_line420;

// Forms that no slot receives and nothing calls.
YUV422ToYUY2_fnt SSE2_YUV422ToYUY2_ua;
YUV422ToUYVY_fnt SSE2_YUV422ToUYVY_ua;
UYVYToYUV422_fnt SSE2_UYVYToYUV422_ua;
YUY2ToYUV422_fnt SSE2_YUY2ToYUV422_ua;
UYVYToYUV420_fnt SSE2_AMD_UYVYToYUV420;
UYVYToYUV420_line420_fnt SSE2_YUY2ToYUV420_line420;
YUV420ToCrYCbY_fnt SSE2_YUV420ToCrYCbY;
YUV420ToCrYCbY_fnt SSE2_YUV420ToCrYCbY_1;
YUV422ToCrYCbY_fnt SSE2_YUV422ToCrYCbY;

namespace zorl::convert {

// How many calls a form with a portable fallback has handed to its twin
// since the process started, by kernel slot index (0 for slots without a
// fallback). Lets the tests see which path a call through a slot took.
uint64_t Sse2FallbackCount(int slot);

}  // namespace zorl::convert
