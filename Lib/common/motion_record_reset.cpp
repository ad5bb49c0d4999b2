// The per-frame flag reset of the motion records before the motion search.

#include <algorithm>
#include <cstdint>

#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"

namespace {

// Clears the per-frame flags of records [begin, end).
void ClearFlags(BlockMotionRecord* records, int64_t begin, int64_t end) {
  // Vectors, Mode and Covered are left as they were; an empty range writes nothing.
  for (int64_t i = begin; i < end; ++i) {
    BlockMotionRecord& r = records[i];
    r.FieldVectors = 0;
    r.AltRef = 0;
    r.ObmcLuma = 0;
    r.ObmcChroma = 0;
  }
}

}  // namespace

void ResetMotionTable(_CodecInstanceStruct* inst) { ResetMotionRecords(inst, 0, INT64_MAX); }

void ResetMotionRecords(_CodecInstanceStruct* inst, int64_t begin, int64_t end) {
  if (inst == nullptr || inst->MotionRecords == nullptr) return;
  // The floor of 0 keeps the bounds ordered, which std::clamp requires.
  const int64_t n = std::max<int64_t>(0, static_cast<int64_t>(inst->Width) * inst->Height / 64);
  ClearFlags(inst->MotionRecords, std::clamp<int64_t>(begin, 0, n), std::clamp<int64_t>(end, 0, n));
}

void ResetMotionRecordsShare(_CodecInstanceStruct* inst, int64_t part, int64_t parts) {
  if (inst == nullptr || parts <= 0) return;
  const int64_t n = static_cast<int64_t>(inst->Width) * inst->Height / 64;
  // A share's end is the same expression as the next share's begin, so shares neither overlap nor
  // leave gaps: 10 records in 3 parts give [0, 3), [3, 6) and [6, 10).
  ResetMotionRecords(inst, n * part / parts, n * (part + 1) / parts);
}
