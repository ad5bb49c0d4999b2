// The overlay pass: clock or title, picture size, stream metadata, the
// state of automatic jitter sizing and of an ABN run, and the level meter.
//
// Metadata texts come from the network: each is copied with its bound
// before it is drawn, every line is formatted with the size of its buffer,
// and the font drawing clips to the picture.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Lib/convert/text_overlay.h"
#include "Transport/config/config_globals.h"
#include "Receiver/display/latency_figures.h"
#include "Receiver/display/status_overlay.h"
#include "Transport/buffer/receive_statistics.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

char OverlayLine1[kOverlayLineSize];
char OverlayLine2[kOverlayLineSize];
char OverlayLine3[kOverlayLineSize];
char OverlayLine4[kOverlayLineSize];
char OverlayLine5[kOverlayLineSize];

namespace {

constexpr int kPlanarTextX = 50;
constexpr int kPackedTextX = 100;

const char* const kMetadata[] = {Meta_Slug,     Meta_Location, Meta_Connectivity, Meta_Reporter, Meta_Producer,
                                 Meta_Network1, Meta_Network2, Meta_Network3,     Meta_GPS_X,    Meta_GPS_Y};

// A metadata or info text as it stands now, cut to its buffer's bound.
std::string_view Bounded(const char* text, size_t size, char (&copy)[kMetadataTextSize]) {
  const size_t n = std::min(strnlen(text, size - 1), sizeof copy - 1);
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return {copy, n};
}

void PrepareLines() {
  OverlayLine1[0] = OverlayLine2[0] = OverlayLine3[0] = OverlayLine4[0] = '\0';
  const double fps = FPS;
  if (ShowTimer) {
    const uint32_t frames = TOTAL_FRAMES_OUT.load();
    const int s = fps > 0 ? int(frames / fps) : 0;
    const int perSecond = int(fps + 0.3);
    std::snprintf(OverlayLine1, kOverlayLineSize, "TIME: %d (%02d:%02d:%02d.%02d)", int(frames), s / 3600,
                  (s / 60) % 60, s % 60, perSecond > 0 ? int(frames % uint32_t(perSecond)) : 0);
  } else {
    std::snprintf(OverlayLine1, kOverlayLineSize, "Quorvalen Transport. %s", isPAL ? "PAL" : "NTSC");
  }
  const char* sizeFormat = Fix1080i == 1  ? "1920x1080i Native:%dx%d %2.2f"
                           : Fix720p == 1 ? "1280x720p Native:%dx%d %2.2f"
                                          : "%dx%d %2.2ffps";
  std::snprintf(OverlayLine2, kOverlayLineSize, sizeFormat, int(W), int(H), fps);
  if (AUTOJITTER.load()) {
    std::snprintf(OverlayLine3, kOverlayLineSize, "[%d J1=%d J2=%d] MBPS=%1.1f%s", AUTOJITTER_TIME_LEFT.load(),
                  NETWORK_JITTER.load(), NETWORK_JITTER2.load(), Current_bitrate.load(),
                  AUTOJITTER_DELAYED.load() ? " DELAYED" : "");
    std::snprintf(OverlayLine4, kOverlayLineSize, "[LATENCY C=%4d M=%4d T=%1.1f ]", CurrentLatency.load(),
                  MaximumLatency.load(), CurrentOverallLatency.load() / 1000.0);
  }
  if (Tag_ABN.load()) {
    if (Tag_ABN_LATENCY.load() == 0xFFFF) {
      std::snprintf(OverlayLine5, kOverlayLineSize, "TIME LEFT: %3d", Tag_ABN_TIME_LEFT.load());
    } else {
      std::snprintf(OverlayLine5, kOverlayLineSize, "TIME LEFT: %3d REQUESTED LATENCY:%1.1f BITRATE%d",
                    Tag_ABN_TIME_LEFT.load(), Tag_ABN_LATENCY.load() / 1000.0, Tag_ABN_BITRATE.load());
    }
  }
}

// Where the text of one picture layout goes.
struct TextLayout {
  uint8_t* base;
  int x;
  int pitch;
  int width;  // pixels the text may cover in a row
  bool packed;
  int step;  // rows per text line
  int infoY, line2Y;
  int progressOffset;  // rows below 10k (20k) of the progress title
};

void Text(const TextLayout& l, std::string_view text, int y) {
  if (l.packed) {
    PrintLineDX422(text, l.base, l.x, y, l.pitch, l.width, H);
  } else {
    PrintLineDX(text, l.base, l.x, y, l.pitch, l.width, H);
  }
}

void DrawText(const TextLayout& l) {
  char copy[kMetadataTextSize];
  int k = 2;
  if (StreamInfoStr[0] != '\0') {
    Text(l, Bounded(StreamInfoStr, kStreamInfoSize, copy), l.infoY);
    k = 3;
  }
  Text(l, OverlayLine1, H - 44);
  Text(l, OverlayLine2, l.line2Y);
  for (const char* meta : kMetadata) {
    if (meta[0] == '\0') continue;
    Text(l, Bounded(meta, kMetadataTextSize, copy), l.step * k);
    k += 1;
  }
  const int s = l.step;
  if (AUTOJITTER.load()) {
    Text(l, "AUTOJITTER IN PROGRESS", s * k + l.progressOffset);
    Text(l, OverlayLine3, s * k + l.progressOffset + s);
    Text(l, OverlayLine4, s * k + l.progressOffset + 2 * s);
    k += 5;
  }
  if (Tag_ABN.load()) {
    // The frame was cleared once before the text; the ABN lines go over
    // what was drawn, which stays.
    Text(l, "ABN IS IN PROGRESS", s * k + l.progressOffset + (l.packed ? 2 * s : 0));
    Text(l, OverlayLine5, s * k + l.progressOffset + (l.packed ? 3 * s : s));
  }
}

void DrawMeter(uint8_t* picture, int x, int secondY, const OverlayPicture& t) {
  PaintAudioLevel(0, AudioLevelStatus[0], picture, x, H - 44, W, H, t.colorSpace, t.direct422Mode);
  PaintAudioLevel(1, AudioLevelStatus[1], picture, x, secondY, W, H, t.colorSpace, t.direct422Mode);
}

}  // namespace

uint8_t* DrawStatusOverlays(const OverlayPicture& t) {
  const bool autoJitter = AUTOJITTER.load() != 0;
  const bool abn = Tag_ABN.load() != 0;
  if (!(autoJitter || ShowAudioLevel || ShowTimer || abn) || W <= 50 || H <= 50) return t.picture;
  const size_t lumaSize = size_t(W) * H;
  const size_t chromaSize = size_t(W / 2) * H / (t.colorSpace ? 1 : 2);
  const bool packed = t.direct422Mode != 0;

  uint8_t* picture = t.picture;
  if (!packed && t.overlayCopy && picture) {
    std::memcpy(t.overlayCopy, picture, lumaSize + 2 * chromaSize);
    picture = t.overlayCopy;
  }
  PrepareLines();

  const bool meterWanted = ShowAudioLevel || abn;
  int meterX = 100;
  if (ShowTimer || autoJitter) meterX = 10 * int(std::max(strlen(OverlayLine1), strlen(OverlayLine2))) + 50;
  if (packed) meterX *= 2;

  if (t.startWait || fplayback.load()) {
    if (meterWanted && picture) DrawMeter(picture, meterX, H - 34, t);
    return picture;
  }
  if (!picture) return picture;
  const bool onlyMeter = ShowAudioLevel && !autoJitter && !ShowTimer && !abn;
  if (!packed) {
    if (!t.overlayCopy || onlyMeter || H <= 128) {
      if (meterWanted) DrawMeter(picture, meterX, H - 34, t);
      return picture;
    }
    if (abn) std::memset(picture, 0, lumaSize);
    DrawText(TextLayout{picture, kPlanarTextX, W, W, false, 10, 20, H - 34, 20});
    if (meterWanted) DrawMeter(picture, meterX, H - 34, t);
    return picture;
  }
  if (onlyMeter || H <= 128) {
    if (meterWanted) DrawMeter(picture, meterX, H - 24, t);
    return picture;
  }
  if (abn) std::memset(picture, 0, lumaSize);
  uint8_t* base = t.direct422Mode == 2 ? picture + 1 : picture;
  // The UYVY base sits one byte in: one pixel fewer fits in its rows.
  DrawText(TextLayout{base, kPackedTextX, 2 * W, t.direct422Mode == 2 ? W - 1 : int(W), true, 20, 40, H - 24, 40});
  if (meterWanted) DrawMeter(picture, meterX, H - 24, t);
  return picture;
}

}  // namespace zorl::receiver
