// Records behind the thread layer's handles. Both begin with a 32-bit magic
// word that tells them apart; a handle whose first word is neither is not
// one of ours.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver::detail {

constexpr uint32_t kEventMagic = 0x453475FF;
constexpr uint32_t kThreadMagic = 0x553475FF;

struct EventObject {
  uint32_t magic;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint32_t signalled;
  // Counts SetEvent calls: an infinite waiter leaves only when it has moved,
  // so a spurious wake-up is never taken for a signal, and one SetEvent still
  // releases every waiter even after the first of them cleared the flag.
  uint64_t generation;
  uint32_t waiters;  // threads blocked in an infinite wait
  bool closing;
};

struct ThreadObject {
  uint32_t magic;
  pthread_t thread;
  void* parameter;
  LPTHREAD_START_ROUTINE startRoutine;
};

inline uint32_t MagicOf(HANDLE handle) {
  uint32_t word;
  std::memcpy(&word, handle, sizeof word);
  return word;
}

inline bool IsEvent(HANDLE handle) { return handle && MagicOf(handle) == kEventMagic; }
inline bool IsThread(HANDLE handle) { return handle && MagicOf(handle) == kThreadMagic; }

// Prints the message to standard output and ends the process with a failure
// status: the orderly stop on a programming error that no caller recovers
// from.
[[noreturn]] void FatalStop(const char* message);

}  // namespace zorl::receiver::detail
