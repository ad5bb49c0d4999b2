// Decoder settings that follow the stream: the decoder is set up once per
// process, so when the stream's metadata shows another picture size, slice
// layout, field order or frame rate, the new values are stored in the
// settings and a restart with stored settings (stop code 3) is requested.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorl::receiver {

// Set once the stream's rate was found equal to the configured one; during
// recording playback it freezes the standard for the rest of the run.
// Cleared by the transport start.
extern std::atomic<int32_t> SignalWasLocked;

// The picture size and slice layout check of a metadata packet. Runs only
// when the stream sent a video source, is not ABN and both size tags were
// received with 0 < w, h <= 4096.
void CheckMetadataResolution();

// The automatic field-order check of a metadata packet (AutoFields set and
// a received height below 720).
void CheckAutomaticFields();

// The field order (InvertFields value) a stream with a video-source tag asks
// for, by platform, source and swap-field tag (-1 when absent), before the
// deinterlace and small-height rules.
int AutomaticFieldOrder(int platform, int source, int swapField, int old);

// Follows the stream's frame-rate code (0 NTSC, 1 PAL, 2 23.98, 4 24, 5 30,
// 6 50, 7 59.94, 8 60). Returns 1 when it changed a standard and asked for a
// restart.
int CheckStandard(int code);

// The frame-rate code of a frame-rate tag (rate x 100); 0 for any value
// without its own code.
int StandardFromFrameRate(int rateTimes100);

}  // namespace zorl::receiver
