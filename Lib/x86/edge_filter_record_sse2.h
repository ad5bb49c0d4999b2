// The edge rule of the in-loop deblocking on eight lines gathered into a
// record, for a two-sided edge filter whose two sides take their own clip
// limits: the rule of strengths 12 to 15, and that of strengths 0 to 11 with
// its strong filter. Nothing in the codec calls them (its deblocking filters
// lines in place on the plane); checkasm holds them to their rules.
#pragma once

#include <cstdint>

// The record holds, for each position from L4 to R4, the pixels of 8 lines
// as one 8-byte vector: record[0..7] is L4 of lines 0 to 7, then L3, L2,
// L1, L0, R0, R1, R2, R3 and R4 (80 bytes).
//
// Per line: left unchanged when |R0 - R1| or |L0 - L1| exceeds beta =
// BETA_TABLE[2 x strength]; otherwise delta = (L1 + 4 (R0 - L0) - R1 + 4)
// >> 3, the flat runs j and k counted from 2 while below the limit (6 below
// strength 12, 11 - (strength >> 1) from 12 on) and within beta of R0 (L0),
// o = (c0A + c0B + j + k) >> 1 with the clip
// limits c0A = CLIP_TBL[32 rowA + 2 strength] and c0B = CLIP_TBL[32 rowB +
// 2 strength], and L0 + d, R0 - d saturated to 0..255 with d = delta
// limited to -o..o. Writes the new L0 and R0 back into the record.
// The runs of limit 6 test L5 and R5, which the record does not hold: a
// position past the record reads as its last position (L5 as L4, R5 as R4),
// so every strength reads only the record's 80 bytes. Strength 0 to 15;
// rows 0 to 2.
void SSE2_normalFiltering(uint8_t* record, int32_t strength, int32_t rowA, int32_t rowB);

// The rule of strengths 0 to 11 on the same record, with rowA the clip row
// of the R side and rowB that of the L side: cR = CLIP_TBL[32 rowA + 2
// strength], cL = CLIP_TBL[32 rowB + 2 strength].
//
// Per line: left unchanged when |R0 - R1| or |L0 - L1| exceeds beta; the
// flat runs j and k counted from 2 while below 6 and within beta of R0
// (L0). When flag is 0, j = k = 6 and 1 < |R0 - L0| < 3 strength, the
// strong filter replaces L1, L0, R0, R1 (and L2, R2 when flag2 is non-zero)
// by their 26/25-weighted smoothings, whatever the rows. Otherwise L0 + d,
// R0 - d saturated to 0..255 with d = (L1 + 4 (R0 - L0) - R1 + 4) >> 3
// limited to -o..o, o = (cL + cR + j + k) >> 1; L1 moves by
// (L0 + L2 - 2 L1) >> 1 limited to -cL..cL when k = 6, R1 by
// (R0 + R2 - 2 R1) >> 1 limited to -cR..cR when j = 6. Writes L2 to R2 back
// into the record (L2 and R2 change only under the strong filter).
//
// Unlike the filter on a plane, the record does not hold L5 and R5, which
// the last step of the flat runs tests: a position past the record reads as
// the record's last position (L5 as L4, R5 as R4). A run that reaches L4
// (R4) therefore always reaches 6, so k (j) is never 5, and a line whose L5
// or R5 in the plane would have stopped the run at 5 takes the branch of a
// run of 6 here. Strength 0 to 11; rows 0 to 2.
void SSE2_strongFiltering(uint8_t* record, int32_t strength, int32_t flag, int32_t rowA, int32_t rowB,
                          int32_t flag2);
