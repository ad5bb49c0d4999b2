#include "Transport/metadata/slice_layout_check.h"

#include <atomic>
#include <cstdint>

#include "Services/log/log_output.h"
#include "Transport/emergency_exit.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// The stop code of a run that cannot go on: no restart follows.
constexpr int kRunEndsCode = 1;

// Width in the high half, height in the low: one store, never a torn pair.
std::atomic<uint64_t> g_announced{0};
std::atomic<bool> g_refused{false};
std::atomic<void (*)()> g_runFailed{nullptr};

}  // namespace

bool SliceLayoutPlayable(int height, int count) { return count == 0 || height >= 720 || height == 540; }

std::string SliceLayoutRefusal(int width, int height, int count) {
  return "Stream refused: " + std::to_string(width) + "x" + std::to_string(height) + " in " + std::to_string(count) +
         " slices is not a layout the receiver plays; pictures " + std::to_string(height) +
         " lines high play only as one picture (in slices: 540 lines, or 720 and more)";
}

void NoteAnnouncedPictureSize(int width, int height) {
  g_announced.store(uint64_t(uint32_t(width)) << 32 | uint32_t(height));
}

void ForgetAnnouncedPictureSize() { NoteAnnouncedPictureSize(0, 0); }

namespace {

// Says why, marks the run failed and ends it, once.
void Refuse(int w, int h, int count) {
  if (!g_refused.exchange(true)) {
    StdOutPrint("%s\n", SliceLayoutRefusal(w, h, count).c_str());
    // The run's last word: out now, not left pending where the lines the
    // shutdown prints could replace it before the console thread runs.
    FlushConsoleText();
    if (auto hook = g_runFailed.load()) hook();
    if (SetEmergencyExit(kRunEndsCode)) WakeDecoderUp();
  }
}

// The band height of pictures `height` lines high in `count` slices: whole
// macroblock rows.
int SliceBandHeight(int height, int count) { return (height / count + 15) & ~15; }

}  // namespace

bool RefuseUnplayableSliceLayout(int count) {
  const uint64_t announced = g_announced.load();
  const int w = int(uint32_t(announced >> 32));
  const int h = int(uint32_t(announced));
  if (count == 0 || h <= 0 || SliceLayoutPlayable(h, count)) return false;
  Refuse(w, h, count);
  return true;
}

bool RefuseUnplayableSlicedFrame(int width, int bandHeight, int count) {
  if (count == 0 || bandHeight <= 0 || int(uint32_t(g_announced.load())) > 0) return false;
  // Bands are whole macroblock rows: 540 lines come as two bands of 272.
  int h = count * bandHeight;
  if (h == 2 * SliceBandHeight(540, 2)) h = 540;
  if (SliceLayoutPlayable(h, count)) return false;
  Refuse(width, h, count);
  return true;
}

void ResetSliceLayoutRefusal() { g_refused.store(false); }

void SetRunFailedHook(void (*hook)()) { g_runFailed.store(hook); }

}  // namespace zorl::receiver
