// Process-wide clamp, rounding and bit-length tables shared by the kernels.
#pragma once

#include <cstdint>

// CLIP_BYTE[512 + v] = v clamped to 0..255, for v in -512..639.
extern uint8_t CLIP_BYTE[1152];
// SIGN_SHIFT_ROUNDs[128 * 2^s + v] = 128 + v / 2^s rounded half away from
// zero, clamped to 0..255, for v in -128 * 2^s .. 128 * 2^s - 1.
extern uint8_t SIGN_SHIFT_ROUND1[512];
extern uint8_t SIGN_SHIFT_ROUND2[1024];
extern uint8_t SIGN_SHIFT_ROUND3[2048];
// Class2048[j] = index of the highest set bit of j (0 for j = 0 and 1).
extern uint8_t Class2048[8192];

// Fill CLIP_BYTE and the three SIGN_SHIFT_ROUND tables.
void ClipTableInit();
// Fill Class2048; always returns 0.
int SetUpClass2048();
