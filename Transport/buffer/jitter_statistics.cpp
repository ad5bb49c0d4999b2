/*
 * Keeps three running tallies of reordering depth per flow and prints them as averages and peaks.
 * Each sample goes into both the whole-run map and the current-window map. A report merges the
 * current and previous windows, prints one block per flow, then makes the current window the
 * previous one and empties it. The starter, the elapsed test and the report share one window
 * start, so the window has to be started before its age is tested.
 */
#include "Transport/buffer/jitter_statistics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/transport_clock.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::map<uint64_t, CTempStat> tempStat;
std::map<uint64_t, CTempStat> tempStat_cur;
std::map<uint64_t, CTempStat> tempStat_old;

namespace {

constexpr char kDashes116[] =
    "--------------------------------------------------------------------------------------------------------------------"
    "\n";
static_assert(sizeof kDashes116 == 116 + 2);

bool g_windowStarted = false;
time_t g_windowStart = 0;

void AddTo(std::map<uint64_t, CTempStat>& stats, uint64_t key, uint32_t depth, uint32_t nowMs) {
  // A flow's first sample seeds last, sum and peak alike and fixes its time, which later samples
  // leave alone: depths 3 then 5 give last 5, sum 8, peak 5, count 2.
  auto it = stats.find(key);
  if (it == stats.end()) {
    stats.emplace(key, CTempStat{depth, depth, depth, nowMs, 1});
    return;
  }
  CTempStat& s = it->second;
  s.last = depth;
  s.sum += depth;
  s.peak = std::max<uint64_t>(s.peak, depth);
  ++s.count;
}

const CTempStat* Find(const std::map<uint64_t, CTempStat>& stats, uint64_t key) {
  auto it = stats.find(key);
  return it == stats.end() ? nullptr : &it->second;
}

void ReportFlow(uint64_t key) {
  const CTempStat* cur = Find(tempStat_cur, key);
  const CTempStat* old = Find(tempStat_old, key);
  const CTempStat* whole = Find(tempStat, key);
  // Sums and counts are merged before dividing, so the fuller window weighs more: sum 6 of 3
  // samples and sum 10 of 1 give 16 / 4 = 4, not the 6 that averaging both averages would give.
  uint64_t sum10 = (cur ? cur->sum : 0) + (old ? old->sum : 0);
  uint64_t count10 = (cur ? cur->count : 0) + (old ? old->count : 0);
  uint64_t peak10 = std::max<uint64_t>(cur ? cur->peak : 0, old ? old->peak : 0);
  uint32_t avg10 = count10 ? uint32_t(sum10 / count10) : 0;
  uint32_t avg = whole && whole->count ? uint32_t(whole->sum / whole->count) : 0;
  uint32_t peak = whole ? uint32_t(whole->peak) : 0;
  uint32_t last = cur && cur->count ? cur->last : (old ? old->last : 0);
  char address[INET_ADDRSTRLEN];
  StdOutPrint("%s", kDashes116);
  StdOutPrint("%s:%d || AVG_10=%u|PEAK_10=%u || AVG=%u|PEAK=%u || LAST_JITTER=%u || NETWORK_JITTER=%d|NETWORK_JITTER2=%d ||\n",
              JitterFlowAddress(key, address), JitterFlowPort(key), avg10, uint32_t(peak10), avg, peak, last,
              NETWORK_JITTER.load(), NETWORK_JITTER2.load());
  StdOutPrint("%s", kDashes116);
}

}  // namespace

uint64_t JitterFlowKey(std::span<const uint8_t> source) {
  uint32_t address = 0;
  uint16_t port = 0;
  // A source shorter than 6 bytes leaves both parts zero, so all such packets share flow key 0.
  if (source.size() >= 6) {
    std::memcpy(&address, source.data(), 4);
    std::memcpy(&port, source.data() + 4, 2);
  }
  return (uint64_t(port) << 32) | address;
}

char* JitterFlowAddress(uint64_t key, std::span<char> text) {
  in_addr a{};
  a.s_addr = uint32_t(key);
  if (!inet_ntop(AF_INET, &a, text.data(), socklen_t(text.size())) && !text.empty()) text[0] = 0;
  return text.data();
}

int JitterFlowPort(uint64_t key) { return int(uint32_t(key >> 32)); }

void AddJitterSample(uint64_t key, uint32_t depth, uint32_t nowMs) {
  AddTo(tempStat, key, depth, nowMs);
  AddTo(tempStat_cur, key, depth, nowMs);
}

void StartJitterWindowOnce() {
  if (g_windowStarted) return;
  g_windowStarted = true;
  g_windowStart = TransportWallSeconds();
}

bool JitterWindowElapsed() { return TransportWallSeconds() - g_windowStart >= 10; }

void ReportJitterWindow() {
  std::map<uint64_t, bool> flows;
  for (const auto& [key, stat] : tempStat_cur) flows[key] = true;
  for (const auto& [key, stat] : tempStat_old) flows[key] = true;
  for (const auto& [key, present] : flows) ReportFlow(key);
  // The copy has to come before the clear. A flow without samples in both windows drops out of the
  // report, while its whole-run record stays.
  tempStat_old = tempStat_cur;
  tempStat_cur.clear();
  g_windowStart = TransportWallSeconds();
}

void ResetJitterStatisticsForTest() {
  tempStat.clear();
  tempStat_cur.clear();
  tempStat_old.clear();
  g_windowStarted = false;
  g_windowStart = 0;
}

}  // namespace zorl::receiver
