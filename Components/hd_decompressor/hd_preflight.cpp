// Preflight and Initialize: the slice decoders are set up once, from the
// first sample whose layout is usable, and live until Close.
#include <span>

#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/hd_decompressor/hd_decompressor_handlers.h"
#include "Components/hd_decompressor/sliced_sample.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"

namespace zorl::apple::hd {

namespace {

// 1920 x 1080 pictures coded as 1920 x 544 are shown by doubling each line.
constexpr int32_t kDoubledWidth = 1920;
constexpr int32_t kDoubledHeight = 1080;
constexpr int32_t kDoubledCodedHeight = 544;

// Memory blocks and decoders of every slice, linked as neighbours. On any
// failure everything made here is released and the record is as before.
ComponentResult MakeSliceDecoders(ZORLGlobalsRecord* g, const SlicedSample& s) {
  for (int32_t i = 0; i < s.count; ++i) {
    const int32_t size = CodecGetDecompressorMemory(s.slice[i].width, s.slice[i].height, kSliceChroma);
    void* block = size > 0 ? NEWPTRCLEAR(size) : nullptr;
    if (!block || !CodecInitZeroedMemory(block, size)) {  // NEWPTRCLEAR: already zero
      DISPOSE_PTR(block);
      DisposeMemory(g);
      return memFullErr;
    }
    g->mSliceMemory[i] = block;
  }
  for (int32_t i = 0; i < s.count; ++i) {
    _CodecInstanceStruct* decoder = CodecCreateInstance(CodecPoolOf(g->mSliceMemory[i]), kSliceChroma);
    if (decoder) g->mSliceDecoder[i] = decoder;
    if (!decoder || !CodecInitDecompressor(decoder, s.slice[i].width, s.slice[i].height)) {
      DisposeMemory(g);
      return memFullErr;
    }
    // The parallelism is across slices.
    decoder->Threads = 0;
  }
  auto link = [g](int32_t upper, int32_t lower) {
    g->mSliceDecoder[upper]->NextSlice = g->mSliceDecoder[lower];
    g->mSliceDecoder[lower]->PrevSlice = g->mSliceDecoder[upper];
  };
  if (s.count > 1) link(0, 1);
  if (s.count == 4) {
    link(1, 2);
    link(2, 3);
  }
  return noErr;
}

// Reads the sample the parameters carry; without a usable one nothing is
// set up and a later Preflight tries again.
ComponentResult SetUpSlices(ZORLGlobalsRecord* g, const CodecDecompressParams* p) {
  if (NoSample(p->data) || p->bufferSize <= 0) return noErr;
  SlicedSample s;
  const std::span<const uint8_t> sample(reinterpret_cast<const uint8_t*>(p->data), size_t(p->bufferSize));
  if (ReadSlicedSample(sample, &s) != nullptr) return noErr;
  const ComponentResult err = MakeSliceDecoders(g, s);
  if (err != noErr) return err;
  g->mSliceCount = s.count;
  g->mCodedWidth = s.slice[0].width;
  g->mCodedHeight = 0;
  for (int32_t i = 0; i < kMaxSlices; ++i) {
    g->mSliceWidth[i] = i < s.count ? s.slice[i].width : 0;
    g->mSliceHeight[i] = i < s.count ? s.slice[i].height : 0;
    g->mCodedHeight += g->mSliceHeight[i];
  }
  g->mReady = 1;
  return noErr;
}

// A description the decoders can draw into: a picture size the codec's
// table holds.
bool Servable(const ImageDescription& desc) {
  return desc.width > 0 && desc.height > 0 && FindZOR_Resolution(desc.width, 0) > 0 &&
         FindZOR_Resolution(desc.height, 1) > 0;
}

// What DrawBand may write for the current description: the destination
// holds the description plus these extends, never less than the
// description. Line doubling fills the description exactly; otherwise the
// rows are of the coded width and the rows are the coded height.
void TakeDescription(ZORLGlobalsRecord* g, const ImageDescription& desc) {
  g->mImageWidth = desc.width;
  g->mImageHeight = desc.height;
  g->mLineDoubling = g->mReady && g->mCodedHeight == kDoubledCodedHeight && desc.width == kDoubledWidth &&
                     desc.height == kDoubledHeight;
  g->mExtendWidth = 0;
  g->mExtendHeight = 0;
  if (g->mReady && !g->mLineDoubling) {
    if (g->mCodedWidth > desc.width) g->mExtendWidth = g->mCodedWidth - desc.width;
    if (g->mCodedHeight > desc.height) g->mExtendHeight = g->mCodedHeight - desc.height;
  }
}

}  // namespace

ComponentResult ZORLCompPreflight(ZORLGlobalsRecord* g, CodecDecompressParams* p) {
  SwitchCodecMemory(g);
  if (!g || !p || !DescriptionUsable(p->imageDescription)) return paramErr;
  const ImageDescription desc = **p->imageDescription;
  CodecCapabilities* caps = p->capabilities;
  if (caps) caps->wantedPixelSize = 0;
  p->wantedDestinationPixelTypes = reinterpret_cast<OSType**>(g->mPixelTypes);
  // Until a description is taken, DrawBand draws nothing.
  g->mServable = 0;
  if (!Servable(desc)) return codecSizeErr;
  if (!g->mReady) {
    const ComponentResult err = SetUpSlices(g, p);
    if (err != noErr) return err;
  }
  TakeDescription(g, desc);
  g->mServable = 1;
  if (caps) {
    caps->extendWidth = int16_t(g->mExtendWidth);
    caps->extendHeight = int16_t(g->mExtendHeight);
    caps->bandMin = desc.height;
    caps->bandInc = desc.height;
  }
  TakeDescriptionGamma(&g->mGamma, p->imageDescription);
  return noErr;
}

// The capabilities stay as QuickTime passed them: no private per-frame
// record and no asynchronous decompression.
ComponentResult ZORLCompInitialize(ZORLGlobalsRecord* g, ImageSubCodecDecompressCapabilities*) {
  SwitchCodecMemory(g);
  return noErr;
}

}  // namespace zorl::apple::hd
