/*
 * Answers as an event queue that is always empty: both queries return false and, given a record,
 * reset it and stamp the time in system ticks. Waiting is a plain sleep that no event cuts short.
 */
#include "Platform/carbon/event_manager.h"

#include <sched.h>
#include <time.h>

#include "Platform/carbon/microseconds.h"

namespace zorl::platform {
namespace {

void FillNullEvent(EventRecord* event) {
  if (!event) return;
  *event = EventRecord{};
  event->when = uint32_t(Microseconds64() / kMicrosecondsPerSystemTick);
}

}  // namespace

bool EventAvail(EventMask, EventRecord* event) {
  FillNullEvent(event);
  return false;
}

void YieldToAnyThread() { sched_yield(); }

bool WaitNextEvent(EventMask, EventRecord* event, uint32_t sleepTicks, const void*) {
  if (sleepTicks > 0) {
    uint64_t us = uint64_t(sleepTicks) * kMicrosecondsPerSystemTick;
    timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000};
    // An interrupted sleep leaves the remaining time in ts, so the loop finishes the full wait.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  FillNullEvent(event);
  return false;
}

}  // namespace zorl::platform
