// SSE2 forms of the prediction-seam smoothers. The three that give the
// portable kernels' bytes (VertL, VertC, HorC) are what the slots hold on an
// SSE2 processor; the 8- and 16-wide forms have no caller. Each smooths the
// positions across a seam with the recursive [1, 2, 1] rule, every new value
// feeding the next position:
//   SSE2_mFilterVertL    8 rows, pixels -4 to +3 (the bytes of C_mFilterVertL);
//   SSE2_mFilterVertC    4 rows, pixels -3 to +2 (C_mFilterVertC);
//   SSE2_mFilterVertC_8  8 rows, as C_mFilterVertC on rows 0-3 and 4-7;
//   SSE2_mFilterHorC     4 columns, rows -3 to +2 (C_mFilterHorC);
//   SSE2_mFilterHorC_8   8 columns, as C_mFilterHorC on columns 0-3 and 4-7;
//   SSE2_mFilterHorC_16  16 columns, rows -3 to +2, each new row the
//     rounded-up average of avg(new row above, row) and avg(row, row below):
//     one higher than (a + 2b + c + 1) >> 2 for some inputs.
//   SSE2_mFilterVertC_UV / SSE2_mFilterHorC_UV  the U seam and the V seam
//     of one block (same place, same pitch) in one call: the bytes of
//     C_mFilterVertC_UV / C_mFilterHorC_UV; seamVertC_UV and seamHorC_UV
//     hold them on an SSE2 processor.
// The chroma vertical forms rewrite pixels -4 and +3 of each row, which they
// only read, with their own values.
#pragma once

#include "Lib/common/kernel_slots.h"

mFilterVertL_fnt SSE2_mFilterVertL;
mFilterVertC_fnt SSE2_mFilterVertC;
mFilterVertC_fnt SSE2_mFilterVertC_8;
mFilterHorC_fnt SSE2_mFilterHorC;
mFilterHorC_fnt SSE2_mFilterHorC_8;
mFilterHorC_fnt SSE2_mFilterHorC_16;
void SSE2_mFilterVertC_UV(uint8_t* u, uint8_t* v, int32_t pitch);
void SSE2_mFilterHorC_UV(uint8_t* u, uint8_t* v, int32_t pitch);
