#include "Components/decompressor/half_size_draw.h"

#include "Components/decompressor/decompressor_common.h"
#include "Components/decompressor/decompressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/memory_pool.h"
#include "Lib/decoder/decompress_frame.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

// Chroma rows of a plane of `rows` luma rows.
int64_t ChromaRows(int32_t rows) { return kDecoderChroma == kChroma420 ? rows / 2 : rows; }
int64_t PlanesBytes(int32_t width, int32_t height) {
  return int64_t(width) * height + 2 * int64_t(width / 2) * ChromaRows(height);
}

// The half-size decoder and both plane sets, made at the first half-size
// frame; on failure nothing is kept.
ComponentResult MakeHalfSize(ZORLGlobalsRecord* g, int32_t width, int32_t height) {
  const int32_t size = CodecGetDecompressorMemory(width, height, kDecoderChroma);
  if (size <= 0) return memFullErr;
  g->mHalfMemory = NewPtrClear(size);
  g->mHalfPlanes = NewPtr(Size(PlanesBytes(width, height)));
  g->mFullPlanes = NewPtr(Size(PlanesBytes(2 * width, 2 * height)));
  if (!g->mHalfMemory || !g->mHalfPlanes || !g->mFullPlanes || !CodecInitMemory(g->mHalfMemory, size)) {
    ReleaseHalfSize(g);
    return memFullErr;
  }
  _CodecInstanceStruct* decoder = CodecCreateInstance(CodecPoolOf(g->mHalfMemory), kDecoderChroma);
  g->mHalfDecoder = decoder;
  if (!decoder || !CodecInitDecompressor(decoder, width, height)) {
    ReleaseHalfSize(g);
    return memFullErr;
  }
  g->mHalfWidth = width;
  g->mHalfHeight = height;
  return noErr;
}

// The packed converter of the output format code for the decoder's chroma
// format; null when it has none (32-bit RGB from 4:2:2).
YUV420ToYUY2_fn Converter(int32_t format) {
  const bool c420 = kDecoderChroma == kChroma420;
  switch (format) {
    case kVideoOutYUY2: return c420 ? YUV420ToYUY2 : YUV422ToYUY2;
    case kVideoOutUYVY: return c420 ? YUV420ToUYVY : YUV422ToUYVY;
    case kVideoOutRGB32: return c420 ? YUV420ToRGB32 : nullptr;
    default: return nullptr;
  }
}

}  // namespace

bool IsHalfSizeFrame(const ZORLGlobalsRecord* g, int32_t width, int32_t height) {
  // A frame of the decoder's own size is a whole picture, even where the
  // half of a small description rounds up to that size (16 x 16 and less).
  if (width == g->mCodedWidth && height == g->mCodedHeight) return false;
  return width > 0 && height > 0 && width == FindZOR_Resolution(g->mImageWidth / 2, 0) &&
         height == FindZOR_Resolution(g->mImageHeight / 2, 1);
}

ComponentResult DrawHalfSizeFrame(ZORLGlobalsRecord* g, std::span<const uint8_t> sample, int32_t width,
                                  int32_t height, uint8_t* base, int32_t rowBytes, int32_t rows, int32_t format) {
  const YUV420ToYUY2_fn convert = Converter(format);
  if (!convert) return codecUnimpErr;
  // Another half size than the decoder's: a new decoder, its references
  // start afresh.
  if (g->mHalfDecoder && (g->mHalfWidth != width || g->mHalfHeight != height)) ReleaseHalfSize(g);
  if (!g->mHalfDecoder) {
    if (const ComponentResult err = MakeHalfSize(g, width, height); err != noErr) return err;
  }
  const std::span<uint8_t> frame = Codec_PredecodeFrame(g->mHalfDecoder, sample);
  if (frame.empty()) return codecBadDataErr;
  auto* y = reinterpret_cast<uint8_t*>(g->mHalfPlanes);
  uint8_t* u = y + int64_t(width) * height;
  uint8_t* v = u + int64_t(width / 2) * ChromaRows(height);
  g->mHalfDecoder->VideoOutFormat = kVideoOutPlanar;
  if (CodecDecompressFrame(g->mHalfDecoder, frame, 0, y, u, v, width, height) == 0) return codecBadDataErr;

  const int32_t W = 2 * width, H = 2 * height;
  auto* Y = reinterpret_cast<uint8_t*>(g->mFullPlanes);
  uint8_t* U = Y + int64_t(W) * H;
  uint8_t* V = U + int64_t(W / 2) * ChromaRows(H);
  UpsampleChannel(y, Y, W, H);
  // Chroma planes are W / 2 wide and H / 2 (4:2:0) or H (4:2:2) high.
  UpsampleChannel(u, U, W / 2, int32_t(ChromaRows(H)));
  UpsampleChannel(v, V, W / 2, int32_t(ChromaRows(H)));
  const int32_t fit = rowBytes / int32_t(BytesPerPixel(format));
  const int32_t columns = W < fit ? W : fit;
  const int32_t lines = rows < H ? rows : H;
  if (columns >= 2 && lines > 0) convert(Y, U, V, base, W, H, columns & ~1, lines, rowBytes);
  return noErr;
}

void ReleaseHalfSize(ZORLGlobalsRecord* g) {
  if (g->mHalfDecoder) {
    CodecClose(g->mHalfDecoder);
    CodecDeleteInstance(g->mHalfDecoder);
  }
  g->mHalfDecoder = nullptr;
  if (g->mHalfMemory) DisposePtr(static_cast<Ptr>(g->mHalfMemory));
  if (g->mHalfPlanes) DisposePtr(g->mHalfPlanes);
  if (g->mFullPlanes) DisposePtr(g->mFullPlanes);
  g->mHalfMemory = nullptr;
  g->mHalfPlanes = g->mFullPlanes = nullptr;
  g->mHalfWidth = g->mHalfHeight = 0;
}

}  // namespace zorl::apple
