#include "Platform/carbon/application_event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zorl::platform {
namespace {

// A pipe carries the quit command: writing one byte is safe inside a signal
// handler, and the byte waits in the pipe until the loop reads it.
std::atomic<int> g_quitRead{-1};
std::atomic<int> g_quitWrite{-1};
std::once_flag g_pipeOnce;
// Set by the signal handler (a lock-free store is safe there).
std::atomic<bool> g_quitSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void MakeQuitPipe() {
  std::call_once(g_pipeOnce, [] {
    int ends[2];
    // Close-on-exec: a restarted program must not inherit the channel.
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // A full pipe already holds a pending quit; the writer never blocks.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    g_quitRead.store(ends[0]);
    g_quitWrite.store(ends[1]);
  });
}

// The status a quit signal ends the process with, or -1; and the message
// written first (a string literal, safe to read inside the handler).
std::atomic<int> g_endStatus{-1};
std::atomic<const char*> g_endMessage{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free);

// The sections that hold off an end by a quit signal (QuitEndHold): the
// count of open ones, a bit asking the last one out to end the process, and
// a bit marking the end under way (no new section may begin then).
std::atomic<uint32_t> g_holds{0};
constexpr uint32_t kEndAsked = 1u << 31;
constexpr uint32_t kEnding = 1u << 30;
constexpr uint32_t kHoldCount = kEnding - 1;
static_assert(std::atomic<uint32_t>::is_always_lock_free);

[[noreturn]] void EndProcess(int status) {
  if (const char* message = g_endMessage.load()) {
    [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, message, strlen(message));
  }
  _exit(status);
}

void AskLoopToQuit() {
  g_quitSignalled.store(true);
  QuitApplicationEventLoop();
}

void QuitSignal(int) {
  const int saved = errno;
  if (const int status = g_endStatus.load(); status >= 0) {
    uint32_t holds = g_holds.load();
    for (;;) {
      if ((holds & kHoldCount) == 0) {
        if (g_holds.compare_exchange_weak(holds, holds | kEnding)) EndProcess(status);
      } else if (g_holds.compare_exchange_weak(holds, holds | kEndAsked)) {
        // The last section to end ends the process.
        errno = saved;
        return;
      }
    }
  }
  AskLoopToQuit();
  errno = saved;
}

}  // namespace

bool InstallApplicationQuitSignals() {
  MakeQuitPipe();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  if (g_quitWrite.load() < 0) return false;
  struct sigaction quit {};
  quit.sa_handler = QuitSignal;
  sigemptyset(&quit.sa_mask);
  quit.sa_flags = SA_RESTART;
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &quit, nullptr);
    sigaddset(&quitSignals, signal);
  }
  pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
  return true;
}

void HoldApplicationQuitSignals() {
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&quitSignals, signal);
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
}

void SetQuitSignalsEndProcess(const char* message, int status) {
  g_endMessage.store(message);
  g_endStatus.store(status < 0 ? -1 : status);
}

bool QuitSignalReceived() { return g_quitSignalled.load(); }

QuitEndHold::QuitEndHold() {
  // The process is ending in another thread: this section never begins.
  if ((g_holds.fetch_add(1) & kEnding) != 0) {
    for (;;) pause();
  }
}

QuitEndHold::~QuitEndHold() {
  uint32_t holds = g_holds.load();
  for (;;) {
    if ((holds & kHoldCount) == 1 && (holds & kEndAsked) != 0) {
      const int status = g_endStatus.load();
      // Ending now is still wanted, unless start-up ended meanwhile: then
      // the quit goes to the loop as any later one would.
      if (g_holds.compare_exchange_weak(holds, status >= 0 ? kEnding : 0)) {
        if (status >= 0) EndProcess(status);
        AskLoopToQuit();
        return;
      }
    } else if (g_holds.compare_exchange_weak(holds, holds - 1)) {
      return;
    }
  }
}

void RunApplicationEventLoop() {
  MakeQuitPipe();
  const int fd = g_quitRead.load();
  if (fd < 0) {
    // No channel: nothing can ever ask the loop to return.
    for (;;) pause();
  }
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0) continue;  // interrupted by a signal
    char byte;
    if (read(fd, &byte, 1) == 1) return;
  }
}

void QuitApplicationEventLoop() {
  int fd = g_quitWrite.load();
  if (fd < 0) {
    MakeQuitPipe();
    fd = g_quitWrite.load();
    if (fd < 0) return;
  }
  const char byte = 'q';
  [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
}

}  // namespace zorl::platform
