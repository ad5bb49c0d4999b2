// Rolling refresh: every R frame codes a share of the macroblocks without
// prediction, column by column, so that the whole picture is refreshed once
// per key interval without I frames.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// Prepares RefreshMap, RefreshPos, RefreshEnd, RefreshCoded and
// RefreshColumnX for the R frame about to be coded. Coding the same frame
// again (FrameCount unchanged) starts again from the saved position.
void MarkRefreshMacroblocks(_CodecInstanceStruct* inst);

// Puts the refresh position back to where it stood before this frame's
// refresh step, when that step ran for the current frame but the frame
// finally went out as something other than an R frame (an I frame or a
// dropped one): the decoder never saw those macroblocks refreshed.
void RestoreRefreshPosition(_CodecInstanceStruct* inst);

// The refresh period in frames for a key interval: 300 when none is set
// (100,000,000), 1 for 0 or below.
int32_t RefreshPeriod(int32_t keyInterval);
