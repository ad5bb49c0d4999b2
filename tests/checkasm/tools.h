// The tools the harness checks, one file each.
#pragma once

#include <span>

namespace zorl::checkasm {

// One row of the table below: the name of a tool and the function that runs it. That function
// takes nothing and returns nothing, so a tool has to report its own results.
struct Tool {
  const char* name;
  void (*run)();
};

// These declarations let the table take each function's address without including its source file.
// A new tool needs a declaration here and a row in the table.
void CheckBlockKernels();   // block_kernels.cpp
void CheckErrorMetrics();   // error_metrics.cpp
void CheckDeblock();        // deblock.cpp
void CheckQuant();          // quant.cpp
void CheckTransforms();     // transforms.cpp
void CheckMotion16();       // motion16.cpp
void CheckColourConvert();  // colour_convert.cpp
void CheckLineScalers();    // line_scalers.cpp
void CheckFixedRatioScalers();  // fixed_ratio_scalers.cpp
void CheckOutputScalers();      // output_scalers.cpp
void CheckScaleUpKernels();     // scale_up_kernels.cpp
void CheckChromaHalfpel();      // chroma_halfpel.cpp
void CheckPredictionEdge();     // prediction_edge.cpp
void CheckForwardTransformMmx();  // forward_transform_mmx.cpp
void CheckEdgeFilterRecord();     // edge_filter_record.cpp

// The array is static, so the returned span stays valid after the call.
inline std::span<const Tool> Tools() {
  static constexpr Tool kTools[] = {
      {"block_kernels", &CheckBlockKernels},
      {"error_metrics", &CheckErrorMetrics},
      {"deblock", &CheckDeblock},
      {"quant", &CheckQuant},
      {"transforms", &CheckTransforms},
      {"motion16", &CheckMotion16},
      {"colour_convert", &CheckColourConvert},
      {"line_scalers", &CheckLineScalers},
      {"fixed_ratio_scalers", &CheckFixedRatioScalers},
      {"output_scalers", &CheckOutputScalers},
      {"scale_up_kernels", &CheckScaleUpKernels},
      {"chroma_halfpel", &CheckChromaHalfpel},
      {"prediction_edge", &CheckPredictionEdge},
      {"forward_transform_mmx", &CheckForwardTransformMmx},
      {"edge_filter_record", &CheckEdgeFilterRecord},
  };
  // The span takes its length from the array, whose bound is counted from the rows, so no separate
  // count needs updating.
  return kTools;
}

}  // namespace zorl::checkasm
