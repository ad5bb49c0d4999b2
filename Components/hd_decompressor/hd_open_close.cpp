// Open, Close and Version of the HD decompressor, and the release of its
// slice decoders.
#include <cstdlib>

#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/hd_decompressor/hd_decompressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple::hd {

// Creates and tears down an HD decompressor instance and its slice decoders. Open attaches a
// zero-filled record to the instance, and Close releases what that record holds before freeing it.
// The zero fill matters, because the release code takes a null pointer to mean that nothing was
// made.
void* NEWPTRCLEAR(long size) {
  if (size <= 0 || !zorl::platform::AllocationAllowedForTest()) return nullptr;
  return std::calloc(1, size_t(size));
}

void DISPOSE_PTR(void* p) { std::free(p); }

void Write2Log(const char*, long) {}

void DisposeMemory(ZORLGlobalsRecord* g) {
  if (!g) return;
  for (int32_t i = 0; i < kMaxSlices; ++i) {
    // Decoders go before the blocks below, since each block holds the codec memory pool of its
    // slice's decoder.
    if (g->mSliceDecoder[i]) {
      CodecClose(g->mSliceDecoder[i]);
      CodecDeleteInstance(g->mSliceDecoder[i]);
      g->mSliceDecoder[i] = nullptr;
    }
  }
  // Blocks go with or without a decoder, so a partial set is never kept.
  for (int32_t i = 0; i < kMaxSlices; ++i) {
    // Freeing null does nothing, so unused slots need no test.
    DISPOSE_PTR(g->mSliceMemory[i]);
    g->mSliceMemory[i] = nullptr;
  }
  g->mReady = 0;
}

ComponentResult ZORLCompOpen(ZORLGlobalsRecord*, ComponentInstance self) {
  auto* g = static_cast<ZORLGlobalsRecord*>(NEWPTRCLEAR(long(sizeof(ZORLGlobalsRecord))));
  if (!g) return memFullErr;
  g->mPixelTypes = NewDecompressorPixelTypes();
  if (!g->mPixelTypes) {
    // Without the list Preflight could not name a destination.
    DISPOSE_PTR(g);
    return memFullErr;
  }
  // Attached before the base codec is opened: if that fails, the record stays with the instance,
  // and Close can still release it because it accepts a null base codec.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  g->mSelf = self;
  g->mTarget = self;
  g->mSliceCount = 1;
  g->mGamma = kHDDecompressorGamma;
  const OSErr err = OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &g->mBaseCodec);
  if (err != noErr) {
    g->mBaseCodec = nullptr;
    return err;
  }
  ComponentSetTarget(g->mBaseCodec, self);
  return noErr;
}

ComponentResult ZORLCompClose(ZORLGlobalsRecord* g, ComponentInstance) {
  if (!g) return noErr;
  // Must precede DisposeMemory, as it looks up the pool in the first slice's block, which is freed
  // there.
  SwitchCodecMemory(g);
  DisposeMemory(g);
  if (g->mBaseCodec) CloseComponent(g->mBaseCodec);
  g->mBaseCodec = nullptr;
  if (g->mPixelTypes) DisposeHandle(g->mPixelTypes);
  DISPOSE_PTR(g);
  return noErr;
}

ComponentResult ZORLCompCanDo(ZORLGlobalsRecord* g, int16_t selector) {
  return FrameCanDo(kHDDecompressorTables, g, selector);
}

ComponentResult ZORLCompVersion(ZORLGlobalsRecord* g) {
  SwitchCodecMemory(g);
  return kHDDecompressorVersion;
}

}  // namespace zorl::apple::hd
