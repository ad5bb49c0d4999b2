// Per-flow reordering statistics of automatic jitter sizing: for each source
// (address and port) the depths of its packets over the whole run, over the
// current 10-second window and over the previous one, and the window report.
// Touched only under R_THREAD, from SortPaketsBySeq.
#pragma once

#include <cstdint>
#include <map>
#include <span>

namespace zorl::receiver {

struct CTempStat {
  uint32_t last;   // last sample
  uint64_t sum;    // sum of samples
  uint64_t peak;   // largest sample
  uint32_t time;   // time of the first sample, ms
  uint64_t count;  // samples
};

// Keyed by flow: low 32 bits the IPv4 address as it lies in the slot block
// (network order), high 32 bits the port.
extern std::map<uint64_t, CTempStat> tempStat;
extern std::map<uint64_t, CTempStat> tempStat_cur;
extern std::map<uint64_t, CTempStat> tempStat_old;

// The flow key of the 6 source bytes of a slot block.
uint64_t JitterFlowKey(std::span<const uint8_t> source);
// "a.b.c.d" of a flow key into text (at least 16 bytes); returns text.
char* JitterFlowAddress(uint64_t key, std::span<char> text);
int JitterFlowPort(uint64_t key);

// Adds one depth to the flow's whole-run and current-window records.
void AddJitterSample(uint64_t key, uint32_t depth, uint32_t nowMs);
// Starts the first window at the first call; later calls do nothing.
void StartJitterWindowOnce();
// True when at least 10 s of wall-clock time have passed since the window
// started.
bool JitterWindowElapsed();
// Prints the window report of every flow of the current and the previous
// window and starts a new window.
void ReportJitterWindow();

// Test hook: empties the three maps and forgets the window start.
void ResetJitterStatisticsForTest();

}  // namespace zorl::receiver
