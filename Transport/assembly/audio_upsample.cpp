/*
 * Runs each input sample four times through an 8-tap filter and writes every result to both
 * channels. The taps add up to 256, so a steady 1000 comes out as 256000 >> 8 = 1000.
 */
#include <algorithm>

#include "Transport/assembly/audio_decoders.h"

namespace zorl::receiver {
namespace {

constexpr int32_t kTaps[8] = {1, 1, 16, 64, 93, 64, 16, 1};
constexpr int32_t kLimit = 32760;

}  // namespace

void UpsampleBy4(UpsampleHistory& history, std::span<const int32_t> in, std::span<int16_t> out) {
  size_t o = 0;
  for (int32_t sample : in) {
    for (int r = 0; r < 4 && o + 1 < out.size(); ++r) {
      int32_t sum = kTaps[0] * sample;
      for (int t = 1; t < 8; ++t) sum += kTaps[t] * history.x[t - 1];
      // Shifted from the oldest end, so no value is overwritten before it is copied.
      for (int t = 6; t > 0; --t) history.x[t] = history.x[t - 1];
      history.x[0] = sample;
      int32_t y = std::clamp(sum >> 8, -kLimit, kLimit);
      out[o++] = int16_t(y);
      out[o++] = int16_t(y);
    }
  }
}

}  // namespace zorl::receiver
