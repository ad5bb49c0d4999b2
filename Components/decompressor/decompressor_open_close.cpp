// Open, Close and Version of the SD decompressor.
#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/decompressor/decompressor_handlers.h"
#include "Components/decompressor/half_size_draw.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/system_services.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

#if ZORL_DECOMPRESSOR_PPC
// Processor attributes: bit 4 tells that AltiVec is there. When the query
// fails the flag keeps its value.
void AskForAltivec() {
  long attributes = 0;
  if (Gestalt(FourCharCode("ppcf"), &attributes) == noErr) hasAltivec = (attributes & 0x10) ? 1 : 0;
}
#endif

}  // namespace

ComponentResult ZORLCompOpen(ZORLGlobalsRecord*, ComponentInstance self) {
  auto* g = reinterpret_cast<ZORLGlobalsRecord*>(NewPtrClear(sizeof(ZORLGlobalsRecord)));
  if (!g) return MemError();
  g->mPixelTypes = NewDecompressorPixelTypes();
  if (!g->mPixelTypes) {
    // Without the list Preflight could not name a destination: give the
    // record back rather than keep a half-made instance.
    const OSErr err = MemError();
    DisposePtr(reinterpret_cast<Ptr>(g));
    return err != noErr ? err : memFullErr;
  }
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  g->mSelf = self;
  g->mTarget = self;
  g->mGamma = kDecompressorGamma;
  g->mDecoder = nullptr;
  g->mReady = 0;
  const OSErr err = OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &g->mBaseCodec);
  if (err != noErr) {
    g->mBaseCodec = nullptr;
    return err;
  }
  ComponentSetTarget(g->mBaseCodec, self);
#if ZORL_DECOMPRESSOR_PPC
  AskForAltivec();
#endif
  return noErr;
}

ComponentResult ZORLCompClose(ZORLGlobalsRecord* g, ComponentInstance) {
  if (!g) return noErr;
  SwitchCodecMemory(g);
  if (g->mReady) {
    g->mReady = 0;
    CodecClose(g->mDecoder);
    CodecDeleteInstance(g->mDecoder);
    g->mDecoder = nullptr;
  }
  ReleaseHalfSize(g);
  if (g->mCodecMemory) DisposePtr(static_cast<Ptr>(g->mCodecMemory));
  g->mCodecMemory = nullptr;
  if (g->mBaseCodec) CloseComponent(g->mBaseCodec);
  g->mBaseCodec = nullptr;
  if (g->mPixelTypes) DisposeHandle(g->mPixelTypes);
  DisposePtr(reinterpret_cast<Ptr>(g));
  return noErr;
}

ComponentResult ZORLCompCanDo(ZORLGlobalsRecord* g, int16_t selector) {
  return FrameCanDo(kDecompressorTables, g, selector);
}

ComponentResult ZORLCompVersion(ZORLGlobalsRecord* g) {
  SwitchCodecMemory(g);
  return kDecompressorVersion;
}

}  // namespace zorl::apple
