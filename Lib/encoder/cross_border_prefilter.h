// Cross-border lapped-DCT prefilter of the compressor's source planes.
//
// The plane is cut into 6x6 cores; each core with a one-sample ring forms an
// 8x8 window, so neighbouring windows overlap by two samples. Every window's
// AC coefficients get a Wiener-type gain from its activity and a perceptual
// noise power per coefficient; the windows are overlap-added with a tapered
// weight and normalised. The DC of every window survives.
//
// The work plane, the gain table and the offset tables belong to the
// instance, so several compressors may filter at the same time. The filter
// is reached through the kernel slot FilterODCT.
#pragma once

#include <array>
#include <cstdint>

struct _CodecInstanceStruct;

// Entries of the gain table (Q14, 16384 = gain 1).
inline constexpr int32_t kCrossBorderGainEntries = 1600;
// Gain index from which a window is left as read.
inline constexpr int32_t kCrossBorderPassIndex = 900;

// Noise powers (squared step sizes) per coefficient, row-major.
extern const std::array<int16_t, 64> PerceptualWeight2;
extern const std::array<int16_t, 64> PerceptualWeight_chroma2;

// Filters one plane of rows x width samples (stride width) from src into
// dst with the instance's work plane and tables. strength >= 2; chroma 0
// takes the luma offsets. A plane smaller than 7 x 7, larger than the work
// plane, or an instance without its tables gets dst = src unfiltered.
void C_FilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst, const uint8_t* src, uint8_t* dst, int32_t rows,
                                    int32_t width, int32_t strength, int32_t chroma);

// One interior window: src and acc at the core's top-left sample.
void C_FCBLDCT_inner6x6(const uint8_t* src, int16_t* acc, const int16_t* offsets, const int16_t* table,
                        int32_t width, float h);
// One border window of the core at column x, row y; src and acc at the plane
// origins. mode: 0 top, 1 bottom, 2 left, 3 right edge, 4 corner.
void C_FCBLDCT_outer6x6(const uint8_t* src, int16_t* acc, const int16_t* offsets, const int16_t* table,
                        int32_t width, int32_t rows, float h, int32_t x, int32_t y, int32_t mode);
// dst[i] = clip((factor * bias + 2 * acc[i] * factor) >> 16).
void C_FCBLDCT_Convert(const int16_t* acc, uint8_t* dst, int32_t count, int32_t factor, int32_t bias);

// (Re)builds the instance's work plane for a x b samples, its gain table and
// offset tables, from the instance's pool. Returns 1, or 0 when the pool
// could not supply them (the filter then copies planes unfiltered).
int32_t InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst, int32_t a, int32_t b);
// Returns the work plane and gain table to the pool; harmless when unset.
void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst);
