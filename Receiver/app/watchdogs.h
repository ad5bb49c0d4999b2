// Watchdog threads that bound the phases where a hang would otherwise keep
// transport-decoder running forever: start-up (30 s), raw-file playback
// (5 s without a heartbeat), the end of the decoder thread (10 s) and the
// shutdown itself (120 s). An expiry is a failed run: the message is
// printed and the process ends with status 1 (through the orderly shutdown
// where one can still run). Threads are never joined; each polls its flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "Services/threads/thread_layer.h"

namespace zorl::receiver {

extern std::atomic<int32_t> WD_OpCompleted;   // 0 while the start-up watchdog is armed
extern std::atomic<int32_t> WD_OpCompleted2;  // 0 while the end-of-decoder watchdog is armed
extern std::atomic<int32_t> WExit;            // 1 while the exit watchdog is armed
extern std::atomic<int32_t> WatchDog3D;       // raw-playback heartbeat, set by the watched path
extern std::atomic<HANDLE> WatchDogThreadHandle;

// Start-up watchdog: clears WD_OpCompleted, logs its start and starts
// WatchDogThread. Returns the thread handle (callers do not keep it).
HANDLE StartWatchDogThread();
void StopWatchDog();
HANDLE StartWatchDogThread2();
void StopWatchDog2();
void StartWatchDogExitThread();
void StopWatchDogExit();
// The end of a run that ends the process (a movie finished, settings
// stored): its time grows with the disk's load, not only with a hang, so it
// runs under the exit watchdog's bound rather than the decoder's end
// watchdog. Disarms the end watchdog; arms the exit watchdog unless armed.
void HandOverToExitWatchdog();
// The settings write at the end of the decoder thread, in every run: its
// time too grows with the disk's load. The end watchdog does not count the
// time between these two calls; the exit watchdog's limit bounds it
// instead, whether or not that watchdog is armed.
void SuspendEndWatchdog();
void ResumeEndWatchdog();

DWORD WatchDogThread(void* parameter);
DWORD WatchDogThread2(void* parameter);
DWORD WatchDogThreadExit(void* parameter);
// Started directly by the decoder thread when a raw file is open; never
// returns (it ends with the process).
DWORD WatchDog3DThread(void* parameter);

// Test hooks: the millisecond clock the watchdogs read (null: timeGetTime),
// and the limits in milliseconds (start-up, raw playback, end of decoder,
// exit; 0 keeps the current value).
void SetWatchdogClockForTest(uint32_t (*clock)());
void SetWatchdogLimitsForTest(uint32_t startup, uint32_t raw, uint32_t decoderEnd, uint32_t exit);

}  // namespace zorl::receiver
