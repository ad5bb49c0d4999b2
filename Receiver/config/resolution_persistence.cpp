// LoadResolution and SaveResolution: the picture geometry in the settings.
#include <cstdio>

#include "Receiver/app/startup.h"
#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {
namespace {

constexpr int kMinSliceHeight = 32;
constexpr int kMaxSliceHeight = 4096;

// Pointers to the separate slice globals, so that the loops below can address slice k by index;
// the order must match the key tables in SliceKey.
int* const kSliceWidths[8] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
int* const kSliceHeights[8] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};

// k must be 0 to 7, as the tables are not range-checked. Any axis other than 'W' selects a height
// key.
const char* SliceKey(char axis, int k) {
  static const char* const kWidthKeys[8] = {"SliceW0", "SliceW1", "SliceW2", "SliceW3",
                                            "SliceW4", "SliceW5", "SliceW6", "SliceW7"};
  static const char* const kHeightKeys[8] = {"SliceH0", "SliceH1", "SliceH2", "SliceH3",
                                             "SliceH4", "SliceH5", "SliceH6", "SliceH7"};
  return axis == 'W' ? kWidthKeys[k] : kHeightKeys[k];
}

void PrintSliceLines() {
  StdOutPrint("SliceW0=%d,SliceW1=%d,SliceW2=%d,SliceW3=%d\n", SliceW0, SliceW1, SliceW2, SliceW3);
  StdOutPrint("SliceH0=%d,SliceH1=%d,SliceH2=%d,SliceH3=%d\n", SliceH0, SliceH1, SliceH2, SliceH3);
}

// Holds MemoryMux for the lifetime of the object, so every way out of the scope releases it.
// Copying is deleted because a second destructor would leave the section twice.
class MemoryMuxHold {
 public:
  MemoryMuxHold() { EnterCriticalSection(&MemoryMux); }
  ~MemoryMuxHold() { LeaveCriticalSection(&MemoryMux); }
  MemoryMuxHold(const MemoryMuxHold&) = delete;
  MemoryMuxHold& operator=(const MemoryMuxHold&) = delete;
};

}  // namespace

void LoadResolution() {
  MemoryMuxHold hold;
  ColorSpace = GetProfInt("ColorSpace", 0);
  W = GetProfInt("ResW", 720);
  int h = GetProfInt("ResH", 480);
  // A transcode keeps the stream's own height (see AdjustRes).
  if (InputStandard == 1 && EnableTranscoder == 0) {
    if (h == 480) h = 576;
    if (h == 240) h = 288;
  }
  H = h;
  Enable2Slice = GetProfInt("Enable2Slice", 0);
  for (int k = 0; k < 4; ++k) {
    *kSliceWidths[k] = GetProfInt(SliceKey('W', k), 960);
    *kSliceHeights[k] = GetProfInt(SliceKey('H', k), 544);
  }
  // Slices 4 to 7 default to what slice 3 holds.
  for (int k = 4; k < 8; ++k) {
    *kSliceWidths[k] = GetProfInt(SliceKey('W', k), SliceW3);
    *kSliceHeights[k] = GetProfInt(SliceKey('H', k), SliceH3);
  }
  // The clamp must run before AdjustRes, which derives the picture height from the slice heights.
  // A stored 0 becomes 32 and 5000 becomes 4096.
  for (int k = 0; k < 8; ++k) {
    int& sliceHeight = *kSliceHeights[k];
    if (sliceHeight <= kMinSliceHeight) sliceHeight = kMinSliceHeight;
    if (sliceHeight > kMaxSliceHeight) sliceHeight = kMaxSliceHeight;
    // Slices are horizontal bands of the whole width.
    *kSliceWidths[k] = W;
  }
  // Needs MemoryMux, which hold already has. It may change W and H, so the log line comes after
  // it.
  AdjustRes();
  StdOutPrint("Load resolution: %dx%d Enable2Slice=%d\n", int(W), int(H), int(Enable2Slice));
  if (Enable2Slice != 0) PrintSliceLines();
}

void SaveResolution() {
  MemoryMuxHold hold;
  // Normalising first means that the settings receive the same geometry the globals hold
  // afterwards.
  AdjustRes();
  SetProfInt("ColorSpace", ColorSpace);
  if (Enable2Slice != 0) {
    for (int k = 0; k < 8; ++k) {
      // Slices 0 and 1 are stored whenever slicing is on, and a higher slice only when
      // Enable2Slice exceeds its index. With 1 or 2 the loop stores slices 0 and 1; with 4 it
      // stores 0 to 3. Keys of unused slices keep their old values.
      if (k >= 2 && Enable2Slice <= k) continue;
      SetProfInt(SliceKey('W', k), *kSliceWidths[k]);
      SetProfInt(SliceKey('H', k), *kSliceHeights[k]);
    }
  }
  SetProfInt("ResW", W);
  SetProfInt("ResH", H);
  SetProfInt("Enable2Slice", Enable2Slice);
  StdOutPrint("Save resolution: %dx%d Enable2Slice=%d ColorSpace=%d\n", int(W), int(H), int(Enable2Slice), int(ColorSpace));
  // Reads the keys back after writing them, so the log shows what the store returns beside what
  // was sent to it.
  const int storedW = GetProfInt("ResW", H);
  const int storedH = GetProfInt("ResH", H);
  StdOutPrint("Save resolution check: %dx%d Enable2Slice=%d ColorSpace=%d\n", storedW, storedH, int(Enable2Slice),
              int(ColorSpace));
  if (Enable2Slice != 0) PrintSliceLines();
}

}  // namespace zorl::receiver
