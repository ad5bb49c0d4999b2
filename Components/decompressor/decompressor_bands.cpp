// BeginBand, DrawBand and EndBand: each movie sample is one whole picture,
// decoded and converted straight into the destination pixel map.
#include <algorithm>
#include <cstdio>
#include <span>

#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/decompressor/decompressor_handlers.h"
#include "Components/decompressor/half_size_draw.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"

namespace zorl::apple {

namespace {

constexpr const char* kComponentName = "ZOR-L3 decompressor";

// Reads the frame's coded size; null, or why the sample cannot be drawn.
const char* SampleProblem(std::span<const uint8_t> sample, int32_t* width, int32_t* height) {
  const int32_t length = Codec_GetCompressedSize(sample);
  // Added in 64 bits, because a length near the 32-bit maximum would wrap and pass the test.
  // Together the two conditions also ensure that the sample holds a whole prefix and header for
  // the read below.
  if (length < kFrameHeaderSize || int64_t(length) + kFramePrefixSize > int64_t(sample.size()))
    return "its length passes the end of the sample";
  int32_t type = 0, flag = 0;
  if (!CodecReadHeader(sample.subspan(kFramePrefixSize), &type, width, height, &flag)) return "no frame header";
  return nullptr;
}

}  // namespace

// Draws nothing: the address, row bytes and sample go into drp, the pixel format into g. DrawBand
// takes them from there, so this call must come first.
ComponentResult ZORLCompBeginBand(ZORLGlobalsRecord* g, CodecDecompressParams* p,
                                  ImageSubCodecDecompressRecord* drp, long) {
  SwitchCodecMemory(g);
  return RecordDestination(g, p, drp);
}

ComponentResult ZORLCompDrawBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord* drp) {
  SwitchCodecMemory(g);
  if (!g || !drp) return noErr;
  const Ptr data = drp->codecData;
  // A missing sample or destination means nothing to draw, not an error, and is answered before
  // the decoder has to be ready.
  if (NoSample(data)) return noErr;
  if (drp->baseAddr == nullptr) return noErr;
  if (!g->mReady || !g->mDecoder) return codecCantWhenErr;
  // Must precede the cast to size_t, which would turn a negative count into a huge span.
  if (drp->dataSize <= 0) {
    ReportNotDrawn(g, kComponentName, "no bytes");
    return codecBadDataErr;
  }
  const std::span<const uint8_t> sample(reinterpret_cast<const uint8_t*>(data), size_t(drp->dataSize));
  int32_t width = 0, height = 0;
  if (const char* why = SampleProblem(sample, &width, &height)) {
    ReportNotDrawn(g, kComponentName, why);
    return codecBadDataErr;
  }
  drp->codedWidth = width;
  drp->codedHeight = height;
  const bool half = IsHalfSizeFrame(g, width, height);
  // Only a half-size frame may differ from the decoder's coded size, as it takes its own path
  // through DrawHalfSizeFrame. The full-size path relies on the match: its row check and row count
  // come from the decoder's size.
  if (!half && (width != g->mCodedWidth || height != g->mCodedHeight)) {
    ReportNotDrawn(g, kComponentName, "another coded size than the decoder's");
    return codecBadDataErr;
  }
  // A destination known only by its depth, such as 32, matches neither four-character code and so
  // becomes 32-bit RGB.
  const int32_t format = OutputFormatFor(g->mDestPixelFormat);
  if (format == kVideoOutRGB32 && kDecoderChroma != kChroma420) {
    ReportNotDrawn(g, kComponentName, "32-bit destinations take 4:2:0 pictures only");
    return codecUnimpErr;
  }
  // A coded width of 720 needs 1440 bytes a row in the two-byte formats and 2880 in RGB.
  if (int64_t(drp->rowBytes) < int64_t(g->mCodedWidth) * BytesPerPixel(format)) {
    ReportNotDrawn(g, kComponentName, "destination rows shorter than a coded row");
    return codecBadDataErr;
  }
  // Never more rows than the decoder codes, whatever a later description says.
  const int32_t rows = g->mImageHeight < g->mCodedHeight ? g->mImageHeight : g->mCodedHeight;
  auto* base = reinterpret_cast<uint8_t*>(drp->baseAddr);
  if (half) {
    const ComponentResult err = DrawHalfSizeFrame(g, sample, width, height, base, drp->rowBytes, rows, format);
    if (err != noErr) {
      ReportNotDrawn(g, kComponentName, "the half-size decoder refused it");
      return err;
    }
    // The enlarged picture, as far as the destination's rows hold it.
    const int64_t columns = std::min<int64_t>(2 * int64_t(width), drp->rowBytes / BytesPerPixel(format));
    const int64_t lines = std::min<int64_t>(2 * int64_t(height), rows);
    // A 360x240 frame enlarges to 720x480. With 2880-byte RGB rows and 480 coded rows it fills a
    // 720x480 description, while one of 720x486 is reported as partly drawn.
    return columns < g->mImageWidth || lines < g->mImageHeight ? codecPartDrawnErr : noErr;
  }
  const std::span<uint8_t> frame = Codec_PredecodeFrame(g->mDecoder, sample);
  if (frame.empty()) {
    ReportNotDrawn(g, kComponentName, "the frame's sections pass its end");
    return codecBadDataErr;
  }
  // Set for every frame, since BeginBand may have recorded another destination format.
  g->mDecoder->VideoOutFormat = format;
  if (CodecDecompressFrame(g->mDecoder, frame, 0, base, nullptr, nullptr, drp->rowBytes, rows) == 0) {
    ReportNotDrawn(g, kComponentName, "the decoder refused it");
    return codecBadDataErr;
  }
  // A description larger than the coded picture (a later, larger one): the
  // rest of it keeps what the destination held.
  return g->mCodedWidth < g->mImageWidth || g->mCodedHeight < g->mImageHeight ? codecPartDrawnErr : noErr;
}

// Nothing is left to finish: DrawBand has already written the picture.
ComponentResult ZORLCompEndBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord*, OSErr, long) {
  SwitchCodecMemory(g);
  return noErr;
}

}  // namespace zorl::apple
