// The per-frame flag reset of the motion records before the motion search.

#include <algorithm>
#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"

namespace {

// Clears the per-frame flags of records [begin, end).
void ClearFlags(BlockMotionRecord* records, int64_t begin, int64_t end) {
  for (int64_t i = begin; i < end; ++i) {
    BlockMotionRecord& r = records[i];
    r.FieldVectors = 0;
    r.AltRef = 0;
    r.ObmcLuma = 0;
    r.ObmcChroma = 0;
  }
}

}  // namespace

void ResetMotionTable(_CodecInstanceStruct* inst) {
  if (inst == nullptr || inst->MotionRecords == nullptr) return;
  const int64_t n = std::max<int64_t>(0, static_cast<int64_t>(inst->Width) * inst->Height / 64);
  BlockMotionRecord* records = inst->MotionRecords;
  if (inst->Threads == 0) {
    ClearFlags(records, 0, n);
    return;
  }
  // Parts split by index, so they are disjoint whatever the picture.
  const int parts = inst->Threads < 2 ? 2 : 4;
  int64_t bounds[5];
  if (parts == 2) {
    bounds[0] = 0;
    bounds[1] = n / 2;
    bounds[2] = n;
  } else {
    bounds[0] = 0;
    bounds[1] = n / 4;
    bounds[2] = n / 2;
    bounds[3] = 3 * n / 4;
    bounds[4] = n;
  }
#pragma omp parallel for schedule(static) num_threads(parts)
  for (int p = 0; p < parts; ++p) ClearFlags(records, bounds[p], bounds[p + 1]);
}
