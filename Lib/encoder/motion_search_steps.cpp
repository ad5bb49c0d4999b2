#include "Lib/encoder/motion_search_steps.h"

#include "Lib/encoder/motion_search.h"

namespace {

// The 8x8, 32x32 and region-merging passes are not in this build yet.
MotionSearchSteps g_steps = {&MVSearchLoopFast16x16, nullptr, nullptr, nullptr};

}  // namespace

MotionSearchSteps CodecSetMotionSearchSteps(MotionSearchSteps steps) {
  const MotionSearchSteps previous = g_steps;
  g_steps = steps;
  return previous;
}

const MotionSearchSteps& CodecMotionSearchSteps() { return g_steps; }
