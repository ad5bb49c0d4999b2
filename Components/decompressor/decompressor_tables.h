// The selector tables that the SD and HD decompressors share: the same
// selectors, each bundle with its own record and its own handlers. H names
// the bundle's handlers (static members Open, Close, CanDo, Version,
// Preflight, Initialize, BeginBand, DrawBand, EndBand); the frame's shared
// handlers are instantiated for the record R.
#pragma once

#include <iterator>

#include "Components/component_frame/dispatch_table.h"
#include "Components/component_frame/frame_handlers.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {

template <class R, class H>
struct DecompressorTables {
  static constexpr auto cdhDispatchInfo0 = RangeList<6>(-6, {
      {kComponentTargetSelect, Listed<&ZORLCompTarget<R>, 0x3F0>()},
      {kComponentRegisterSelect, Refused()},
      {kComponentVersionSelect, Listed<H::Version, 0xF0>()},
      {kComponentCanDoSelect, Listed<H::CanDo, 0x2F0>()},
      {kComponentCloseSelect, Listed<H::Close, 0x3F0>()},
      {kComponentOpenSelect, Listed<H::Open, 0x3F0>()},
  });

  static constexpr auto cdhDispatchInfo1 = RangeList<61>(0x000, {
      {kImageCodecSelect::GetCodecInfo, Listed<&ZORLCompGetCodecInfo<R>, 0x3F0>()},
      {kImageCodecSelect::GetCompressionTime, Listed<&ZORLCompGetCompressionTime<R>, 0xFEFF0>()},
      {kImageCodecSelect::GetMaxCompressionSize, Listed<&ZORLCompGetMaxCompressionSize<R>, 0x3EFF0>()},
      {kImageCodecSelect::GetCompressedImageSize, Listed<&ZORLCompGetCompressedImageSize<R>, 0x3FFF0>()},
      {kImageCodecSelect::RequestGammaLevel, Listed<&ZORLCompRequestGammaLevel<R>, 0x3FF0>()},
      {kImageCodecSelect::GetSourceDataGammaLevel, Listed<&ZORLCompGetSourceDataGammaLevel<R>, 0x3F0>()},
  });

  static constexpr auto cdhDispatchInfo3 = RangeList<16>(0x200, {
      {kImageCodecSelect::Preflight, Listed<H::Preflight, 0x3F0>()},
      {kImageCodecSelect::Initialize, Listed<H::Initialize, 0x3F0>()},
      {kImageCodecSelect::BeginBand, Listed<H::BeginBand, 0x3FF0>()},
      {kImageCodecSelect::DrawBand, Listed<H::DrawBand, 0x3F0>()},
      {kImageCodecSelect::EndBand, Listed<H::EndBand, 0x3BF0>()},
      {kImageCodecSelect::QueueStarting, Listed<&ZORLCompQueueStarting<R>, 0xF0>()},
      {kImageCodecSelect::QueueStopping, Listed<&ZORLCompQueueStopping<R>, 0xF0>()},
  });

  static constexpr DispatchRange cdhRangeDispatch[] = {
      {uint16_t(cdhDispatchInfo0.size()), cdhDispatchInfo0.data()},
      {uint16_t(cdhDispatchInfo1.size()), cdhDispatchInfo1.data()},
      {0, nullptr},  // 0x100-0x1FF
      {uint16_t(cdhDispatchInfo3.size()), cdhDispatchInfo3.data()},
  };

  static ComponentInstance BaseCodecOf(Handle storage) {
    auto* g = reinterpret_cast<R*>(storage);
    return g ? g->mBaseCodec : nullptr;
  }

  static constexpr DispatchTables kTables = {cdhRangeDispatch, uint16_t(std::size(cdhRangeDispatch)), &BaseCodecOf};
};

}  // namespace zorl::apple
