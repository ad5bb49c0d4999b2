// Events: a signalled flag under a lock, with a condition variable.
#include <new>

#include "Components/compressor/win32_layer/handle_records.h"

namespace zorl::bundle {

using detail::EventObject;

// While this is null, Sleep pumps the event queue instead of waiting for ticks.
std::atomic<HANDLE> SystemTimerEvent{nullptr};

namespace detail {

// The loop covers spurious wakeups and lost races: a broadcast wakes all waiters, but the first to
// get the lock clears the flag and the others wait again. So one SetEvent releases one waiter.
void WaitAndClear(EventObject* event) {
  pthread_mutex_lock(&event->lock);
  ++event->waiters;
  while (!event->signalled) pthread_cond_wait(&event->cond, &event->lock);
  --event->waiters;
  event->signalled = 0;
  pthread_mutex_unlock(&event->lock);
}

}  // namespace detail

namespace {

bool IsSignalled(EventObject* event) {
  pthread_mutex_lock(&event->lock);
  bool signalled = event->signalled != 0;
  pthread_mutex_unlock(&event->lock);
  return signalled;
}

EventObject* EventOrStop(HANDLE handle) {
  if (!detail::IsEvent(handle)) detail::FatalStop(detail::kNotAnEvent);
  return static_cast<EventObject*>(handle);
}

}  // namespace

// The arguments are ignored: each event starts unsignalled, and whether a wait resets it depends
// on the kind of wait.
HANDLE CreateEventHandle(void*, BOOL, BOOL, const char*) {
  auto* event = new (std::nothrow) EventObject{};
  if (!event) return nullptr;
  event->magic = detail::kEventMagic;
  pthread_cond_init(&event->cond, nullptr);
  pthread_mutex_init(&event->lock, nullptr);
  return event;
}

// Signals do not add up; setting an event twice before a wait still releases one waiter.
void SetEvent(HANDLE handle) {
  if (!handle) return;
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->lock);
  event->signalled = 1;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->lock);
}

void ResetEvent(HANDLE handle) {
  if (!handle) return;
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->lock);
  event->signalled = 0;
  pthread_mutex_unlock(&event->lock);
}

// A null handle, or one without the event magic, ends the process instead of returning an error.
BOOL CloseHandle(HANDLE handle) {
  EventObject* event = EventOrStop(handle);
  pthread_mutex_lock(&event->lock);
  event->signalled = 1;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->lock);
  pthread_mutex_destroy(&event->lock);
  pthread_cond_destroy(&event->cond);
  event->magic = 0;
  delete event;
  return 0;
}

// Only an infinite wait consumes the signal; a zero or timed wait reads the flag at the end and
// leaves it set. A 20 ms wait on an event already set still makes twenty Sleep(1) calls before it
// returns WAIT_OBJECT_0.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  EventObject* event = EventOrStop(handle);
  if (milliseconds == INFINITE) {
    detail::WaitAndClear(event);
    return WAIT_OBJECT_0;
  }
  // A timed wait sleeps its whole time without looking; on the tick itself
  // it must not sleep, as each sleep would consume the tick it waits for.
  if (milliseconds != 0 && handle != SystemTimerEvent.load()) {
    for (DWORD step = 0; step < milliseconds; ++step) Sleep(1);
  }
  return IsSignalled(event) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

uint32_t BlockedWaitersForTest(HANDLE handle) {
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->lock);
  uint32_t waiters = event->waiters;
  pthread_mutex_unlock(&event->lock);
  return waiters;
}

}  // namespace zorl::bundle
