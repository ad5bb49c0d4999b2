// One line of CrYCbY (10-bit packed 4:2:2) to and from 8-bit samples.
#pragma once

#include <cstdint>

// Bytes of one CrYCbY line of `width` pixels as the converters write and
// read it: 16 per whole group of six, then the words of the last group that
// hold samples of pixels inside the line.
int32_t CrYCbYLineBytes(int32_t width);

// Packs `width` pixels (chroma of whole pairs) shifted to 10 bits.
void PackCrYCbYLine(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t width);
// Unpacks `width` pixels to 8 bits (luma rounded, chroma truncated); chroma
// only when u is not null.
void UnpackCrYCbYLine(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int32_t width);
