// Preflight and Initialize: the decoder is set up once, in the first
// successful Preflight, and lives until Close.
#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/decompressor/decompressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Platform/cpu_features.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

// Codec memory, decoder instance and its initialisation for the image size.
// A size beyond every table entry is refused before any memory is sized.
ComponentResult SetUpDecoder(ZORLGlobalsRecord* g) {
  if (g->mImageWidth <= 0 || g->mImageHeight <= 0) return paramErr;
  const int32_t W = FindZOR_Resolution(g->mImageWidth, 0);
  const int32_t H = FindZOR_Resolution(g->mImageHeight, 1);
  if (W <= 0 || H <= 0) return paramErr;
  g->mCodedWidth = W;
  g->mCodedHeight = H;
  if (!g->mCodecMemory) {
    const int32_t size = CodecGetDecompressorMemory(W, H, kDecoderChroma);
    if (size <= 0) return paramErr;
    Ptr block = NewPtrClear(size);
    if (!block) {
      const OSErr err = MemError();
      return err != noErr ? err : memFullErr;
    }
    if (!CodecInitZeroedMemory(block, size)) {  // NewPtrClear: already zero
      DisposePtr(block);
      return memFullErr;
    }
    g->mCodecMemory = block;
  }
  _CodecInstanceStruct* decoder = CodecCreateInstance(CodecPoolOf(g->mCodecMemory), kDecoderChroma);
  if (!decoder || !CodecInitDecompressor(decoder, W, H)) {
    // The pool was sized for exactly this decoder; start again from a fresh
    // block next time rather than from a half-used one.
    if (decoder) {
      CodecClose(decoder);
      CodecDeleteInstance(decoder);
    }
    DisposePtr(static_cast<Ptr>(g->mCodecMemory));
    g->mCodecMemory = nullptr;
    return memFullErr;
  }
#if !ZORL_DECOMPRESSOR_PPC
  // Stored for the decoder; the decoder-only library runs no parallel band.
  const int procs = zorl::platform::ProcessorCount();
  decoder->Threads = procs == 1 ? 0 : procs;
#endif
  g->mDecoder = decoder;
  g->mReady = 1;
  return noErr;
}

}  // namespace

ComponentResult ZORLCompPreflight(ZORLGlobalsRecord* g, CodecDecompressParams* p) {
  SwitchCodecMemory(g);
  if (!g || !p || !DescriptionUsable(p->imageDescription)) return paramErr;
  const ImageDescription& desc = **p->imageDescription;
  CodecCapabilities* caps = p->capabilities;
  if (caps) {
    caps->wantedPixelSize = 0;
    caps->flags |= kCodecCanAsyncWhen;
    caps->bandMin = desc.height;
    caps->bandInc = desc.height;
  }
  p->wantedDestinationPixelTypes = reinterpret_cast<OSType**>(g->mPixelTypes);
  g->mImageWidth = desc.width;
  g->mImageHeight = desc.height;
  if (!g->mReady) {
    const ComponentResult err = SetUpDecoder(g);
    if (err != noErr) return err;
  }
  // Reported on every call, so the destination always holds rows of the
  // decoder's coded width, whatever description follows the first; never
  // less than the description (DrawBand writes no more rows than either).
  if (caps) {
    caps->extendWidth = int16_t(g->mCodedWidth > g->mImageWidth ? g->mCodedWidth - g->mImageWidth : 0);
    caps->extendHeight = int16_t(g->mCodedHeight > g->mImageHeight ? g->mCodedHeight - g->mImageHeight : 0);
  }
  TakeDescriptionGamma(&g->mGamma, p->imageDescription);
  return noErr;
}

ComponentResult ZORLCompInitialize(ZORLGlobalsRecord* g, ImageSubCodecDecompressCapabilities* cap) {
  SwitchCodecMemory(g);
  if (cap) {
    cap->decompressRecordSize = 20;
    cap->canAsync = true;
  }
  return noErr;
}

}  // namespace zorl::apple
