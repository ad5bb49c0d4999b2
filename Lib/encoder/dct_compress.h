// One coding pass over a frame's analysed residual: the frame's DC steps,
// band quantisation of the macroblock rows (in parallel bands when the
// instance has worker threads), the frame's coefficient class map in scan
// order, and the entropy coding of the residual sections.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Lib/common/block_descriptor.h"

struct _CodecInstanceStruct;
class DcSectionReuse;

// The last coded pass of one frame, kept once two passes in a row came out
// with the same quantiser index in every block. At low rates the retries
// climb past the point where every macroblock already sits at the coarsest
// index and the DC steps no longer change: pass after pass then quantises
// to the same levels, so its sections, sizes and model updates are those of
// the pass before (a 1080 first frame at 2 Mbit/s made eleven such passes in
// a row). A pass whose levels, descriptors (their DC and coefficient count
// aside, which the coding writes), class map, DC steps and starting models
// all equal the kept pass's, coded into as much room, takes its bytes,
// descriptors and models instead of coding them again. Keep one per frame.
class RepeatedPass {
 public:
  // When the present pass's coding inputs equal the kept pass's: writes its
  // section bytes to output and its descriptors, class map and models (as
  // its coding left them) to the instance, sets *n to its result and
  // returns true. Otherwise false, with nothing changed.
  bool Reuse(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t* n);
  // Around the coding of a pass that was not reused.
  void BeforeCoding(const _CodecInstanceStruct* inst);
  void AfterCoding(const _CodecInstanceStruct* inst, std::span<const uint8_t> output, int32_t n);
  int32_t reuses() const { return reuses_; }

 private:
  struct Inputs {
    int32_t frame_type = 0;
    int32_t steps[3] = {};
    int16_t class_map[64] = {};
    std::vector<int16_t> levels;
    std::vector<BlockDescriptor> descriptors;
    std::vector<uint8_t> models;
  };
  struct Kept {
    bool valid = false;
    Inputs in;
    size_t output_size = 0;
    int32_t n = 0;
    std::vector<BlockDescriptor> descriptors;  // as the coding left them
    int16_t class_map[64] = {};
    std::vector<uint8_t> models;
    std::vector<uint8_t> bytes;
  };
  static void Capture(const _CodecInstanceStruct* inst, int64_t blocks, Inputs* in);
  std::vector<uint8_t> indexes_, last_indexes_;  // every block's QuantIndex, this pass and the last coded
  bool repeats_ = false;                         // this pass's indexes are the last coded pass's
  Inputs present_;                               // this pass's, when it repeats
  Kept kept_;
  int32_t reuses_ = 0;
};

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
// or none; repeated: the frame's kept pass, or none.
int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level,
                        bool one_band = false, DcSectionReuse* dc_reuse = nullptr,
                        RepeatedPass* repeated = nullptr);
