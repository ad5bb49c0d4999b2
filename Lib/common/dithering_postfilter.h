// Dithering post filter for the luma of a macroblock.
//
// Lowers the precision of the inner 8x8 pixels of the four luma 10x10
// bordered blocks by up to three bits and carries the bits cut from each
// pixel down its column into the next one, so each column keeps its average
// brightness while flat areas get a fine, regular texture. The cut follows a
// level chosen by the caller and the block's brightness: dark blocks lose one
// bit less. The ring is neither read nor written.
//
// The column carries are state that runs on from block to block and from
// call to call. DitheringCarries holds one set; the forms that take one let
// each picture, slice or instance keep its own, so several can be dithered at
// once. The forms without one (the slot's portable kernel
// C_PostfilterDitheringHor and C_Block10x10DitheringHor) share one set per
// calling thread.
#pragma once

#include <cstdint>

struct DitheringCarries {
  // One per block column 1 to 8: the low bits the last pixel of that column
  // lost (at most 7).
  uint32_t cnt[8] = {0, 1, 1, 0, 1, 1, 1, 0};
};

// Brightness thresholds by level, against the sum of a block's eight sample
// pixels (mean levels 0, 56 and 71).
extern const int32_t ThresholdBrightness[3];

// Dithers the four luma blocks with the filter level 0 to 2 (a level
// outside that range is taken as its nearest end).
void Block10x10DitheringHor(DitheringCarries& carries, uint8_t* const blocks[4], int32_t level);

// The slot's form with the carries given: level counted from 1 (the filter
// level is clamp(level - 1, 0, 2)); cb and cr are not touched.
void PostfilterDitheringHor(DitheringCarries& carries, uint8_t* tl, uint8_t* tr, uint8_t* bl, uint8_t* br,
                            const uint8_t* cb, const uint8_t* cr, int32_t level);

// Both with the calling thread's carries.
void C_Block10x10DitheringHor(uint8_t* const blocks[4], int32_t level);
