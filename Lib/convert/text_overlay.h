// Status text drawn straight into pictures with the 8x8 bitmap font: into
// an 8-bit plane (a 4:2:0 picture's luma) or into packed 4:2:2 rows in YUY2
// byte order (luma at even bytes, chroma at odd bytes; pixel x is byte 2x).
//
// A character cell is 9 pixels wide and 8 rows high (16 in the double-height
// forms, where glyph row r covers rows 2r and 2r + 1). The string forms draw
// each glyph twice: in the dark value at the pen, then in the bright value
// one pixel left and one row up, and move the pen 9 pixels per character.
//
// Texts come from stream metadata, so the string forms take the size of the
// picture and draw only what falls inside it: every pixel is clipped to the
// picture, and characters past its edge are not drawn at all.
#pragma once

#include <cstdint>
#include <string_view>

// One glyph of `ch` (its low 8 bits) with its top-left pixel at dst, in
// `value`; clear glyph bits leave the target unchanged. The cell must lie
// inside the caller's picture.
void PrintCharDX(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value);
// Double height.
void PrintCharDX2(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value);
// Double height into packed rows: glyph luma in `value`, and the chroma
// bytes of the cell's nine pixels set to 128 on each of its 16 rows. The
// last argument is not used.
void PrintCharDX422(int32_t ch, uint8_t* dst, int32_t pitch, uint8_t value, int32_t unused);

// The string forms draw into a picture of `width` x `height` pixels whose
// rows are `pitch` bytes apart (a packed row holds 2 x width bytes); the
// text ends at its first NUL, if any.
// Left to right from pixel (x, y), dark 16 and bright 240, 8 rows high.
void PrintLineDX(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                 int32_t height);
// Double height, dark 0 and bright 255.
void PrintLineDX2(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                  int32_t height);
// Right-aligned: the last character's cell covers pixels x to x + 8, each
// earlier character 9 pixels further left; dark 0, bright 255.
void PrintLineDXBack(std::string_view text, uint8_t* plane, int32_t x, int32_t y, int32_t pitch, int32_t width,
                     int32_t height);
// Packed rows, double height, dark 0 and bright 255, chroma of the cells 128.
void PrintLineDX422(std::string_view text, uint8_t* packed, int32_t x, int32_t y, int32_t pitch, int32_t width,
                    int32_t height);
// Packed rows, right-aligned as PrintLineDXBack.
void PrintLineDXBack422(std::string_view text, uint8_t* packed, int32_t x, int32_t y, int32_t pitch, int32_t width,
                        int32_t height);
