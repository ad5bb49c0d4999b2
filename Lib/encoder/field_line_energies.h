// What the frame-or-field choice of a luma block pair measures: the energy
// of the differences between lines two apart (lines of one field) and
// between neighbouring lines (lines of the two fields).
#pragma once

#include <cstdint>

// upper and lower are the pair's 8x8 sample blocks. Sets *two_apart to
// GetMSE64 of ProgressiveDiff's block and *adjacent to GetMSE64 of
// InterlaceDiff's: the same values as those kernels in turn, without the
// blocks of differences.
void C_FieldLineEnergies(const int16_t* upper, const int16_t* lower, int32_t* two_apart, int32_t* adjacent);
