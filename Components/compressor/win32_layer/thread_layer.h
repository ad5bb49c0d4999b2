// The compressor bundle's own Win32-style layer: events, critical sections,
// threads, a millisecond clock, sleeping and memory calls under their Win32
// names, on POSIX threads. It lives beside the receiver's layer of the same
// names (namespace zorl::receiver) and shares nothing with it: its own
// clock origin, its own SystemTimerEvent.
//
// What callers rely on:
// - every event starts unsignalled (the reset-mode and initial-state
//   arguments are ignored); an infinite wait consumes the signal, a timed
//   wait only looks at it;
// - a timed wait sleeps its full time in 1 ms sleeps and then answers
//   WAIT_OBJECT_0 when the event is set (leaving it set) or WAIT_TIMEOUT;
// - Sleep counts ticks of SystemTimerEvent when that holds an event, and
//   otherwise pumps the event queue against the clock;
// - closing or waiting on something that is not an event, an uninitialised
//   critical section, or a SystemTimerEvent that holds something that is not
//   an event prints a fixed message to standard output and ends the process
//   with status 1.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zorl::bundle {

using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
// A critical section is a variable holding its lock, null while
// uninitialised.
using CRITICAL_SECTION = std::mutex*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_READWRITE = 0x04;
// The only priority SetThreadPriority acts on: first-in-first-out
// scheduling at priority 99.
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;

// The bundle's tick: empty unless its owner stores an event here, which it
// then signals once per millisecond.
extern std::atomic<HANDLE> SystemTimerEvent;

HANDLE CreateEventHandle(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
void SetEvent(HANDLE event);
void ResetEvent(HANDLE event);
// Wakes every waiter, then releases the event. Returns 0. The caller closes
// an event only when no thread waits on it any more.
BOOL CloseHandle(HANDLE event);
// INFINITE: waits until the event is set and clears it; 0: looks at once;
// any other time: Sleep(1) that many times (none on SystemTimerEvent
// itself), then looks. WAIT_OBJECT_0 when the event is set, else
// WAIT_TIMEOUT.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);

// Starts the function on a new thread. Returns the thread's handle, or null
// (with nothing left allocated) when the thread cannot be started. The
// handle stays valid until the function returns or the thread is
// terminated. Stack size, flags and the id out are ignored.
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE function, void* argument,
                    DWORD creationFlags, DWORD* threadId);
// The new thread's body: runs the function of the start block, then
// releases the thread's records.
void* MacThreadFunction(void* startBlock);
// Cancels a thread that is still running; its records are released as it
// ends. Returns 0.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// Priority 1 moves the thread to first-in-first-out scheduling at priority
// 99, printing "sched_getparam failure" or "sched_setparam failure" for a
// call that fails; other priorities change nothing. Returns 0 for a null
// handle or a failed change, 1 otherwise.
BOOL SetThreadPriority(HANDLE thread, int priority);

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Milliseconds since the bundle's first clock reading, plus 1.
DWORD timeGetTime();
// A value negative as a signed number returns at once; 0 makes one step;
// otherwise steps until that many steps are made or more than that many
// milliseconds have passed. A step waits for the next tick of
// SystemTimerEvent, or without one pumps the event queue for one system
// tick.
void Sleep(DWORD milliseconds);

void* VirtualAlloc(void* address, size_t size, DWORD allocationType, DWORD protection);
// Releases the block only for MEM_RELEASE; 1, or 0 for a null block.
BOOL VirtualFree(void* block, size_t size, DWORD freeType);
void* GlobalAlloc(unsigned flags, size_t size);
void* GlobalFree(void* block);  // null
void* GlobalLock(void* block);  // the block itself
void GlobalUnlock(void* block);

// Test hook: the next CreateThread fails as if the system had refused the
// thread with this error number (0 turns the hook off).
void FailNextThreadStartForTest(int error);
// Test hook: how many threads wait for the event to be set.
uint32_t BlockedWaitersForTest(HANDLE event);

}  // namespace zorl::bundle
