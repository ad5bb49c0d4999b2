// CheckPrintStat: the status line, the rate line and the two panel lines.
// The byte and packet counters are an exponentially decaying window: every
// report older than 100 ms takes a tenth off them and moves the window start
// forward by a tenth of its age.
#include <cstdio>
#include <mutex>

#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/handoff/frame_handoff.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

std::atomic<double> Current_bitrate{0.0};
std::atomic<double> run_time{0.0};
std::atomic<int32_t> IsBufferingInfoOn{0};
std::atomic<int32_t> wasSafeExit{0};

namespace {

constexpr uint32_t kReportPeriodMs = 500;
constexpr uint32_t kDecayPeriodMs = 100;
constexpr uint32_t kLogPeriodMs = 10000;
// Rates count 1048576 bits as one megabit, which is why the report multiplies by 1024 to print
// Kbps.
constexpr double kMega = 1048576.0;

// The frame-stack thread and the frame hand-off both report: one at a time.
std::mutex g_statLock;
bool g_started = false;
uint32_t g_windowStart = 0;
uint32_t g_lastLine = 0;
uint32_t g_firstCall = 0;
int32_t g_lastID = 0;
bool g_logged = false;
uint32_t g_lastLogged = 0;

std::atomic<int (*)()> g_audioChannels{nullptr};

// The product is formed in 64 bits because nine times a large counter would overflow 32. Division
// truncates, so 5 becomes 4 and a lone 1 becomes 0.
void Decay(std::atomic<uint32_t>& counter) { counter = uint32_t(uint64_t(counter.load()) * 9 / 10); }

struct Rates {
  double total = 0, audio = 0, video = 0, parity = 0;
  double videoBytesPerPacket = 0, parityBytesPerPacket = 0, videoPacketsPerPicture = 0;
};

// Under R_THREAD.
Rates MeasureAndDecay(uint32_t now) {
  Rates r;
  // Unsigned subtraction keeps the age right when the millisecond timer wraps past zero.
  double seconds = double(now - g_windowStart) / 1000.0;
  // A window of no length has no rate yet.
  if (seconds > 0) {
    auto rate = [&](uint32_t bytes) { return double(float(double(bytes) * 8.0 / seconds / kMega)); };
    r.total = rate(TempBytesIn);
    r.audio = rate(TempABytesIn);
    r.video = rate(TempVBytesIn);
    r.parity = rate(TempFBytesIn);
  }
  if (TempVPacketsIn != 0) r.videoBytesPerPacket = double(TempVBytesIn) / TempVPacketsIn;
  if (TempFPacketsIn != 0) r.parityBytesPerPacket = double(TempFBytesIn) / TempFPacketsIn;
  if (TempVFramesInD != 0) r.videoPacketsPerPicture = double(TempVPacketsInD) / TempVFramesInD;
  Current_bitrate = r.total;
  // Both marks feed the early return in CheckPrintStatReport: the next report needs a further
  // period and a newer packet ID.
  g_lastLine = now;
  g_lastID = LastIDReceived;
  run_time = double(now - g_firstCall) / 1000.0;
  if (now - g_windowStart > kDecayPeriodMs) {
    // Age and counters shrink by the same tenth, so the rate is preserved: 500000 bytes over 1000
    // ms become 450000 over 900 ms. With a report about every 500 ms the window settles near 5
    // seconds.
    g_windowStart += (now - g_windowStart) / 10;
    for (auto* c : {&TempBytesIn, &TempABytesIn, &TempVBytesIn, &TempFBytesIn, &TempVPacketsIn, &TempFPacketsIn,
                    &TempVPacketsInD, &TempVFramesInD})
      Decay(*c);
  }
  return r;
}

}  // namespace

int AudioOutputChannels() {
  auto hook = g_audioChannels.load();
  return hook ? hook() : 0;
}

void SetAudioOutputChannelsForTest(int (*hook)()) { g_audioChannels.store(hook); }

// Clearing g_started makes the next report take new baselines; the traffic counters keep their
// values.
void ResetCheckPrintStatForTest() {
  std::lock_guard<std::mutex> hold(g_statLock);
  g_started = false;
  g_logged = false;
}

void CheckPrintStatReport() {
  std::lock_guard<std::mutex> hold(g_statLock);
  uint32_t now = timeGetTime();
  if (!g_started) {
    g_started = true;
    // The first call only sets baselines: with g_lastLine equal to now, the check below returns.
    g_windowStart = g_lastLine = g_firstCall = now;
    g_lastID = LastIDReceived;
  }
  // While no new packet ID arrives nothing is printed and the counters do not decay.
  if (now - g_lastLine <= kReportPeriodMs || LastIDReceived == g_lastID) return;

  // ReadPacket takes this lock too, so it is held for the measurement alone and not during the
  // slower printing.
  EnterCriticalSection(&R_THREAD);
  Rates r = MeasureAndDecay(now);
  LeaveCriticalSection(&R_THREAD);

  char picture[64];
  std::snprintf(picture, sizeof picture, "%dx%d-%s", int(W), int(H), ColorSpace == 1 ? "4:2:2" : "4:2:0");
  // Leaving here skips only the output; the window has already been decayed and the report marks
  // moved.
  if (wasSafeExit != 0 || stackFramesAvailable < 0) return;

  int audioIn = int(int64_t(GetSamplesInPlayMode()) * AudioOutputChannels() / 1024);
  // Percentage of the traffic that is neither audio nor video. The 0.001 prevents division by
  // zero: a total of 10 with audio 1 and video 7 gives 19.
  int overhead = int((r.total - r.audio - r.video) * 100 / (0.001 + r.total));
  int seconds = int(run_time.load());
  const char* fec = FEC_SIZE != 0 ? "FEC" : "";
  char line[512];
  // The run time is split by integer division: 3725 seconds print as 1h, 2m, 5s.
  std::snprintf(line, sizeof line, "|%2.2f Mbps|%s|FEC=%s%%|AI=%2dK S=%4d B=%4dK [L=%1d R=%1d] OV=%d|%dh:%2dm:%2ds|",
                r.total, picture, FEC_SIZE != 0 ? "ON" : "OFF", audioIn, ThreadedIndex.load(),
                int(BytesInPacketBuffer / 1024), totalFrameLoss.load(), totalFrameFECrestored.load(), overhead,
                seconds / 3600, seconds / 60 % 60, seconds % 60);
  StdOutPrint("%s\n", line);
  // g_logged lets the first line into the log at once; later ones wait out the log period.
  if (!g_logged || now - g_lastLogged > kLogPeriodMs) {
    g_logged = true;
    g_lastLogged = now;
    PrintLogEcho("%s", line);
  }
  // During a rebuffer the panel's first line shows the notice instead of rates, and the rate line
  // is not printed.
  if (IsInRebuffer()) {
    IsBufferingInfoOn = 1;
    LCD_PRINT_1("Buffering ...");
  } else {
    IsBufferingInfoOn = 0;
    StdOutPrint("%4d Kbps|VID %4d|AUD %2d|FEC %3d|OVR %2d|%s|%s|V.PK/F=%2.1f|VID.PK=%d|FEC.PK=%d\n",
                int(r.total * 1024), int(r.video * 1024), int(r.audio * 1024), int(r.parity * 1024), overhead, fec,
                AudioCodecStr.load(), r.videoPacketsPerPicture, int(r.videoBytesPerPacket),
                int(r.parityBytesPerPacket));
    LCD_PRINT_1("%1.1fM L=%d,R=%d %s", r.total, totalFrameLoss.load(), totalFrameFECrestored.load(), fec);
  }
  LCD_PRINT_2("%dx%d BUF=%dK", int(W), int(H), int(BytesInPacketBuffer / 1024));
}

}  // namespace zorl::receiver
