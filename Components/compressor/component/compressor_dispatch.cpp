// The compressor's selector tables and its exported dispatchers.
#include "Components/component_frame/dispatch_table.h"
#include "Components/component_frame/frame_handlers.h"
#include "Components/compressor/component/compressor_handlers.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

namespace {

using R = ZORLGlobalsRecord;
namespace sel = kImageCodecSelect;

// Routes component calls to their handlers by selector number. Three selector lists feed one range
// table, and that table, its length and a lookup for the base codec make up kCompressorTables. The
// exported entry point passes those tables to the shared dispatcher with the call's parameters and
// storage. CanDo is given the same tables, so an edit here affects both dispatch and capability
// queries. This first list covers the six standard selectors, from -6 (Target) to -1 (Open).
constexpr auto cdhDispatchInfo0 = RangeList<6>(-6, {
    {kComponentTargetSelect, Listed<&ZORLCompTarget<R>, 0x3F0>()},
    {kComponentRegisterSelect, Refused()},
    {kComponentVersionSelect, Listed<&ZORLCompVersion, 0xF0>()},
    {kComponentCanDoSelect, Listed<&ZORLCompCanDo, 0x2F0>()},
    {kComponentCloseSelect, Listed<&ZORLCompClose, 0x3F0>()},
    {kComponentOpenSelect, Listed<&ZORLCompOpen, 0x3F0>()},
});

// The 61 slots start at 0 and so end at 0x3C; a selector above that needs a larger count.
constexpr auto cdhDispatchInfo1 = RangeList<61>(0x000, {
    {sel::GetCodecInfo, Listed<&ZORLCompGetCodecInfo<R>, 0x3F0>()},
    {sel::GetCompressionTime, Listed<&ZORLCompGetCompressionTime<R>, 0xFEFF0>()},
    {sel::GetMaxCompressionSize, Listed<&ZORLCompGetMaxCompressionSize<R>, 0x3EFF0>()},
    {sel::PreCompress, Listed<&ZORLCompPreCompress, 0x3F0>()},
    {sel::BandCompress, Listed<&ZORLCompBandCompress, 0x3F0>()},
    {sel::GetCompressedImageSize, Listed<&ZORLCompGetCompressedImageSize<R>, 0x3FFF0>()},
    {sel::RequestSettings, Listed<&ZORLCompRequestSettings, 0x3FF0>()},
    {sel::GetSettings, Listed<&ZORLCompGetSettings, 0x3F0>()},
    {sel::SetSettings, Listed<&ZORLCompSetSettings, 0x3F0>()},
    {sel::RequestGammaLevel, Listed<&ZORLCompRequestGammaLevel<R>, 0x3FF0>()},
    {sel::GetSourceDataGammaLevel, Listed<&ZORLCompGetSourceDataGammaLevel<R>, 0x3F0>()},
});

constexpr auto cdhDispatchInfo3 = RangeList<16>(0x200, {
    {sel::QueueStarting, Listed<&ZORLCompQueueStarting<R>, 0xF0>()},
    {sel::QueueStopping, Listed<&ZORLCompQueueStopping<R>, 0xF0>()},
});

// Order matters: an entry's position is the selector's signed high byte plus one. Selector -6
// gives -1 + 1 = 0 and 0x200 gives 2 + 1 = 3, so the empty entry must stay to keep the last list
// in place.
constexpr DispatchRange cdhRangeDispatch[] = {
    {uint16_t(cdhDispatchInfo0.size()), cdhDispatchInfo0.data()},
    {uint16_t(cdhDispatchInfo1.size()), cdhDispatchInfo1.data()},
    {0, nullptr},  // 0x100-0x1FF
    {uint16_t(cdhDispatchInfo3.size()), cdhDispatchInfo3.data()},
};

// Open stores the record's own address cast to Handle, so it is cast straight back here and not
// dereferenced as a real handle. Null storage gives a null base codec.
ComponentInstance BaseCodecOf(Handle storage) {
  auto* g = reinterpret_cast<ZORLGlobalsRecord*>(storage);
  return g ? g->mBaseCodec : nullptr;
}

}  // namespace

const DispatchTables kCompressorTables = {cdhRangeDispatch, uint16_t(std::size(cdhRangeDispatch)), BaseCodecOf};

}  // namespace zorl::apple

ZORL_COMPONENT_EXPORT ComponentResult ZORLCompComponentDispatch(ComponentParameters* params, Handle storage) {
  return zorl::apple::DispatchComponentCall(zorl::apple::kCompressorTables, params, storage);
}

// The reassembler belongs to the decompressor bundles; this bundle's entry
// point of that name does no work.
ZORL_COMPONENT_EXPORT ComponentResult RTPRssmZORL_ComponentDispatch(ComponentParameters*, Handle) {
  return badComponentSelector;
}
