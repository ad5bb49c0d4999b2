// The SD image decompressor's own handlers (the frame's shared handlers are
// in Components/component_frame/frame_handlers.h). One source set builds both
// bundles: zorl3-decompressor (ZC33, 4:2:0) and, with
// ZORL_DECOMPRESSOR_PPC, zorl3-decompressor-ppc (ZX33, 4:2:2).
#pragma once

#include "Components/component_frame/dispatch_table.h"
#include "Components/decompressor/globals_record.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {

#if ZORL_DECOMPRESSOR_PPC
constexpr OSType kDecompressorCodecType = FourCharCode("ZX33");
constexpr int32_t kDecoderChroma = 1;  // 4:2:2
#else
constexpr OSType kDecompressorCodecType = FourCharCode("ZC33");
constexpr int32_t kDecoderChroma = 0;  // 4:2:0
#endif
constexpr ComponentResult kDecompressorVersion = 0x00036007;
// Gamma 1.8 as 16.16 with the fraction cut off.
constexpr Fixed kDecompressorGamma = 117964;
// Asynchronous decompression allowed (capabilities flags).
constexpr int32_t kCodecCanAsyncWhen = 0x00002000;

extern const DispatchTables kDecompressorTables;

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

}  // namespace zorl::apple
