// The motion search as the predicted-frame coder reaches it: the fast 16x16
// and 16x8 search of every macroblock, the 8x8 refinement, the 32x32 region
// search and the merging of regions. They are installed as a table so that
// the coder runs with whatever search the build holds (and tests with a
// search of their own that sets a chosen motion field).
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

struct MotionSearchSteps {
  // (instance) -> macroblocks searched: writes the motion records of every
  // macroblock against the reference ConstructAppraximationInit prepared.
  // Null: no search in this build; the coder then predicts every block with
  // no motion.
  int32_t (*MVSearchLoopFast16x16)(_CodecInstanceStruct* inst);
  // (instance) -> 0: four 8x8 vectors where they pay. Null: skipped.
  int32_t (*MVSearchLoopNew8x8)(_CodecInstanceStruct* inst);
  // (instance, mode 0 rate strategy / 1 vector budget): one vector per
  // 32x32 region beside the finer ones; returns the regions merged. Null:
  // skipped.
  int32_t (*MVSearchLoopNew32x32)(_CodecInstanceStruct* inst, int32_t mode);
  // (instance, k) -> 1 when some region kept its finer vectors: merges
  // regions whose costs differ by less than 251 * 2^k. Null: nothing merges.
  int32_t (*MVSearchSet32x32)(_CodecInstanceStruct* inst, int32_t k);
};

// Installs a table and returns the previous one; install only while no frame
// is being coded.
MotionSearchSteps CodecSetMotionSearchSteps(MotionSearchSteps steps);
const MotionSearchSteps& CodecMotionSearchSteps();
