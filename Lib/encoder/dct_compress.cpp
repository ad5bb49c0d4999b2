/*
 * Splits a frame's macroblock rows into one to eight bands and quantises each against its share of
 * the residual budget. The plan fixes the rows, shares and pace; QuantiseFrameBands turns it into
 * one record per band, runs them, in parallel when there are several, and merges their class maps.
 * The frame's map is cleared at the start and reordered only after the merge.
 */
#include "Lib/encoder/dct_compress.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/quant.h"
#include "Lib/encoder/band_quantisation.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/parallel_team.h"

namespace {

constexpr int32_t kMaxBands = 8;
constexpr int32_t kFrameSectionLimit = 64000;
constexpr int32_t kBandMapsBytes = kMaxBands * 64 * static_cast<int32_t>(sizeof(int16_t));

}  // namespace

CompressBandPlan MakeCompressBandPlan(int32_t threads, int32_t mb_rows, int64_t residual_budget) {
  CompressBandPlan plan{};
  const int64_t R = mb_rows;
  if (threads <= 0) {
    plan.count = 1;
  } else if (threads < 4) {
    plan.count = 2;
    plan.first_row[1] = static_cast<int32_t>(R / 2);
  } else if (threads < 8) {
    plan.count = 4;
    // With 68 rows the bands start at 0, 12, 34 and 55, so they hold 12, 22, 21 and 13 rows.
    plan.first_row[1] = static_cast<int32_t>(3 * R / 16);
    plan.first_row[2] = static_cast<int32_t>(8 * R / 16);
    plan.first_row[3] = static_cast<int32_t>(13 * R / 16);
  } else {
    plan.count = 8;
    for (int k = 1; k < 8; ++k) plan.first_row[k] = static_cast<int32_t>(2 * k * R / 16);
  }
  for (int32_t k = 0; k < plan.count; ++k) {
    // Few rows can leave a band empty: one row split in two gives band 0 no rows, a zero budget
    // and step 1, without a division by zero. A 12-row band of 68 gets section limit 11294 and
    // step (68 + 6) / 12 = 6.
    const int64_t rows = (k + 1 < plan.count ? plan.first_row[k + 1] : R) - plan.first_row[k];
    plan.budget[k] = R > 0 ? residual_budget * rows / R : residual_budget;
    plan.section_limit[k] = static_cast<int32_t>(R > 0 ? kFrameSectionLimit * rows / R : kFrameSectionLimit);
    plan.step[k] = rows > 0 ? static_cast<int32_t>(std::max<int64_t>(1, (R + rows / 2) / rows)) : 1;
  }
  return plan;
}

int32_t QuantiseFrameBands(_CodecInstanceStruct* inst, int32_t retry_level, bool one_band, uint8_t* held,
                           bool* changed) {
  int16_t* map = inst->CoefficientClassMap;
  std::memset(map, 0, 64 * sizeof(int16_t));
  Optimal_QuantDC(inst);

  const int32_t R = inst->Height / 16;
  const CompressBandPlan plan = MakeCompressBandPlan(one_band ? 0 : inst->Threads, R, inst->ResidualBudget);
  if (one_band && inst->Threads > 0) {
    // The next frame's bands find no quality value of theirs to start from.
    std::fill(std::begin(inst->BandSettledQuality), std::end(inst->BandSettledQuality), 0);
  }
  QuantBandRecord bands[kMaxBands];
  // One flag per band keeps the threads from writing the caller's flag together.
  bool band_changed[kMaxBands] = {};
  for (int32_t k = 0; k < plan.count; ++k) {
    bands[k] = QuantBandRecord{inst,        plan.first_row[k], k + 1 < plan.count ? plan.first_row[k + 1] : R,
                               plan.budget[k], plan.section_limit[k], map, retry_level, plan.step[k],
                               one_band && inst->Threads > 0 ? nullptr : inst->BandSettledQuality + k,
                               held, band_changed + k};
  }

  if (plan.count == 1) {
    QuantBlocks(&bands[0]);
  } else {
    // Each band quantises into a map of its own; they are merged after the
    // barrier. The block is taken here, outside the parallel region.
    auto* band_maps = static_cast<int16_t*>(CodecAlloc(inst->Pool, kBandMapsBytes));
    if (band_maps == nullptr) return kSectionOverflow;
    // The merge below walks all eight maps even when the plan has two or four bands, so the unused
    // ones must be zero as well.
    std::memset(band_maps, 0, kBandMapsBytes);
    for (int32_t k = 0; k < plan.count; ++k) bands[k].class_map = band_maps + 64 * k;
    const int32_t count = plan.count;
#pragma omp parallel for schedule(static) num_threads(EncoderTeam(inst->Threads))
    for (int32_t k = 0; k < count; ++k) QuantBlocks(&bands[k]);
    for (int32_t k = 0; k < kMaxBands; ++k) ApplyZeroMap(band_maps + 64 * k, map);
    CodecFree(inst->Pool, band_maps);
  }

  if (changed != nullptr) {
    // The flag is only ever turned on here, so the caller must start it at false.
    for (int32_t k = 0; k < plan.count; ++k) *changed = *changed || band_changed[k];
  }

  // Into scan order, where the class-map section reads it.
  int16_t* scratch = inst->ClassMapScratch;
  // Reordering in place would overwrite entries still to be read, hence the scratch copy.
  for (int k = 0; k < 64; ++k) scratch[k] = map[iZigZag[k]];
  std::memcpy(map, scratch, 64 * sizeof(int16_t));
  return 0;
}
