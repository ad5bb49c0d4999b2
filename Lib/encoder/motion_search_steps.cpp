#include "Lib/encoder/motion_search_steps.h"

namespace {

MotionSearchSteps g_steps = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

MotionSearchSteps CodecSetMotionSearchSteps(MotionSearchSteps steps) {
  const MotionSearchSteps previous = g_steps;
  g_steps = steps;
  return previous;
}

const MotionSearchSteps& CodecMotionSearchSteps() { return g_steps; }
