// One coding pass over a frame's analysed residual: the frame's DC steps,
// band quantisation of the macroblock rows (in parallel bands when the
// instance has worker threads), the frame's coefficient class map in scan
// order, and the entropy coding of the residual sections.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;
class DcSectionReuse;

// Bands of a pass by the instance's Threads and its macroblock rows R.
// Each band's share of the budget and of the section limit follows its
// rows, so the shares add up to the frame's whatever the split; and each
// band moves its quality value as many times faster per macroblock as the
// frame has more rows than the band, so a short band reaches the quality
// its share needs as early in its rows as one band over the whole frame
// does (a band that ramps up from the frame's quantiser over most of its
// rows overshoots its share and the pass overflows).
struct CompressBandPlan {
  int32_t count;              // 1, 2, 4 or 8
  int32_t first_row[8];       // band k covers first_row[k] .. first_row[k + 1] - 1 (the last up to R)
  int64_t budget[8];          // ResidualBudget x rows of the band / R, truncated
  int32_t section_limit[8];   // 64,000 x rows of the band / R, truncated
  int32_t step[8];            // accumulator step per macroblock: R / rows of the band, rounded, at least 1
};
CompressBandPlan MakeCompressBandPlan(int32_t threads, int32_t mb_rows, int64_t residual_budget);

// Steps of a pass before the entropy coding: clears the class map, sets the
// DC steps, quantises the bands and leaves the class map in scan order.
// Returns 0, or 700000 when the pool cannot supply the band maps (nothing is
// quantised then). one_band: a single band over the frame, as without
// worker threads, whatever the instance's threads (no quality value is
// carried to the next frame's bands then).
int32_t QuantiseFrameBands(_CodecInstanceStruct* inst, int32_t retry_level, bool one_band = false);

// One pass: writes the residual sections, section 1 first, at output and
// returns their bytes; 700000 or more when the residual did not fit.
// dc_reuse: the frame's record of DC sections (see residual_entropy_coding.h),
// or none.
int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level,
                        bool one_band = false, DcSectionReuse* dc_reuse = nullptr);
