/*
 * Computes two size answers in 64-bit arithmetic and narrows them to 32 bits only after they are
 * capped.
 */
#include "Components/component_frame/frame_queries.h"

#include <algorithm>

namespace zorl::apple {

namespace {

constexpr int64_t kLargestAnswer = INT32_MAX;

int64_t Extent(int32_t from, int32_t to) { return std::max<int64_t>(0, int64_t(to) - int64_t(from)); }

}  // namespace

int32_t MaxCompressionSizeFor(const Rect& source) {
  // A 100 x 100 source gives 30000, which is raised to 100000; 640 x 480 gives 921600 and stands.
  const int64_t size = 3 * Extent(source.left, source.right) * Extent(source.top, source.bottom);
  return int32_t(std::clamp<int64_t>(size, kMinimumMaxCompressionSize, kLargestAnswer));
}

int32_t CompressedImageSizeFor(const ImageDescription& description, std::span<const uint8_t> data,
                               long bufferSize) {
  if (data.size() >= 4) {
    const int64_t length = int64_t(data[0]) | (int64_t(data[1]) << 8) | (int64_t(data[2]) << 16) |
                           (int64_t(data[3]) << 24);
    const int64_t total = 4 + length;
    // A prefix of 16 makes 20 bytes and needs at least 20 bytes of data; a longer claim falls
    // through to the estimate.
    if (total <= int64_t(data.size()) && total <= kLargestAnswer) return int32_t(total);
  }
  const int64_t width = std::max<int64_t>(0, description.width);
  const int64_t height = std::max<int64_t>(0, description.height);
  int64_t estimate = (3 * width * height) & ~int64_t(1);
  // Applied after the rounding, so an odd buffer size can still give an odd answer.
  if (bufferSize > 0) estimate = std::min<int64_t>(estimate, bufferSize);
  return int32_t(std::min(estimate, kLargestAnswer));
}

}  // namespace zorl::apple
