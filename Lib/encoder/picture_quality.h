// Picture-quality measures of the encoder: PSNR of a plane or of a whole YUV
// picture (the multi-pass re-encoder's measure), and a library of local,
// block-edge, worst-block and DCT-domain measures. Planes are stored with
// their width as pitch.
#pragma once

#include <cstdint>

// MPEG-2's default intra quantiser matrix, raster order: the visual weights
// of GetVQM.
extern const int32_t VQM_mat[64];

// Kept for the compressor's initialisation; the measures need no set-up.
void InitPSNR();

// PSNR of a whole picture over its three planes, the chroma size following
// the chroma format code (other codes as 4:2:0). 100 for identical pictures.
float C_PSNRYUV(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* u2, const uint8_t* v,
                const uint8_t* v2, int32_t width, int32_t height, int32_t chroma);
// Smallest PSNR of the complete 64x64 tiles; 100 without one.
float LocalPSNR(const uint8_t* a, const uint8_t* b, int32_t height, int32_t width);
// PSNR of the samples right of and below 8x8 block edges where the second
// picture steps by 6 or more.
float BlockPSNR(const void* unused, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width);
// Worst 8x8 block PSNR with activity masking; sizes multiples of 8.
float BlockPSNR_3(const void* unused, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width);
// Score of the most darkened 2x2 group; even sizes.
float BlockPSNR_4(const void* unused, const uint8_t* a, const uint8_t* b, int32_t height, int32_t width);
// DCT-domain visual quality score; sizes multiples of 8.
float GetVQM(const uint8_t* a, const uint8_t* b, int32_t height, int32_t width);
