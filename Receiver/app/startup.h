// The program's shell: what start-up owns and the rest of the receiver
// calls. The lock and the side-file name are defined in process_state.cpp;
// SafeExit belongs to the program itself (the program's safe_exit.cpp, or a
// test's own).
#pragma once

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// Guards codec memory, the picture geometry, the banners and the transport's
// start and stop. Initialised by start-up before anything takes it.
extern CRITICAL_SECTION MemoryMux;
// The side file that tells the launcher which role ended ("2000.txt").
extern const char* HalfDuplexName;

// Exit statuses of transport-decoder.
enum : int {
  kExitNormal = 0,              // movie finished, /mf reached, playback finished, quit
  kExitRunFailed = 1,           // input unreadable, movie not writable, limits, start or thread failures
  kExitInvalidCommandLine = 2,  // usage text, a value the command line cannot take
};

// A failure that ends the run: the status the process ends with becomes 1.
void MarkRunFailed();
// The status the orderly shutdown ends the process with.
int RunExitStatus();

// The version text ("3.165.03"), rebuilt in one static buffer at each call.
const char* GetSoftwareVersion();

// The orderly shutdown. Ends the process with RunExitStatus().
void SafeExit(int code);

// Asks the main event loop to quit, so that the orderly shutdown runs on the
// main thread and the process ends with `status` (0 end of recording or
// stop, 1 a failure; a pending restart, stop code 3, is the shutdown's to
// see). Called by the decoder thread when it left on a stop code; returns
// at once.
void RequestApplicationQuit(int status);

// Ends the process at once with the status: console text still queued for
// the console thread is printed and every open file is flushed first. No
// static destructor runs, since other threads may still be working.
[[noreturn]] void EndProcess(int status);

}  // namespace zorl::receiver
