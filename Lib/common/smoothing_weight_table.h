// Weight tables of the adaptive 3x3 smoothing filters.
//
// A table is a run of records of four signed 32-bit words {cross weight,
// diagonal weight, centre weight, 0}, weights in units of 1/4,096. Record j
// serves a block whose variance index is j: record 0 is the plain 3x3 mean
// (455 each), later records give the neighbours less and the centre more.
#pragma once

#include <cstdint>
#include <span>

// Records one smoothing table holds. The builder would write up to 2,000
// records (about 4.8 per unit of strength); it stops at the table's end, so
// strengths above 219 get a table cut at this many records.
inline constexpr int32_t kSmoothTableRecords = 1056;

// One record: cross, diagonal, centre, unused.
using SmoothWeightRecord = int32_t[4];

// Builds a weight table for the given strength and returns the number of
// records written. A strength below 0.01 returns 0 and leaves the table as
// it was. Otherwise the first 1,000 records (or the whole table, if smaller)
// are cleared and records are written until their neighbour weights can no
// longer move a sample by half a grey level, or the table is full.
int32_t InitFilterAdaptiveBlock4x4Smooth(double strength, std::span<SmoothWeightRecord> table);
