// The 8x8 bitmap font of the status texts.
#pragma once

#include <cstdint>

// 256 glyphs by byte value, 8 row bytes each from the top row; bit k of a
// row byte draws column k (bit 0 the leftmost). Glyphs 33 to 126 are the
// printable characters, 127 a checkerboard; every other glyph is empty.
extern const uint8_t font8x8[256][8];
