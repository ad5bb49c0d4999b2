// Records behind the layer's handles.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Components/compressor/win32_layer/thread_layer.h"

namespace zorl::bundle::detail {

constexpr uint32_t kEventMagic = 0x453475FF;
constexpr char kNotAnEvent[] = "Uninitialized sync object section!!!!\n";

// Starts with the magic word that tells an event from anything else.
struct EventObject {
  uint32_t magic;
  pthread_cond_t cond;
  pthread_mutex_t lock;
  int signalled;
  uint32_t waiters;  // threads blocked waiting for the flag (test hook)
};

// One word: the POSIX thread id. The handle of a thread points to it.
struct ThreadRecord {
  pthread_t thread;
};

// Handed to the new thread.
struct StartBlock {
  ThreadRecord* record;
  void* argument;
  LPTHREAD_START_ROUTINE function;
  // Set once CreateThread has stored the thread id: until then the new
  // thread must not release the record the id is written into.
  std::atomic<bool> published{false};
};

inline bool IsEvent(HANDLE handle) {
  if (!handle) return false;
  uint32_t word;
  std::memcpy(&word, handle, sizeof word);
  return word == kEventMagic;
}

// Waits until the event is set, then clears it.
void WaitAndClear(EventObject* event);

// Prints the message to standard output and ends the process with status 1.
[[noreturn]] void FatalStop(const char* message);

}  // namespace zorl::bundle::detail
