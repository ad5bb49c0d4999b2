// Who runs the shutdown: the main thread once it waits in its event loop,
// asked by the decoder thread, a watchdog or a signal.
#include <pthread.h>

#include <atomic>

#include "Platform/carbon/application_event_loop.h"
#include "Receiver/app/startup.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {
std::atomic<bool> g_loopTakesShutdown{false};
std::atomic<bool> g_mainKnown{false};
pthread_t g_mainThread;
}  // namespace

void RememberMainThread() {
  g_mainThread = pthread_self();
  g_mainKnown.store(true);
}

bool OnMainThread() { return !g_mainKnown.load() || pthread_equal(g_mainThread, pthread_self()) != 0; }

void SetMainLoopTakesShutdown() { g_loopTakesShutdown.store(true); }

bool MainLoopTakesShutdown() { return g_loopTakesShutdown.load(); }

void RequestApplicationQuit(int status) {
  if (status != kExitNormal) MarkRunFailed();
  PrintLogEcho("RequestApplicationQuit(%d)\n", status);
  platform::QuitApplicationEventLoop();
}

}  // namespace zorl::receiver
