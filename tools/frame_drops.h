// What zorl-enc tells its user about frames the encoder replaced by a
// dropped frame: the rate control's own drops are normal at low rates, but
// a frame that could not fit the format's limits is lost picture content.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct _CodecInstanceStruct;

namespace zorl::tools {

// Bits a natural picture's DC values take per 8x8 block (camera video, soft
// or detailed; only mostly flat pictures take fewer): every block's DC goes
// into one residual section, whatever the quantiser.
constexpr int64_t kDcBitsPerBlock = 4;

// 8x8 blocks of the three planes of a W x H picture (chroma 0 4:2:0, 1 4:2:2).
int64_t PictureBlocks(int32_t W, int32_t H, int32_t chroma);

// A start-up warning when a band of W x its height (the whole picture, or
// each slice of a sliced run: every slice has its own sections) has more
// blocks than one residual section holds at kDcBitsPerBlock bits a block;
// empty when none has.
std::string SectionCapacityWarning(int32_t W, std::span<const int32_t> bandHeights, int32_t chroma);

class DropCounter {
 public:
  // Before CodecCompress: clears the instance's marks of a frame given up
  // at the size limit, so the next Count sees only this frame's.
  void Arm(_CodecInstanceStruct* inst);
  // After CodecCompress: counts the frame when it was dropped. Returns the
  // reason when it was dropped because it could not fit, else empty.
  std::string Count(const _CodecInstanceStruct* inst);

  int64_t rateDrops() const { return rateDrops_; }
  int64_t unfitDrops() const { return unfitDrops_; }

 private:
  int64_t rateDrops_ = 0;
  int64_t unfitDrops_ = 0;
};

}  // namespace zorl::tools
