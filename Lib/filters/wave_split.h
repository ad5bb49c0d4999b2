// Field kernels for interlaced and multi-resolution work: the sum/difference
// split of a plane's two halves (slots MakeWave and InverseWave; their
// portable kernels C_MakeWave and C_InverseWave are declared with the slots)
// and the moves between interleaved fields and two stacked half-planes.
//
// Planes are 8-bit samples, row after row, with the width as row stride.
#pragma once

#include <cstdint>

#include "Lib/common/kernel_slots.h"

// Alternating rows from a plane whose top half holds the first field and
// whose bottom half (rows / 2 rows from row rows / 2) the second, in place.
// An odd last row stays where it is. The temporary copy of the bottom half
// belongs to the call.
void C_Interlace(uint8_t* plane, int32_t width, int32_t rows);

// The inverse: even rows to the top half, odd rows to the bottom half, in
// place. scratch holds rows / 2 rows of width bytes.
void C_Deinterlace(uint8_t* plane, int32_t width, int32_t rows, uint8_t* scratch);
