// Local-statistics (Wiener) noise filters for 8x8 blocks and a fixed 3x3
// smoothing filter. The block forms work on 10x10 bordered blocks (stride
// 10, the 8x8 block in rows and columns 1 to 8): they read the whole source
// block and write only the 64 inner bytes of the destination. The luma and
// chroma block forms are the portable kernels of the slots
// WienerFilter10x10_Luma and WienerFilter10x10_Chroma (Lib/common/kernel_slots.h).
#pragma once

#include <cstdint>

// Reciprocals for the filters: DivTable[0] = 1, DivTable[i] = 16384 / i.
extern const int16_t (&DivTable)[65536];

// The filters' initialisation: DivTable is built with the program, so
// nothing is left to do; kept for the callers of the initialisation order.
void InitWiener();

// Luma Wiener filter of the 8x8 block whose top-left pixel lies four lines
// above pos, in place; reads one pixel beyond the block on every side.
// noise is the noise variance, 0..65535; the filters of this file take a
// value outside that range as the nearest end of it.
void C_WienerFilterPost(uint8_t* pos, int32_t stride, int32_t noise);

// 3x3 smoothing with centre weight 6 of a 10x10 bordered block.
void C_F6_10x10(const uint8_t* src, uint8_t* dst);
