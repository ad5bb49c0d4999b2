// Quantisation of one band of macroblock rows: the quantiser index of each
// macroblock from a per-band quality value and the macroblock's activity,
// optional half-resolution luma, the quantised levels and the coefficient
// positions used, and the band's running size estimate that moves the
// quality value before the next macroblock.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

// One band of a coding pass.
struct QuantBandRecord {
  _CodecInstanceStruct* inst;
  int32_t first_row;      // first macroblock row
  int32_t end_row;        // macroblock row after the band's last
  int64_t budget;         // the band's share of ResidualBudget, bytes
  int32_t section_limit;  // the band's share of the 64,000-byte section limit
  int16_t* class_map;     // 64 entries; the band's levels are ORed into it
  int32_t retry_level;    // 0..3
  int32_t step = 1;       // accumulator step per macroblock (1 for one band over the frame)
  // The band's slot of BandSettledQuality, or none: read for the start of
  // the band's quality value, written with the value it settles at.
  int32_t* settled = nullptr;
  // The frame's record of the levels each block holds (kLevelsHeld, one
  // byte a block of the descriptor area), or none: blocks whose AC levels
  // are held at their index are not quantised again. Not used when
  // macroblocks may turn half resolution, whose coefficients change.
  uint8_t* held = nullptr;
  // Set when some descriptor or level of the band may have changed since
  // the last pass (always, without held), or none.
  bool* changed = nullptr;
};

// Quantises every macroblock of the band's rows: writes QuantIndex and
// HalfRes of their descriptors, fills QuantizedBlocks and ORs the band's
// levels into band->class_map. Estimates are kept in 64 bits.
void QuantBlocks(const QuantBandRecord* band);

// One 8x8 block from four: each output sample is the floor of the mean of a
// 2x2 group of the source block of its quadrant.
void ScaleDown4x8x8(int16_t* out, const int16_t* tl, const int16_t* tr, const int16_t* bl, const int16_t* br);

// Size estimate of a band after some of its macroblocks.
struct BandEstimate {
  int64_t luma;       // SY
  int64_t u;          // SU
  int64_t v;          // SV
  int64_t overhead;   // SO
  int64_t done;       // macroblocks quantised so far (P)
  int64_t total;      // macroblocks of the band (E)
};

// Which rule moved the accumulator after a macroblock.
enum class BandMove { kNone, kUpSection, kUpBudget, kDown };

// The quality accumulator after one macroblock: `step` up when the
// extrapolated band size breaks a section limit or the budget, `step` down
// (not below 0) when it lies under budget + 100, else unchanged. *move (when
// given) receives the rule that applied; a section limit is tested first.
int32_t AdaptBandAccumulator(const BandEstimate& e, int64_t budget, int64_t section_limit, int32_t accumulator,
                             int32_t step = 1, BandMove* move = nullptr);

// Whether a band's size was held by the section limit alone: the section
// rule raised its quality value after more than a sixteenth of its
// macroblocks (more than the first macroblocks' rough extrapolation does),
// the budget rule after fewer than an eighth as many.
bool BandHeldBySectionLimit(int64_t section_raises, int64_t budget_raises, int64_t macroblocks);
