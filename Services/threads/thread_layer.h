// The receiver's threads, events, locks and millisecond clock, under the
// Win32 names its code is written against, on POSIX threads.
//
// Differences from Win32 that callers rely on:
// - every event is created non-signalled; the reset-mode and initial-state
//   arguments are ignored;
// - an infinite wait consumes the signal, a timed wait only looks at it and
//   returns the handle itself when it runs out;
// - SetEvent wakes every thread blocked in an infinite wait;
// - timeGetTime counts from its first use (the first value is 1);
// - Sleep counts ticks of SystemTimerEvent once that event exists.
// Misuse that no caller can recover from (closing a bad handle, using an
// uninitialised critical section, a thread that cannot be started) prints a
// fixed message to standard output and ends the process with a failure
// status.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zorl::receiver {

using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int;
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
// A critical section is a slot that holds its lock, null while uninitialised.
using CRITICAL_SECTION = std::mutex*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr uintptr_t WAIT_OBJECT_0 = 0;
// Result of a wait on something that is not an event.
constexpr uintptr_t WAIT_FAILED = ~uintptr_t{0};
constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_DECOMMIT = 0x4000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_READWRITE = 0x04;

// The 1 ms tick that every sleep and waiting loop counts (created and driven
// by start-up; null until then, when Sleep polls the clock instead).
extern std::atomic<HANDLE> SystemTimerEvent;

HANDLE CreateEventHandle(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
HANDLE SetEvent(HANDLE event);
HANDLE ResetEvent(HANDLE event);
// 0 (WAIT_OBJECT_0) when the event was found signalled; the handle itself
// when a timed wait ran out; WAIT_FAILED for a handle that is not an event.
uintptr_t WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Joins a thread, or releases and frees an event. Returns 0.
BOOL CloseHandle(HANDLE handle);

HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE startRoutine,
                    void* parameter, DWORD creationFlags, pthread_t* threadId);

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Returns after the millisecond clock has advanced by more than the argument,
// on a tick of SystemTimerEvent; 0 waits for one tick; a value negative as a
// signed number returns at once. The result is the time slept (unused).
DWORD Sleep(DWORD milliseconds);
DWORD timeGetTime();

void* VirtualAlloc(void* address, size_t size, DWORD allocationType, DWORD protection);
BOOL VirtualFree(void* pointer, size_t size, DWORD freeType);

// Test hook: the next CreateThread fails as if pthread_create had returned
// the given error number (0 turns the hook off).
void FailNextThreadCreationForTest(int error);
// Test hooks: how many threads are blocked in an infinite wait on the event;
// wake them all as a spurious wake-up would (no SetEvent).
uint32_t BlockedWaitersForTest(HANDLE event);
void SpuriousWakeForTest(HANDLE event);

}  // namespace zorl::receiver
