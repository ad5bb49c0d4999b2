// Connects the transport to the output components that output creation
// made: its CleanupVideo blanks the video component's slots, its
// GetSamplesInPlayMode asks the audio component, and the queue fill and
// depth that the recording playback compares are mirrored from the video
// component. Null components unlink (the transport's defaults return).
#pragma once

#include "Receiver/output/audio/audio_output_component.h"
#include "Receiver/output/video/video_output_component.h"

namespace zorl::receiver {

void LinkOutputsToTransport(CVideoOutputComponent* video, CAudioOutputComponent* audio);

}  // namespace zorl::receiver
