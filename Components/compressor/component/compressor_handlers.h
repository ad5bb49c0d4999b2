// The compressor component's own handlers (the frame's shared handlers are
// in Components/component_frame/frame_handlers.h).
#pragma once

#include "Components/component_frame/dispatch_table.h"
#include "Components/compressor/component/globals_record.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {

// The build's codec type code: ZC33, or ZX33 in the 4:2:2 build.
#if ZORL_COMPRESSOR_422
constexpr OSType kCompressorCodecType = FourCharCode("ZX33");
#else
constexpr OSType kCompressorCodecType = FourCharCode("ZC33");
#endif
constexpr ComponentResult kCompressorVersion = 0x0003600A;

// The compressor's selector tables.
extern const DispatchTables kCompressorTables;

ComponentResult ZORLCompOpen(ZORLGlobalsRecord* g, ComponentInstance self);
ComponentResult ZORLCompClose(ZORLGlobalsRecord* g, ComponentInstance self);
ComponentResult ZORLCompCanDo(ZORLGlobalsRecord* g, int16_t selector);
ComponentResult ZORLCompVersion(ZORLGlobalsRecord* g);
ComponentResult ZORLCompPreCompress(ZORLGlobalsRecord* g, CodecCompressParams* params);
ComponentResult ZORLCompBandCompress(ZORLGlobalsRecord* g, CodecCompressParams* params);
ComponentResult ZORLCompRequestSettings(ZORLGlobalsRecord* g, Handle settings, Rect* rp, ModalFilterUPP filterProc);
ComponentResult ZORLCompGetSettings(ZORLGlobalsRecord* g, Handle settings);
ComponentResult ZORLCompSetSettings(ZORLGlobalsRecord* g, Handle settings);

// Releases the encoder and its codec memory (part of Close).
void DisposeMemory(ZORLGlobalsRecord* g);

}  // namespace zorl::apple
