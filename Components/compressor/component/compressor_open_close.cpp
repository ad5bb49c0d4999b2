// Open and Close of the compressor component.
#include "Components/component_frame/frame_handlers.h"
#include "Components/compressor/component/compressor_handlers.h"
#include "Components/settings/codec_settings.h"
#include "Lib/common/codec_instance.h"
#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

// Creates and tears down the per-instance record that handlers receive as storage. Open attaches
// the zeroed record to the instance before the later steps that can fail, so Close can still find
// it and free whatever was made. Close releases the encoder, its memory, the base codec and the
// pixel type handle, and the record itself last.
ComponentResult ZORLCompOpen(ZORLGlobalsRecord*, ComponentInstance self) {
  auto* g = reinterpret_cast<ZORLGlobalsRecord*>(NewPtrClear(sizeof(ZORLGlobalsRecord)));
  if (!g) return MemError();
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  g->mSelf = self;
  g->mTarget = self;
  g->mGamma = kCompressorGamma;
  g->mPixelTypes = NewHandleClear(2 * sizeof(OSType));
  if (!g->mPixelTypes) return MemError();
  reinterpret_cast<OSType*>(*g->mPixelTypes)[0] = FourCharCode("yuvs");
  const OSErr err = OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &g->mBaseCodec);
  if (err != noErr) {
    g->mBaseCodec = nullptr;
    return err;
  }
  // Calls the base codec makes through its target now reach this instance.
  ComponentSetTarget(g->mBaseCodec, self);
  ReadCodecSettings(g);
  return noErr;
}

// The encoder goes first because its memory pool lies in mCodecMemory. The flag and pointers are
// cleared on the way, so a second call does nothing.
void DisposeMemory(ZORLGlobalsRecord* g) {
  if (g->mReady) {
    g->mReady = 0;
    if (g->mEncoder) {
      CodecClose(g->mEncoder);
      CodecDeleteInstance(g->mEncoder);
      g->mEncoder = nullptr;
    }
  }
  if (g->mCodecMemory) {
    DisposePtr(static_cast<Ptr>(g->mCodecMemory));
    g->mCodecMemory = nullptr;
  }
}

ComponentResult ZORLCompClose(ZORLGlobalsRecord* g, ComponentInstance) {
  // Storage is null when Open could not allocate the record.
  if (!g) return noErr;
  SwitchCodecMemory(g);
  DisposeMemory(g);
  if (g->mBaseCodec) CloseComponent(g->mBaseCodec);
  g->mBaseCodec = nullptr;
  if (g->mPixelTypes) DisposeHandle(g->mPixelTypes);
  DisposePtr(reinterpret_cast<Ptr>(g));
  return noErr;
}

}  // namespace zorl::apple
