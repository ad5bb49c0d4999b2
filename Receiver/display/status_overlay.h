// Status text and the two-channel audio level meter drawn into the picture
// before the decoder thread outputs it.
#pragma once

#include <cstdint>

namespace zorl::receiver {

// The picture of one pass. Planar pictures are contiguous: luma W x H, then
// Cb and Cr of (W / 2) x H bytes each, halved for 4:2:0.
struct OverlayPicture {
  uint8_t* picture = nullptr;      // luma of a planar picture, or the packed frame slot; null: none
  uint8_t* overlayCopy = nullptr;  // the overlay buffer (IntelVideoBufferC); null: none
  int direct422Mode = 0;           // the video component's packed mode (2: UYVY)
  int colorSpace = 0;              // VideoBufferColorSpace: 0 is 4:2:0
  bool startWait = false;          // the decoder thread still waits for its start
};

// The five overlay text lines (title or clock, size and rate, jitter state,
// latency state, ABN state).
constexpr int kOverlayLineSize = 1024;
extern char OverlayLine1[kOverlayLineSize];
extern char OverlayLine2[kOverlayLineSize];
extern char OverlayLine3[kOverlayLineSize];
extern char OverlayLine4[kOverlayLineSize];
extern char OverlayLine5[kOverlayLineSize];

// Runs the overlay pass; returns the picture to output: the overlay copy
// when the text went there, else the picture given.
uint8_t* DrawStatusOverlays(const OverlayPicture& target);

// Draws one channel of the level meter (a level of 256 fills it) at (x, y).
void PaintAudioLevel(int channel, int level, uint8_t* picture, int x, int y, int width, int height, int is422,
                     int packedMode);

}  // namespace zorl::receiver
