// The HD image decompressor's own handlers (the frame's shared handlers are
// in Components/component_frame/frame_handlers.h, the parts it shares with the
// SD decompressor in Components/decompressor/). One source set builds both
// bundles: zorl3-hd-decompressor (ZHH3, 4:2:0) and, with
// ZORL_HD_DECOMPRESSOR_422, zorl3-hd-decompressor-422 (ZHX3, 4:2:2).
#pragma once

#include "Components/component_frame/dispatch_table.h"
#include "Components/hd_decompressor/hd_globals_record.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple::hd {

#if ZORL_HD_DECOMPRESSOR_422
constexpr OSType kHDCodecType = FourCharCode("ZHX3");
constexpr int32_t kSliceChroma = 1;  // 4:2:2
#else
constexpr OSType kHDCodecType = FourCharCode("ZHH3");
constexpr int32_t kSliceChroma = 0;  // 4:2:0
#endif
constexpr ComponentResult kHDDecompressorVersion = 0x0003600A;
// Gamma 2.14 as 16.16 with the fraction cut off.
constexpr Fixed kHDDecompressorGamma = 140247;

extern const DispatchTables kHDDecompressorTables;

ComponentResult ZORLCompOpen(ZORLGlobalsRecord* g, ComponentInstance self);
ComponentResult ZORLCompClose(ZORLGlobalsRecord* g, ComponentInstance self);
ComponentResult ZORLCompCanDo(ZORLGlobalsRecord* g, int16_t selector);
ComponentResult ZORLCompVersion(ZORLGlobalsRecord* g);
ComponentResult ZORLCompPreflight(ZORLGlobalsRecord* g, CodecDecompressParams* p);
ComponentResult ZORLCompInitialize(ZORLGlobalsRecord* g, ImageSubCodecDecompressCapabilities* cap);
ComponentResult ZORLCompBeginBand(ZORLGlobalsRecord* g, CodecDecompressParams* p,
                                  ImageSubCodecDecompressRecord* drp, long flags);
ComponentResult ZORLCompDrawBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord* drp);
ComponentResult ZORLCompEndBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord* drp, OSErr result,
                                long flags);

// The standard allocator, zero-filled, and its release. The test hook of the
// Memory Manager counts these allocations too.
void* NEWPTRCLEAR(long size);
void DISPOSE_PTR(void* p);
// Releases the slice decoders and their memory blocks; the instance then
// holds no decoder and a later Preflight may set them up again.
void DisposeMemory(ZORLGlobalsRecord* g);
// Logging hook with an empty body.
void Write2Log(const char* text, long number);

}  // namespace zorl::apple::hd
