/*
 * Holds the single program-wide table of prediction steps, preset to the real functions; an
 * installed table replaces every entry, and earlier references see the change.
 */
#include "Lib/decoder/prediction_steps.h"

#include "Lib/common/frame_prediction.h"

namespace {

FramePredictionSteps g_steps = {&ConstrApprVectorsInRange, &DecodeOBMCAppr, &Filter_Pseudo_MV_CurY,
                                &Filter_Pseudo_MV_CurUV};

}  // namespace

FramePredictionSteps CodecSetFramePredictionSteps(FramePredictionSteps steps) {
  const FramePredictionSteps previous = g_steps;
  g_steps = steps;
  return previous;
}

const FramePredictionSteps& CodecFramePredictionSteps() { return g_steps; }
