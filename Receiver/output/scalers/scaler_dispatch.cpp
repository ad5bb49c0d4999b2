#include "Platform/cpu_features.h"
#include "Receiver/output/scalers/vertical_cubic_spline.h"

namespace zorl::output {

// The feature mask is read once by the platform layer; asking it per row
// costs one relaxed load.
bool ScalersUseSSE2() { return (platform::CpuFeatures() & platform::kCpuSSE2) != 0; }

}  // namespace zorl::output
