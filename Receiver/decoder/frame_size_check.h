// The picture size and slice layout check of every frame with video: the
// decoder instances are made for one size and layout, so a real change
// stores the new size and ends the decoder loop with stop code 3 (a restart
// with the new settings); a frame that disagrees only now and then is
// skipped as a bad frame, at most five in a row.
#pragma once

#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

// A slice area whose stored length is this or less holds no slice.
constexpr int kAbsentSliceBytes = 12;
// Frames skipped in a row before a disagreement restarts anyway.
constexpr int kMaxBadFrames = 5;

// Runs the check for the working frame; badFrames is the decoder thread's
// count of frames skipped in a row. Returns 1 when the loop must end
// (EmergencyExit is then 3); may set frame.videoBytes to 0 to skip the
// picture.
int CheckFramePictureSize(FrameType& frame, int* badFrames);

}  // namespace zorl::receiver
