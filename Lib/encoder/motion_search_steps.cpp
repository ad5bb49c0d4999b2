/*
 * Holds one process-wide table of search functions, filled from the start with the built-in
 * searches; a reference handed to a reader also sees later installs.
 */
#include "Lib/encoder/motion_search_steps.h"

#include "Lib/encoder/motion_search.h"

namespace {

MotionSearchSteps g_steps = {&MVSearchLoopFast16x16, &MVSearchLoopNew8x8, &MVSearchLoopNew32x32, &MVSearchSet32x32};

}  // namespace

MotionSearchSteps CodecSetMotionSearchSteps(MotionSearchSteps steps) {
  const MotionSearchSteps previous = g_steps;
  g_steps = steps;
  return previous;
}

const MotionSearchSteps& CodecMotionSearchSteps() { return g_steps; }
