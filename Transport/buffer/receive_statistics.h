// Receive statistics for the console, the log file and the front panel:
// CheckPrintStat reports the incoming rates at most twice a second while
// data arrives; makeStatistics logs the per-flow table.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorl::receiver {

// Written by the receive thread with every packet (its sequence number; the
// playback reader writes the time): CheckPrintStat reports only when it
// changed. LastReceivedData is the time of the last packet (0: none yet),
// StartTime that of the first.
extern std::atomic<int32_t> LastIDReceived;
extern std::atomic<uint32_t> LastReceivedData;
extern std::atomic<uint32_t> StartTime;

// Mbit/s of all payload bytes at the last status line.
extern std::atomic<double> Current_bitrate;
// Seconds since the first CheckPrintStat.
extern std::atomic<double> run_time;
// 1 while the transport rebuffers (the decoder's overlay shows it).
extern std::atomic<int32_t> IsBufferingInfoOn;
// Set once shutdown begins; no status line is printed after that.
extern std::atomic<int32_t> wasSafeExit;

// CheckPrintStat is declared with the transport's shared state.
void makeStatistics();

// The audio output's channel count for the status line, 0 while there is
// no audio output (then the audio in the output shows as 0).
int AudioOutputChannels();
void SetAudioOutputChannelsForTest(int (*hook)());
// Forgets the private state of CheckPrintStat (its next call is a first call).
void ResetCheckPrintStatForTest();

}  // namespace zorl::receiver
