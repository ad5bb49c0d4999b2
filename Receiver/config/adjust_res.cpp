// AdjustRes: the normalisation of the picture geometry.
#include <algorithm>

#include "Transport/config/config_globals.h"
#include "Receiver/config/resolution.h"
#include "Services/log/log_output.h"

namespace zorl::receiver {
namespace {

constexpr int kMinSize = 32;
constexpr int kMaxSize = 4096;  // the largest size the decoder's table can code

int ClampSize(int v) {
  if (v <= kMinSize) return kMinSize;
  if (v > kMaxSize) return kMaxSize;
  return v;
}

int* const kSliceWidths[8] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
int* const kSliceHeights[8] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};

bool IsHdHeight(int h) { return h == 540 || h == 544 || h == 1080 || h == 1088; }

// The picture height of a sliced picture; may also rewrite the first three
// slice heights of a four-slice picture whose slices disagree.
int SlicedHeight(int entryHeight, int* w) {
  for (int k = 0; k < 8; ++k) {
    *kSliceWidths[k] = ClampSize(*kSliceWidths[k]);
    *kSliceHeights[k] = ClampSize(*kSliceHeights[k]);
  }
  int sum = SliceH0 + SliceH1;
  if (Enable2Slice >= 4) sum += SliceH2 + SliceH3;
  if (Enable2Slice >= 5) sum += SliceH4;
  if (Enable2Slice >= 6) sum += SliceH5;
  if (Enable2Slice >= 7) sum += SliceH6;
  if (Enable2Slice >= 8) sum += SliceH7;
  // Eight slices of an interlaced HD picture carry its two fields.
  if (Enable2Slice == 8 && sum != 2160 && (SliceW0 == 1920 || SliceW0 == 1280)) sum /= 2;
  *w = SliceW0;
  sum = ClampSize(sum);
  if (*w > 1920 && sum <= 2160 && !(*w == 3840 && (sum == 1080 || sum == 1088))) sum = 2160;
  if (sum >= 720 && sum <= 1079) sum = 720;
  const int height = entryHeight == 2160 ? 2160 : std::min(sum, 1080);
  if (Enable2Slice == 4 && !(SliceH0 == SliceH1 && SliceH1 == SliceH2)) {
    W = *w;
    StdOutPrint("Error is H (%d) slices %d %d %d %d !\n", height, SliceH0, SliceH1, SliceH2, SliceH3);
    const int quarter = (height / 4 + 15) / 16 * 16;
    SliceH0 = SliceH1 = SliceH2 = quarter;
    StdOutPrint("Result is H (%d) slices %d %d %d %d !\n", height, SliceH0, SliceH1, SliceH2, SliceH3);
  }
  return height;
}

// Frame rate and PAL flag of an HD picture (or a 720-line one, with its own
// rates) from the input standard.
void HdRate(bool line720) {
  isPAL = InputStandard == 1;
  switch (InputStandard) {
    case 2: FPS = kFps23976; return;
    case 4: FPS = 24; return;
    default: break;
  }
  if (line720) {
    FPS = isPAL ? 50 : 59.94;
    return;
  }
  switch (InputStandard) {
    case 5: FPS = 30; return;
    case 6: FPS = 50; return;
    case 7: FPS = 59.94; return;
    case 8: FPS = 60; return;
    default: FPS = isPAL ? 25 : 29.97; return;
  }
}

// Standard definition: the width and the height are snapped to the two
// television standards. A transcode shows no picture, so it keeps the
// stream's own size: snapped to a display's, the stored size would never
// match the stream's frames and every start would restart.
void SdGeometry(int* w, int* h) {
  const bool snap = EnableTranscoder == 0;
  if (snap && (*w > 720 || *w < 0)) *w = 720;
  if (snap) *h = std::min(*h, 576);
  const bool ntscHeight = *h == 144 || *h == 240 || *h == 480;
  FPS = ntscHeight ? 29.97 : 25;
  isPAL = ntscHeight ? 0 : 1;
  if (InputStandard == 1) {
    if (snap && *h == 480) *h = 576;
    if (snap && *h == 240) *h = 288;
    FPS = 25;
    isPAL = 1;
  } else if (InputStandard == 0) {
    if (snap && *h == 576) *h = 480;
    if (snap && *h == 288) *h = 240;
    FPS = 29.97;
    isPAL = 0;
  }
}

}  // namespace

double MovieFrameRate(int inputStandard, double normalisedFps) {
  switch (inputStandard) {
    case 2: return kFps23976;
    case 4: return 24;
    case 5: return 30;
    case 6: return 50;
    case 7: return 59.94;
    case 8: return 60;
    default: return normalisedFps;
  }
}

void AdjustRes() {
  const int entryHeight = H;
  StdOutPrint("AdjustRes IN : %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(W), int(H), FPS, isPAL,
              InputStandard, int(Enable2Slice));
  int w = ClampSize(W);
  int h = ClampSize(H);
  if (Enable2Slice == 0) {
    H = h;
  } else {
    H = SlicedHeight(entryHeight, &w);
  }
  if ((InputStandard == 6 || InputStandard == 7 || InputStandard == 8) && w == 4096) {
    W = w = 3840;
    for (int* sliceWidth : kSliceWidths) *sliceWidth = 3840;
    StdOutPrint("Disabling 4096 for 50/60! Not supported !\n");
  }
  h = H;
  if (h == 720) {
    HdRate(true);
  } else if (IsHdHeight(h) || w == 1920 || h == 2160 || w == 3840) {
    HdRate(false);
  } else {
    SdGeometry(&w, &h);
  }
  W = ClampSize(w);
  H = ClampSize(h);
  StdOutPrint("AdjustRes OUT: %dx%d %f isPal=%d InputStandard=%d Enable2Slice=%d\n", int(W), int(H), FPS, isPAL,
              InputStandard, int(Enable2Slice));
}

}  // namespace zorl::receiver
