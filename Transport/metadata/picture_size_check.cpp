// The picture size and slice layout a metadata packet asks for: a new size
// or layout is stored in the settings and the run restarts with it.
#include <cstdlib>
#include <string>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/emergency_exit.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr int kMaxStreamDimension = 4096;

int* const kSliceW[8] = {&SliceW0, &SliceW1, &SliceW2, &SliceW3, &SliceW4, &SliceW5, &SliceW6, &SliceW7};
int* const kSliceH[8] = {&SliceH0, &SliceH1, &SliceH2, &SliceH3, &SliceH4, &SliceH5, &SliceH6, &SliceH7};

std::string SliceKey(const char* prefix, int i) { return prefix + std::to_string(i); }

struct Stored {
  int sw;
  int sh;
};

// W and H take the stream's size and are stored; the first four slice
// widths follow, and their settings are created with the width when missing
// (existing ones keep theirs).
void TakeWholeSize(int w, int h, Stored& s) {
  W = w;
  H = h;
  SetProfInt("ResW", w);
  SetProfInt("ResH", h);
  for (int i = 0; i < 4; ++i) {
    *kSliceW[i] = w;
    GetProfInt(SliceKey("SliceW", i).c_str(), w);
  }
  s = Stored{w, h};
}

void UltraHdChange(int w, int h, Stored& s) {
  RequestSettingsRestart();
  PrintLogEcho("RESOLUTION CHANGE IN META DATA (4K UHD) %dx%d ==> %dx%d", s.sw, s.sh, w, h);
  TakeWholeSize(w, h, s);
}

int SliceCount(int e, int h) {
  bool twoFit = h >= 576 || h == 540;
  if (e == 8 || (e >= 4 && e <= 7)) {
    if (h < 720) return twoFit ? 2 : 0;
    return e;
  }
  if (e == 2 || e == 3) return twoFit ? e : 0;
  return e;
}

void SlicedChange(int e, int w, int h, const Stored& s) {
  RequestSettingsRestart();
  PrintLogEcho("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", s.sw, s.sh, w, h);
  H = h;
  SetProfInt("ResH", h);
  int n = SliceCount(e, h);
  Enable2Slice = n;
  bool twoViews = n == 8 && h != 2160 && (w == 1920 || w == 1280);
  int b = SliceH0;
  if (n != 0) {
    b = ((twoViews ? 2 * h / 8 : h / n) + 15) & ~15;
    SliceH0 = b;
  }
  if (w < W || (twoViews && w > W)) {
    W = w;
    for (int i = 0; i < 8; ++i) {
      *kSliceW[i] = w;
      SetProfInt(SliceKey("SliceW", i).c_str(), w);
    }
    SetProfInt("ResW", w);
  }
  if (n == 0) {
    for (int i = 1; i < 8; ++i) *kSliceH[i] = SliceH0;
    return;
  }
  SliceH1 = SliceH2 = SliceH4 = SliceH5 = SliceH6 = b;
  if (n == 2) {
    SliceH1 = h - b;
    SliceH3 = SliceH7 = b;
  } else if (n == 4) {
    SliceH3 = h == 720 ? h - 3 * b : b;
    SliceH7 = SliceH3;
  } else if (n == 8 && !twoViews) {
    SliceH3 = b;
    SliceH7 = h - 7 * b;
  } else if (n == 8) {
    SliceH3 = SliceH7 = h == 720 ? h - 3 * b : b;
  }
  if (n >= 3) {
    for (int i = 2; i < n && i < 8; ++i) SetProfInt(SliceKey("SliceH", i).c_str(), *kSliceH[i]);
  }
}

}  // namespace

void CheckMetadataResolution() {
  int w = Tag_VideoResW;
  int h = Tag_VideoResH;
  // A stream that did not send both sizes (or sent nonsense sizes) leaves
  // the stored size alone rather than storing -1.
  bool sized = w > 0 && h > 0 && w <= kMaxStreamDimension && h <= kMaxStreamDimension;
  // Frame assembly refuses the slice layouts this check never keeps, from
  // the announced size whatever else the metadata carries: a sliced stream
  // without a video source would otherwise restart until the restarts run
  // out.
  if (sized) NoteAnnouncedPictureSize(w, h);
  if (Tag_VideoSource == -1 || Tag_ABN != 0 || !sized) return;
  Stored s{GetProfInt("ResW", 720), GetProfInt("ResH", 480)};
  int e = Enable2Slice;

  if (e > 0 && !SliceLayoutPlayable(h, e)) {
    RequestSettingsRestart();
    PrintLogEcho("FAST HD->SD SWITCH Enable2Slice=%d NEW=0\n", e);
    PrintLogEcho("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", s.sw, s.sh, w, h);
    e = Enable2Slice = 0;
    SetProfInt("Enable2Slice", 0);
    W = w;
    H = h;
    SetProfInt("ResW", w);
    SetProfInt("ResH", h);
    s = Stored{w, h};
  }

  if (e == 0) {
    if (h < 720 || s.sh == 540 || s.sh == 544 || s.sh > 576) {
      if (h != s.sh) {
        RequestSettingsRestart();
        TakeWholeSize(w, h, s);
      }
    } else if (h != s.sh && (h == 2160 || w == 3840)) {
      UltraHdChange(w, h, s);
    }
    return;
  }

  if (h != s.sh) {
    if (h == 2160 || w == 3840) {
      UltraHdChange(w, h, s);
    } else if (h < s.sh && s.sh == 2160 && h <= 1920) {
      RequestSettingsRestart();
      PrintLogEcho("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", s.sw, s.sh, w, h);
      TakeWholeSize(w, h, s);
    }
  }
  if (std::abs(h - s.sh) > 4 || W > w) SlicedChange(e, w, h, s);
}

}  // namespace zorl::receiver
