// Events: a flag, a mutex and a condition variable per event.
#include <cstdio>
#include <new>

#include "Services/threads/handle_records.h"

namespace zorl::receiver {

using detail::EventObject;

std::atomic<HANDLE> SystemTimerEvent{nullptr};

namespace {

constexpr char kWaitMisuse[] = "WaitForSingleObject: Uninitialized sync object section!!!!\n";
constexpr char kCloseMisuse[] = "CloseHandle: Uninitialized sync object section!!!!\n";

// Reads the flag without clearing it, so a timed wait leaves the signal for an infinite one.
bool LookAtFlag(EventObject* event) {
  pthread_mutex_lock(&event->mutex);
  bool signalled = event->signalled != 0;
  pthread_mutex_unlock(&event->mutex);
  return signalled;
}

uintptr_t WaitInfinite(EventObject* event) {
  pthread_mutex_lock(&event->mutex);
  // A flag that is already set is consumed at once, without blocking.
  if (!event->signalled) {
    // Remembered under the mutex, so no SetEvent can slip in between this and the wait. If two
    // threads wait at generation 5 and SetEvent makes it 6, both leave, although the first one has
    // cleared the flag.
    uint64_t generation = event->generation;
    ++event->waiters;
    while (event->generation == generation) pthread_cond_wait(&event->cond, &event->mutex);
    --event->waiters;
    // The closer waits until every released waiter has let go of the mutex.
    if (event->closing && event->waiters == 0) pthread_cond_broadcast(&event->cond);
  }
  event->signalled = 0;
  pthread_mutex_unlock(&event->mutex);
  return WAIT_OBJECT_0;
}

// Releases the waiters just as SetEvent does, so they return WAIT_OBJECT_0, then blocks until the
// last has left before destroying the mutex and condition. No other thread may start using the
// handle once closing has begun.
void CloseEvent(EventObject* event) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = 1;
  ++event->generation;
  event->closing = true;
  pthread_cond_broadcast(&event->cond);
  while (event->waiters > 0) pthread_cond_wait(&event->cond, &event->mutex);
  event->magic = 0;
  pthread_mutex_unlock(&event->mutex);
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->mutex);
  delete event;
}

}  // namespace

HANDLE CreateEventHandle(void*, BOOL, BOOL, const char*) {
  // The braces zero the record, so the event starts unsignalled at generation 0. The magic word is
  // what later lets IsEvent recognise the handle.
  auto* event = new (std::nothrow) EventObject{};
  if (!event) return nullptr;
  event->magic = detail::kEventMagic;
  pthread_mutex_init(&event->mutex, nullptr);
  pthread_cond_init(&event->cond, nullptr);
  return event;
}

HANDLE SetEvent(HANDLE handle) {
  if (!handle) return nullptr;
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->mutex);
  // With nobody blocked, the flag stays set until the next infinite wait or ResetEvent clears it.
  event->signalled = 1;
  ++event->generation;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->mutex);
  return handle;
}

HANDLE ResetEvent(HANDLE handle) {
  if (!handle) return nullptr;
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->mutex);
  // The generation is left alone, so waiters that an earlier SetEvent released still leave.
  event->signalled = 0;
  pthread_mutex_unlock(&event->mutex);
  return handle;
}

uintptr_t WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // A null or foreign handle is reported and the caller goes on, whereas CloseHandle ends the
  // process for one.
  if (!detail::IsEvent(handle)) {
    std::fputs(kWaitMisuse, stdout);
    return WAIT_FAILED;
  }
  auto* event = static_cast<EventObject*>(handle);
  if (milliseconds == INFINITE) return WaitInfinite(event);
  if (milliseconds == 0) return LookAtFlag(event) ? WAIT_OBJECT_0 : reinterpret_cast<uintptr_t>(handle);
  // A timed wait only looks. On the tick itself it must not sleep between
  // the looks: the sleep would consume the very tick it is looking for.
  bool isTick = handle == SystemTimerEvent.load();
  // Here milliseconds counts looks: 5 means up to five, each after its own Sleep(1) unless the
  // handle is the tick.
  for (DWORD look = 0; look < milliseconds; ++look) {
    if (!isTick) Sleep(1);
    if (LookAtFlag(event)) return WAIT_OBJECT_0;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

BOOL CloseHandle(HANDLE handle) {
  if (detail::IsThread(handle)) {
    auto* thread = static_cast<detail::ThreadObject*>(handle);
    // Blocks until the thread has ended; only then is its record freed.
    pthread_join(thread->thread, nullptr);
    thread->magic = 0;
    delete thread;
    return 0;
  }
  if (detail::IsEvent(handle)) {
    CloseEvent(static_cast<EventObject*>(handle));
    return 0;
  }
  // Null also ends here, since both checks reject it. FatalStop does not return, so no result is
  // needed.
  detail::FatalStop(kCloseMisuse);
}

uint32_t BlockedWaitersForTest(HANDLE handle) {
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->mutex);
  uint32_t waiters = event->waiters;
  pthread_mutex_unlock(&event->mutex);
  return waiters;
}

void SpuriousWakeForTest(HANDLE handle) {
  auto* event = static_cast<EventObject*>(handle);
  pthread_mutex_lock(&event->mutex);
  // The generation stays the same, so threads in WaitInfinite wake, find it unmoved and block
  // again.
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->mutex);
}

}  // namespace zorl::receiver
