// Output creation's choice of devices, from the settings:
//   "VideoOutputFile"  a .y4m path: the YUV4MPEG2 video device; empty (the
//                      default): no device, the component stays closed;
//   "VideoOutputUYVY"  1: the video device takes packed 4:2:2 slots
//                      (Direct422Mode 2); 0 (default): planar;
//   "AudioOutputFile"  a .wav path: the WAV audio device; empty (default):
//                      none.
// Devices are paced by the monotonic clock.
#pragma once

#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"

namespace zorl::receiver {

// New components (owned by the caller, deleted after Close): a device when
// one is configured, else the bare component.
CVideoOutputComponent* NewVideoOutput();
CAudioOutputComponent* NewAudioOutput();

// Init(width, height, pal, colorSpace) for a configured video device; a
// bare component is left closed and 0 returned.
int InitConfiguredVideoOutput(CVideoOutputComponent* video, int width, int height, int pal, int colorSpace);
// Opens a configured audio device and starts its thread; 0 otherwise too.
int StartConfiguredAudioOutput(CAudioOutputComponent* audio);

}  // namespace zorl::receiver
