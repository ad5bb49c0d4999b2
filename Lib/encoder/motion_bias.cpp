// The bias scale shared by the 8x8 and 32x32 searches.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "Lib/encoder/motion_search.h"

double MotionBiasScale(const _CodecInstanceStruct* inst) {
  // A rate of 0 would make every threshold a division by zero.
  const int64_t kbit = std::max<int64_t>(inst->BitRate, 1);
  const float perFrame = static_cast<float>(kbit << 10) / inst->FrameRate;
  const int64_t area = (static_cast<int64_t>(inst->Width) * inst->Height) >> 8;
  return static_cast<double>(perFrame) * 0.3 / static_cast<double>(area);
}

int32_t MotionBiasThreshold(const _CodecInstanceStruct* inst, double k) {
  const double t = std::floor(k * static_cast<double>(inst->Quantizer) / MotionBiasScale(inst) + 0.5);
  if (!(t > 0.0)) return 0;
  return t > 16777216.0 ? 16777216 : static_cast<int32_t>(t);
}
