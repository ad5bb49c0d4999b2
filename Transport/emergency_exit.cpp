/*
 * Routes a stop code straight to EmergencyExit or, between a thread's StartProcessMetadata and
 * EndProcessMetadata, into a thread-local maximum that the end call stores.
 */
#include "Transport/emergency_exit.h"

#include "Transport/transport_state.h"

namespace zorl::receiver {

thread_local int32_t ProcessingMetadata = 0;
thread_local int32_t SavedEmergencyExit = 0;

int SetEmergencyExit(int code) {
  if (ProcessingMetadata) {
    // Held codes 3, 5, 4 leave 5; a code of 0 or less is never kept.
    if (code > SavedEmergencyExit) SavedEmergencyExit = code;
    return 0;
  }
  EmergencyExit = code;
  return 1;
}

int StartProcessMetadata() {
  ProcessingMetadata = 1;
  SavedEmergencyExit = 0;
  return 1;
}

int EndProcessMetadata() {
  ProcessingMetadata = 0;
  if (SavedEmergencyExit == 0) return 0;
  EmergencyExit = SavedEmergencyExit;
  SavedEmergencyExit = 0;
  return 1;
}

void RequestSettingsRestart() {
  if (SetEmergencyExit(3)) WakeDecoderUp();
}

}  // namespace zorl::receiver
