/*
 * Warns at start-up when a picture has too many blocks for one DC section, and sorts dropped
 * frames by cause while encoding runs. The two halves share no state: the warning comes from sizes
 * alone, while the counters read marks left in the codec instance, so Arm has to run before a
 * frame is compressed and Count after it.
 */
#include "tools/frame_drops.h"

#include <algorithm>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/residual_section_packing.h"

namespace zorl::tools {

namespace {
// The main loop's mark of a frame it gave up at the size limit.
constexpr int32_t kOverflowDropMark = 3;
}  // namespace

// Divisions round down, so only whole blocks count. 4096x2160 at chroma 0 gives 512 * 270 = 138240
// luma blocks and 256 * 135 = 34560 in each chroma plane, 207360 in all.
int64_t PictureBlocks(int32_t W, int32_t H, int32_t chroma) {
  const int64_t luma = static_cast<int64_t>(W / 8) * (H / 8);
  const int64_t chromaPlane = static_cast<int64_t>(W / 16) * (chroma == 1 ? H / 8 : H / 16);
  return luma + 2 * chromaPlane;
}

std::string SectionCapacityWarning(int32_t W, std::span<const int32_t> bandHeights, int32_t chroma) {
  // Each band (slice) has a DC section of its own: the tallest one decides.
  const int32_t tallest = bandHeights.empty() ? 0 : *std::max_element(bandHeights.begin(), bandHeights.end());
  const int64_t blocks = PictureBlocks(W, tallest, chroma);
  const int64_t held = static_cast<int64_t>(kMaxResidualSectionBytes) * 8 / kDcBitsPerBlock;
  // An empty band list has height 0, hence no blocks and no warning; a count equal to held still
  // fits.
  if (blocks <= held) return {};
  const std::string size = std::to_string(W) + "x" + std::to_string(tallest);
  const bool sliced = bandHeights.size() > 1;
  return "warning: " + (sliced ? "a slice of " + size : "the coded size " + size) + " has " + std::to_string(blocks) +
         " blocks; the DC values of all of them go into one section of at most " +
         std::to_string(kMaxResidualSectionBytes) + " bytes, which holds " + std::to_string(held) + " at " +
         std::to_string(kDcBitsPerBlock) +
         " bits a block (a natural picture's cost): natural pictures, soft camera video included, do not fit at"
         " any quantiser and are dropped; only mostly flat pictures fit (--slices 8 at 4096x2160 gives each slice"
         " a section of its own, and fits)";
}

void DropCounter::Arm(_CodecInstanceStruct* inst) {
  inst->WasOverflowType = 0;
  inst->GaveUpOverLimits = 0;
}

std::string DropCounter::Count(const _CodecInstanceStruct* inst) {
  if (inst->LastFrameType != kFrameS) return {};
  // Both marks must be set for a size-limit drop; any other dropped frame counts as the rate
  // control's and returns no text.
  if (inst->WasOverflowType != kOverflowDropMark || inst->GaveUpOverLimits == 0) {
    ++rateDrops_;
    return {};
  }
  ++unfitDrops_;
  return "its residual passes the format's limits (" + std::to_string(kMaxResidualSectionBytes) +
         " bytes a section, " + std::to_string(kMaxCodecFrameBytes) + " a frame) even at the quantiser limit (" +
         std::to_string(inst->Quantizer) + ")";
}

}  // namespace zorl::tools
