// The audio level meter: a box with a level bar, labelled with the channel.
#include <algorithm>
#include <cstring>

#include "Lib/convert/text_overlay.h"
#include "Receiver/display/status_overlay.h"

namespace zorl::receiver {

namespace {

constexpr int kMinimumWidth = 240;
constexpr int kFullBar = 128;

void PutPackedPixels(uint8_t* row, int from, int count) {
  for (int i = 0; i < count; ++i) {
    row[2 * (from + i)] = 0xFF;
    row[2 * (from + i) + 1] = 0x80;
  }
}

}  // namespace

void PaintAudioLevel(int channel, int level, uint8_t* picture, int x, int y, int width, int height, int is422,
                     int packedMode) {
  int half = level / 2;
  if (!picture || width < kMinimumWidth || y + 10 > height || width - x < 1 || x < 0 || y < 0) return;
  const int space = width - x;
  int bar = kFullBar;
  while (bar > space * 3 / 4) {
    bar = bar * 3 / 4;
    half = half * 3 / 4;
  }
  const int length = x + bar <= width ? bar : space;
  // The chroma shading divides by half the length: a box shorter than two
  // pixels has nothing to show.
  if (length < 2) return;
  half = std::clamp(half, 0, length);

  if (packedMode == 0) {
    char label[2] = {channel >= 0 && channel < 8 ? char('1' + channel) : '\0', '\0'};
    PrintLineDX(label, picture, x - 8, y, width, width, height);
    std::memset(picture + size_t(y + 1) * width + x, 0xF0, size_t(length));
    for (int r = 2; r <= 4; ++r) std::memset(picture + size_t(y + r) * width + x, 0x78, size_t(half));
    const int chromaWidth = width / 2;
    const size_t chromaSize = size_t(chromaWidth) * height / (is422 ? 1 : 2);
    const int chromaRow = is422 ? y + 4 : (y + 2) / 2;
    uint8_t* u = picture + size_t(width) * height + size_t(chromaRow) * chromaWidth + x / 2;
    uint8_t* v = u + chromaSize;
    const int halfLength = length / 2;
    const int shaded = halfLength * half / length;
    for (int i = 0; i < halfLength; ++i) {
      u[i] = 0x80;
      v[i] = i < shaded ? uint8_t(i * 255 / halfLength) : 0x80;
    }
    return;
  }

  uint8_t* base = packedMode == 2 ? picture + 1 : picture;
  const int pitch = 2 * width;
  char label[2] = {channel >= 0 && channel < 8 ? char('1' + channel) : 'x', '\0'};
  // The UYVY base sits one byte in: one pixel fewer fits in its rows.
  PrintLineDX422(label, base, x - 16, y, pitch, packedMode == 2 ? width - 1 : width, height);
  PutPackedPixels(base + size_t(y + 1) * pitch, x, length);
  PutPackedPixels(base + size_t(y + 5) * pitch, x, length);
  for (int r = 2; r <= 4; ++r) {
    uint8_t* row = base + size_t(y + r) * pitch;
    PutPackedPixels(row, x, 1);
    PutPackedPixels(row, x + length - 1, 1);
    PutPackedPixels(row, x, half);
  }
}

}  // namespace zorl::receiver
