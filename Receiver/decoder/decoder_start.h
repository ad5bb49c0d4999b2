// The decoder's life in transport-decoder: output creation at start-up, the
// start of the slice threads and the decoder thread, and their stop at
// shutdown. Start-up runs InitAudioVideoOutput (under MemoryMux), InitCodec,
// StartDecoderThread; the shutdown runs CloseDecoderThread, then the
// transport's close and CloseCodec.
#pragma once

#include <atomic>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

class CVideoOutputComponent;
class CAudioOutputComponent;

// The output components; null before creation and after shutdown.
extern CVideoOutputComponent* VideoSubsystem;
extern CAudioOutputComponent* AudioSubsystem;
// The decoder thread's handle; the thread clears it as it ends.
extern std::atomic<HANDLE> DT;

// Creates both output components (not yet opened on a device) and fixes
// VideoBufferColorSpace. Returns 0 (1: the video output failed, 3: the
// audio output failed; start-up then prints the hardware error texts).
int InitAudioVideoOutput();
// Clears the stop code and the frame-ring counters, starts the eight slice
// threads and the decoder thread. Returns 0.
int StartDecoderThread();
// Stops the decoder thread and the slice threads, closes and destroys the
// output components and frees the banners. Safe when nothing was started.
void CloseDecoderThread();

}  // namespace zorl::receiver
