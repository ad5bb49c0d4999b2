// The application event loop of the main thread.
//
// The receiver has no windows or menus: the loop only waits for the quit
// command. That command comes from another thread (QuitApplicationEventLoop)
// or from the system as SIGINT, SIGTERM or SIGHUP. SIGPIPE is ignored, so a
// peer that closes its socket turns into a write error instead of ending the
// process.
#pragma once

namespace zorl::platform {

// Routes SIGINT, SIGTERM and SIGHUP to the quit command and ignores SIGPIPE.
// Call once, early in main, before other threads start. Returns false when
// the quit channel cannot be made (the signals then keep their defaults).
// The three signals are unblocked once their handler is in place: one held
// back across a restart (HoldApplicationQuitSignals) arrives then.
bool InstallApplicationQuitSignals();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, before it starts
// the program again: the blocked set and a pending signal survive exec, so
// a quit that comes meanwhile waits for the new program's handler instead
// of killing it before the handler exists.
void HoldApplicationQuitSignals();

// While set (status 0 or more), SIGINT, SIGTERM and SIGHUP end the process
// at once with the status, after writing the message to standard output,
// instead of asking the loop to quit: for start-up, which has nothing an
// orderly shutdown must finish and may be waiting where no loop hears the
// quit. May be set before InstallApplicationQuitSignals, so that a quit held
// across a restart ends the new program as soon as its handler is in place.
// A status of -1 clears it.
void SetQuitSignalsEndProcess(const char* message, int status);

// While one lives, a quit signal that ends the process at once (above)
// waits until the last one ends, and the process ends there: a file being
// replaced through a temporary is finished, not left half done, and an
// output picture is written whole. Any thread
// may hold one, for the few milliseconds a write takes; the signal handler
// never waits. One begun while the process is already ending never returns.
class QuitEndHold {
 public:
  QuitEndHold();
  ~QuitEndHold();
  QuitEndHold(const QuitEndHold&) = delete;
  QuitEndHold& operator=(const QuitEndHold&) = delete;
};

// True once SIGINT, SIGTERM or SIGHUP asked the program to quit (a quit
// asked by another thread does not count).
bool QuitSignalReceived();

// Blocks until the quit command arrives. A command given before the call is
// kept, so the loop then returns at once.
void RunApplicationEventLoop();

// Asks the loop to return. Any thread may call it, and so may a signal
// handler.
void QuitApplicationEventLoop();

}  // namespace zorl::platform
