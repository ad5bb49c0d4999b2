// Pseudo-vector pass of R frames coded in the 8x8-vector mode: macroblocks
// that motion predicts badly, and every macroblock refreshed as intra in the
// frame, become flat fills described by their mean values, carried in the
// motion records that the decoder reads back.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;
struct BlockMotionRecord;

// Runs the pass over every macroblock; does nothing unless the instance codes
// an R frame in the 8x8-vector mode. Returns the number of macroblocks made
// pseudo-vector macroblocks.
int32_t MV_Add_PseudoVectors(_CodecInstanceStruct* inst);

// Single steps of the pass.
// Copies the vectors, the two-vector flag and the reference flag of record
// src to record dst and makes dst a record with its own vector (mode 0).
void CopyVectorsF16(_CodecInstanceStruct* inst, int32_t dst, int32_t src);
// Rounded mean of h rows of 4 pixels (h at least 1), returned and stored.
int32_t Get_Aver_4xh(int32_t* out, const uint8_t* pixels, int32_t pitch, int32_t h);
// Writes one pseudo-vector record.
void Set_Pseudo_MV(BlockMotionRecord* rec, int32_t cost, int32_t luma, int32_t u, int32_t v, int32_t refreshed);
