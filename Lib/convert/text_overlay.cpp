// Glyph drawing for the status texts, clipped to the picture drawn into.
#include "Lib/convert/text_overlay.h"

#include <algorithm>
#include <cstddef>

#include "Lib/convert/font8x8.h"

namespace {

constexpr int64_t kCellWidth = 9;
constexpr uint8_t kNeutralChroma = 128;

// A picture with its bounds; positions are 64-bit so that pens far outside
// it (long texts) never wrap.
struct Canvas {
  uint8_t* base;
  std::ptrdiff_t pitch;
  int64_t width;
  int64_t height;
  bool packed;  // YUY2 rows: pixel x at byte 2x, its chroma byte at 2x + 1
  bool Inside(int64_t px, int64_t py) const { return px >= 0 && px < width && py >= 0 && py < height; }
  uint8_t* Luma(int64_t px, int64_t py) const {
    return base + static_cast<std::ptrdiff_t>(py) * pitch + static_cast<std::ptrdiff_t>(packed ? 2 * px : px);
  }
};

// One glyph with its top-left pixel at (px, py); rowScale 2 doubles the
// height. Packed canvases also get neutral chroma over the cell's nine
// pixels on every row it covers.
void DrawGlyph(const Canvas& c, uint8_t ch, int64_t px, int64_t py, uint8_t value, int rowScale) {
  const uint8_t* glyph = font8x8[ch];
  for (int r = 0; r < 8 * rowScale; ++r) {
    const int64_t row = py + r;
    if (row < 0 || row >= c.height) continue;
    const uint8_t bits = glyph[r / rowScale];
    for (int k = 0; k < 8; ++k) {
      if ((bits >> k) & 1 && c.Inside(px + k, row)) *c.Luma(px + k, row) = value;
    }
    if (!c.packed) continue;
    for (int k = 0; k < kCellWidth; ++k) {
      if (c.Inside(px + k, row)) c.Luma(px + k, row)[1] = kNeutralChroma;
    }
  }
}

struct Style {
  uint8_t dark;
  uint8_t bright;
  int rowScale;
};

// Whether a cell at pen x (with its bright pass one pixel left) can touch
// the picture's columns.
bool CellReaches(const Canvas& c, int64_t penX) { return penX + kCellWidth > 0 && penX - 1 < c.width; }

void DrawShadowed(const Canvas& c, uint8_t ch, int64_t penX, int64_t penY, const Style& s) {
  DrawGlyph(c, ch, penX, penY, s.dark, s.rowScale);
  DrawGlyph(c, ch, penX - 1, penY - 1, s.bright, s.rowScale);
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

void DrawForward(std::string_view text, const Canvas& c, int32_t x, int32_t y, const Style& s) {
  text = UpToNul(text);
  int64_t pen = x;
  for (char ch : text) {
    // Past the right edge nothing more can show.
    if (pen - 1 >= c.width) break;
    if (CellReaches(c, pen)) DrawShadowed(c, static_cast<uint8_t>(ch), pen, y, s);
    pen += kCellWidth;
  }
}

void DrawBackward(std::string_view text, const Canvas& c, int32_t x, int32_t y, const Style& s) {
  text = UpToNul(text);
  int64_t pen = x;
  for (std::size_t i = text.size(); i-- > 0;) {
    // Past the left edge nothing more can show.
    if (pen + kCellWidth <= 0) break;
    if (CellReaches(c, pen)) DrawShadowed(c, static_cast<uint8_t>(text[i]), pen, y, s);
    pen -= kCellWidth;
  }
}

Canvas PlaneCanvas(uint8_t* plane, int32_t pitch, int32_t width, int32_t height) {
  return Canvas{plane, pitch, std::max(width, 0), std::max(height, 0), false};
}
Canvas PackedCanvas(uint8_t* packed, int32_t pitch, int32_t width, int32_t height) {
  return Canvas{packed, pitch, std::max(width, 0), std::max(height, 0), true};
}

// A lone glyph's canvas is its own cell.
Canvas CellCanvas(uint8_t* dst, int32_t pitch, int rows, bool packed) {
  return Canvas{dst, pitch, kCellWidth, rows, packed};
}

}  // namespace

void PrintCharDX(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value) {
  DrawGlyph(CellCanvas(dst, pitch, 8, false), static_cast<uint8_t>(ch), 0, 0, value, 1);
}

void PrintCharDX2(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value) {
  DrawGlyph(CellCanvas(dst, pitch, 16, false), static_cast<uint8_t>(ch), 0, 0, value, 2);
}

void PrintCharDX422(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value, int32_t /*unused*/) {
  DrawGlyph(CellCanvas(dst, pitch, 16, true), static_cast<uint8_t>(ch), 0, 0, value, 2);
}

void PrintLineDX(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                 int32_t height) {
  DrawForward(text, PlaneCanvas(plane, pitch, width, height), x, y, Style{16, 240, 1});
}

void PrintLineDX2(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                  int32_t height) {
  DrawForward(text, PlaneCanvas(plane, pitch, width, height), x, y, Style{0, 255, 2});
}

void PrintLineDXBack(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                     int32_t height) {
  DrawBackward(text, PlaneCanvas(plane, pitch, width, height), x, y, Style{0, 255, 1});
}

void PrintLineDX422(std::string_view text, uint8_t* packed, int32_t x, int32_t y, int32_t pitch, int32_t width,
                    int32_t height) {
  DrawForward(text, PackedCanvas(packed, pitch, width, height), x, y, Style{0, 255, 2});
}

void PrintLineDXBack422(std::string_view text, uint8_t* packed, int32_t x, int32_t y, int32_t pitch, int32_t width,
                        int32_t height) {
  DrawBackward(text, PackedCanvas(packed, pitch, width, height), x, y, Style{0, 255, 2});
}
