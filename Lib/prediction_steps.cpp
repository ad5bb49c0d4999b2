#include "Lib/prediction_steps.h"

namespace {

// The vector check, the overlapped-block blend and the pseudo-vector fills
// are not part of this build yet.
FramePredictionSteps g_steps = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

FramePredictionSteps CodecSetFramePredictionSteps(FramePredictionSteps steps) {
  const FramePredictionSteps previous = g_steps;
  g_steps = steps;
  return previous;
}

const FramePredictionSteps& CodecFramePredictionSteps() { return g_steps; }
