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
bool InstallApplicationQuitSignals();

// Blocks until the quit command arrives. A command given before the call is
// kept, so the loop then returns at once.
void RunApplicationEventLoop();

// Asks the loop to return. Any thread may call it, and so may a signal
// handler.
void QuitApplicationEventLoop();

}  // namespace zorl::platform
