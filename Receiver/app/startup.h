// The program's shell: what start-up owns and the rest of the receiver
// calls. The process-wide objects are defined in process_state.cpp (the
// codec lock MemoryMux is the transport's, Transport/transport_state.h);
// SafeExit and InitDecoderApp belong to the program (safe_exit.cpp,
// init_decoder_app.cpp), and tests of modules that only call SafeExit
// define their own.
#pragma once

#include <atomic>

#include "Platform/carbon/event_loop_timer.h"
#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

// Guards codec memory, the picture geometry, the banners and the transport's
// start and stop. Initialised by start-up before anything takes it.
extern CRITICAL_SECTION MemoryMux;
// The side file that tells the launcher which role ended ("2000.txt").
extern const char* HalfDuplexName;

// The program path (first argument) and the command line as received.
extern const char* ApplicationExeName;
extern int globalArgc;
extern char** globalArgv;
// Events created at start-up and never closed (SystemTimerEvent belongs to
// the thread layer, SystemEndOfFile to the transport's shared state).
extern std::atomic<HANDLE> SystemStopEvent;
extern std::atomic<HANDLE> SystemReqStartEvent;

// Exit statuses of transport-decoder.
enum : int {
  kExitNormal = 0,              // movie finished, /mf reached, playback finished, quit
  kExitRunFailed = 1,           // input unreadable, movie not writable, limits, start or thread failures
  kExitInvalidCommandLine = 2,  // usage text, a value the command line cannot take
};

// Printed when a quit signal ends the program during start-up.
inline constexpr char kQuitDuringStartup[] = "Quit during start-up: nothing was begun\n";

// A failure that ends the run: the status the process ends with becomes 1.
void MarkRunFailed();
// The status the orderly shutdown ends the process with.
int RunExitStatus();
// Back to a normal status: a test that plays several runs in one process.
void ClearRunFailed();

// The version text ("3.165.03"), rebuilt in one static buffer at each call.
const char* GetSoftwareVersion();

// Start-up: events, the 1 ms tick, the banner, the front-panel menus and
// panel, the command line and settings, the stored geometry and the start-up
// watchdog. Returns 0 (the command line may end the process).
int InitDecoderApp(int argc, char* argv[]);
// Handler of the 1 ms event-loop timer: sets SystemTimerEvent.
void SystemIdleTimer(platform::EventLoopTimerRef timer, void* userData);
// The codec's idle call: nothing to do between decoding steps.
void DecoderIdle();

// The orderly shutdown, run once: a second call ends the process at once
// (or, while the first still runs on another thread, waits for it to end
// the process). Once the main thread runs its event loop, a call from any
// other thread only asks the main thread to run the shutdown and returns to
// its caller, so the decoder thread never waits for itself; callers mark a
// failure with MarkRunFailed first. On the main thread it returns only when
// a restart was asked for (stop code 3, which it turns into 24).
void SafeExit(int code);

// Makes the main thread's event loop return, after which the main thread
// runs the shutdown; a non-zero status marks the run failed. The decoder
// thread calls it when it leaves on a stop code (code 3 stays in
// EmergencyExit, and the shutdown then restarts the program).
void RequestApplicationQuit(int status);
// True once the main thread is about to run its event loop: from then on it
// performs the shutdown itself.
bool MainLoopTakesShutdown();
// Set by main just before it starts the decoder thread and runs the loop.
void SetMainLoopTakesShutdown();
// True on the thread that ran main (on every thread until main made
// itself known).
bool OnMainThread();
void RememberMainThread();

// Stop code 3: the settings are stored, the program starts itself again
// with the same arguments and environment. At most kMaxRestarts restarts in
// a row; the count travels to the new process in the environment variable
// kRestartCountVariable. Beyond the limit the run ends with status 1.
inline constexpr int kMaxRestarts = 5;
inline constexpr char kRestartCountVariable[] = "ZORL_RESTART_COUNT";
[[noreturn]] void RestartProgram();

// Ends the process at once with the status: console text still queued for
// the console thread is printed and every open file is flushed first. No
// static destructor runs, since other threads may still be working.
[[noreturn]] void EndProcess(int status);
// What EndProcess writes before the end: queued console text, open files.
void FlushProcessOutput();

}  // namespace zorl::receiver
