// One coding pass over a frame's analysed residual: the frame's DC steps,
// band quantisation of the macroblock rows (in parallel bands when the
// instance has worker threads), the frame's coefficient class map in scan
// order, and the entropy coding of the residual sections.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Lib/encoder/residual_entropy_coding.h"

struct _CodecInstanceStruct;

// What one frame's coding passes carry from one pass to the next, so that
// work a pass would redo with the same result is done once. The rate
// control codes the first frame many times (29 passes of a 1080 picture at
// 2 Mbit/s), at quantisers that often leave a macroblock's index where it
// was (the index stops at 15 from about 110 up) or the whole pass as it was.
//   - The levels: a block whose AC levels were quantised at the index it
//     has now keeps them; only its DC level is quantised again.
//   - The pass: when no level, no descriptor, no DC step and no byte model
//     differs from those the last coding started from, the sections that
//     coding wrote (still in the same output) are the pass's, and the byte
//     models are left as it left them.
//   - The DC section of an I frame (DcSectionReuse).
// Keep one per frame; call ForgetLevels when the frame's coefficients
// change.
class PassReuse {
 public:
  DcSectionReuse* dc() { return &dc_; }
  // True the first time it is asked.
  bool FirstPass() { return passes_++ == 0; }
  // The record of held levels for the instance's descriptor area, made
  // when first asked for.
  uint8_t* HeldLevels(const _CodecInstanceStruct* inst);
  void ForgetLevels();
  // Whether the pass just quantised (changed: what its bands reported) can
  // take the last coding's result, and that result: restores the byte
  // models and the class map as the coding left them.
  bool Repeats(_CodecInstanceStruct* inst, std::span<uint8_t> output, bool changed) const;
  int32_t Repeat(_CodecInstanceStruct* inst);
  // Around a coding: records what it started from and what it left.
  void BeforeCoding(const _CodecInstanceStruct* inst);
  void AfterCoding(const _CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t result);
  // Passes that took the last coding's result (for tests and benches).
  int32_t repeated() const { return repeated_; }

 private:
  DcSectionReuse dc_;
  int32_t passes_ = 0;
  int32_t repeated_ = 0;
  std::vector<uint8_t> held_;
  // The last coding: valid when it ended with a frame of sections
  // (result under 700000) and no quantisation changed anything since.
  bool coded_ = false;
  int32_t result_ = 0;
  const uint8_t* output_ = nullptr;
  size_t output_size_ = 0;
  uint16_t dc_steps_[3] = {};
  int16_t class_map_[64] = {};  // as the quantisation header left it
  std::vector<uint8_t> models_before_, models_after_;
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
// carried to the next frame's bands then). held: the frame's record of held
// levels (PassReuse::HeldLevels), or none; *changed (optional) is set when
// some level or descriptor may differ from what the last pass left.
int32_t QuantiseFrameBands(_CodecInstanceStruct* inst, int32_t retry_level, bool one_band = false,
                           uint8_t* held = nullptr, bool* changed = nullptr);

// One pass: writes the residual sections, section 1 first, at output and
// returns their bytes; 700000 or more when the residual did not fit.
// reuse: what the frame's earlier passes left (see PassReuse), or none.
int32_t DCTCompressLoop(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t retry_level,
                        bool one_band = false, PassReuse* reuse = nullptr);
