// Event Manager calls of the classic event model.
//
// The receiver has no windows, keys or mouse, so no event is ever pending:
// EventAvail answers false and WaitNextEvent simply lets its sleep time pass.
// They remain because the receiver's sleep uses them to wait before its 1 ms
// tick exists.
#pragma once

#include <cstdint>

namespace zorl::platform {

using EventMask = uint16_t;

struct EventRecord {
  uint16_t what = 0;  // 0 = null event
  uint32_t message = 0;
  uint32_t when = 0;  // ticks (1/60 s)
  int32_t where = 0;
  uint16_t modifiers = 0;
};

// One system tick: 1/60 s.
constexpr uint32_t kMicrosecondsPerSystemTick = 1000000u / 60u;

// True when an event of the mask is pending (never, here); fills a null event.
bool EventAvail(EventMask mask, EventRecord* event);

// Lets other threads run.
void YieldToAnyThread();

// Waits up to sleepTicks system ticks for an event of the mask; with none
// ever arriving it returns false after that time. The region argument of the
// original (mouse region) is not used.
bool WaitNextEvent(EventMask mask, EventRecord* event, uint32_t sleepTicks, const void* mouseRegion);

}  // namespace zorl::platform
