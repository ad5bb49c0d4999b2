// A stream change that needs other decoder settings (chroma format, slice
// count, audio channels) stores them and asks for a restart: stop code 3,
// and the decoder is woken to act on it. Holding a code back while a
// metadata packet is interpreted is the receive thread's business; frame
// assembly never interprets one.
#pragma once

#include "Transport/transport_state.h"

namespace zorl::receiver {

inline void RequestRestartWithStoredSettings() {
  EmergencyExit = 3;
  WakeDecoderUp();
}

}  // namespace zorl::receiver
