// The decoder thread: starts the transport, then takes each assembled frame
// from the frame ring and either writes it into the transcoder's movie or
// decodes it and hands picture and sound to the output components.
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// Time of the last clock reset (a timeGetTime value; 0 forces a reset, and
// tells the panel that decoding has not started).
extern std::atomic<uint32_t> codecTimeStart;
// Set to ask the decoder thread to end; the thread clears it as it ends.
extern std::atomic<int32_t> TerminateMainDecoder;
// Passed to the frame hand-off, which does not read it.
extern int SPEED_UP_DECODER;
// Passes since the last clock reset (starts at 1.0).
extern double codecFrames;
// Start of the current stretch without pictures (0 while pictures arrive).
extern std::atomic<uint32_t> NoVideoCounter;

// The thread function; the argument is not read. Returns 0.
DWORD DecoderThread(void* parameter);

}  // namespace zorl::receiver
