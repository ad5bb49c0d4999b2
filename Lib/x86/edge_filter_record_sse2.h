// A building block of a two-sided edge filter (no slot, no caller): the
// edge rule of strengths 12 to 15 on eight lines held in a record.
#pragma once

#include <cstdint>

// The record holds, for each position from L4 to R4, the pixels of 8 lines
// as one 8-byte vector: record[0..7] is L4 of lines 0 to 7, then L3, L2,
// L1, L0, R0, R1, R2, R3 and R4 (80 bytes).
//
// Per line: left unchanged when |R0 - R1| or |L0 - L1| exceeds beta =
// BETA_TABLE[2 x strength]; otherwise delta = (L1 + 4 (R0 - L0) - R1 + 4)
// >> 3, the flat runs j and k counted from 2 while below 11 - (strength >>
// 1) and within beta of R0 (L0), o = (c0A + c0B + j + k) >> 1 with the clip
// limits c0A = CLIP_TBL[32 rowA + 2 strength] and c0B = CLIP_TBL[32 rowB +
// 2 strength], and L0 + d, R0 - d saturated to 0..255 with d = delta
// limited to -o..o. Writes the new L0 and R0 back into the record.
// Strength 12 to 15 (the runs then stay within the record); rows 0 to 2.
void SSE2_normalFiltering(uint8_t* record, int32_t strength, int32_t rowA, int32_t rowB);
