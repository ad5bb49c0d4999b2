// Stop codes: SetEmergencyExit stores a code in EmergencyExit, or holds it
// back while the calling thread interprets a metadata packet, so that one
// packet that asks for several changes ends the run once, with the largest
// code, after all of them are stored.
//
// The hold belongs to the thread that interprets the packet: two receive
// threads run at once, and one thread's hold never swallows or delays a
// code that the other thread (or any other) raises.
#pragma once

#include <cstdint>

namespace zorl::receiver {

// The calling thread's hold: set between StartProcessMetadata and
// EndProcessMetadata; the largest code raised meanwhile.
extern thread_local int32_t ProcessingMetadata;
extern thread_local int32_t SavedEmergencyExit;

// 1 when the code was stored in EmergencyExit (the caller then calls
// WakeDecoderUp), 0 when it was held back.
int SetEmergencyExit(int code);
// Starts the hold; returns 1.
int StartProcessMetadata();
// Ends the hold; moves a held code into EmergencyExit and returns 1, or
// returns 0 when none was held.
int EndProcessMetadata();
// A restart with settings already stored (code 3): held while a metadata
// packet is interpreted, otherwise stored at once and the decoder woken.
void RequestSettingsRestart();

}  // namespace zorl::receiver
