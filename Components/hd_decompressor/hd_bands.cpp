// BeginBand, DrawBand and EndBand: the slices of one sample are decoded in
// one parallel loop, each straight into its own rows of the destination;
// the linked decoders rotate their reference pictures once every slice is
// done, and a line-doubled picture is then spread over the whole height.
#include <omp.h>

#include <cstring>
#include <span>

#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/hd_decompressor/hd_decompressor_handlers.h"
#include "Components/hd_decompressor/sliced_sample.h"
#include "Lib/common/codec_instance.h"
#include "Lib/decoder/decompress_frame.h"

namespace zorl::apple::hd {

namespace {

constexpr const char* kComponentName = "ZOR-L3 HD decompressor";

// Why the sample cannot be drawn by the decoders Preflight made, or null.
const char* SampleProblem(const ZORLGlobalsRecord* g, std::span<const uint8_t> bytes, SlicedSample* sample) {
  if (const char* why = ReadSlicedSample(bytes, sample)) return why;
  if (sample->count != g->mSliceCount) return "another slice count than the decoders'";
  for (int32_t i = 0; i < sample->count; ++i)
    if (sample->slice[i].width != g->mSliceWidth[i] || sample->slice[i].height != g->mSliceHeight[i])
      return "another slice size than the decoders'";
  return nullptr;
}

// Rows a slice converts: at most its own, and none below the smaller of the
// coded and image heights, so the destination of the description and its
// extends always holds them.
int32_t SliceRows(const ZORLGlobalsRecord* g, int32_t i, int32_t top) {
  const int32_t picture = g->mCodedHeight < g->mImageHeight ? g->mCodedHeight : g->mImageHeight;
  int32_t rows = picture - top;
  if (rows > g->mSliceHeight[i]) rows = g->mSliceHeight[i];
  return rows > 0 ? rows : 0;
}

// The decoded upper half, row k, becomes rows 2k and 2k + 1, filled from the
// bottom up so that no row is overwritten before it is copied.
void DoubleLines(uint8_t* base, int64_t rowBytes, int32_t height) {
  for (int32_t k = 0; k < height / 2; ++k) {
    const uint8_t* source = base + rowBytes * (height / 2 - 1 - k);
    std::memmove(base + rowBytes * (height - 1 - 2 * k), source, size_t(rowBytes));
    std::memmove(base + rowBytes * (height - 2 - 2 * k), source, size_t(rowBytes));
  }
}

}  // namespace

ComponentResult ZORLCompBeginBand(ZORLGlobalsRecord* g, CodecDecompressParams* p,
                                  ImageSubCodecDecompressRecord* drp, long) {
  SwitchCodecMemory(g);
  return RecordDestination(g, p, drp);
}

ComponentResult ZORLCompDrawBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord* drp) {
  SwitchCodecMemory(g);
  if (!g || !drp) return noErr;
  if (NoSample(drp->codecData) || drp->baseAddr == nullptr) return noErr;
  // Told, so that the host hands Preflight a sample again.
  if (!g->mReady) return codecCantWhenErr;
  if (!g->mServable) {
    ReportNotDrawn(g, kComponentName, "a description the decoders cannot serve");
    return codecSizeErr;
  }
  if (drp->dataSize <= 0) {
    ReportNotDrawn(g, kComponentName, "no bytes");
    return codecBadDataErr;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(drp->codecData), size_t(drp->dataSize));
  SlicedSample sample;
  if (const char* why = SampleProblem(g, bytes, &sample)) {
    ReportNotDrawn(g, kComponentName, why);
    return codecBadDataErr;
  }
  drp->codedWidth = g->mCodedWidth;
  drp->codedHeight = g->mCodedHeight;
  const int32_t format = OutputFormatFor(g->mDestPixelFormat, g->mCodedHeight == 1088 || g->mCodedHeight == 1080);
  if (format == kVideoOutRGB32 && kSliceChroma != kChroma420) {
    ReportNotDrawn(g, kComponentName, "32-bit destinations take 4:2:0 pictures only");
    return codecUnimpErr;
  }
  const int64_t rowBytes = drp->rowBytes;
  if (rowBytes < int64_t(g->mCodedWidth) * BytesPerPixel(format)) {
    ReportNotDrawn(g, kComponentName, "destination rows shorter than a coded row");
    return codecBadDataErr;
  }

  auto* base = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int32_t count = g->mSliceCount;
  int64_t top[kMaxSlices] = {};
  int32_t rows[kMaxSlices] = {};
  int32_t above = 0;
  for (int32_t i = 0; i < count; ++i) {
    top[i] = above;
    rows[i] = SliceRows(g, i, above);
    above += g->mSliceHeight[i];
  }

  // Each iteration touches only its own decoder, its own slice of the
  // sample and its own rows of the destination.
  int32_t used[kMaxSlices] = {};
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < count; ++i) {
    _CodecInstanceStruct* decoder = g->mSliceDecoder[i];
    const auto slice = bytes.subspan(size_t(sample.slice[i].offset), size_t(sample.slice[i].bytes));
    const std::span<uint8_t> frame = Codec_PredecodeFrame(decoder, slice);
    if (frame.empty()) continue;
    decoder->VideoOutFormat = format;
    used[i] = CodecDecompressFrame(decoder, frame, 0, base + rowBytes * top[i], nullptr, nullptr,
                                   int32_t(rowBytes), rows[i]);
  }

  // Linked decoders read each other's references while decoding, so they
  // rotate only now, on this thread.
  if (count > 1) {
    CodecSwapFramesDecoder(g->mSliceDecoder[0]);
    CodecSwapFramesDecoder(g->mSliceDecoder[1]);
  }
  if (count == 4) {
    CodecSwapFramesDecoder(g->mSliceDecoder[2]);
    CodecSwapFramesDecoder(g->mSliceDecoder[3]);
  }
  if (g->mLineDoubling) DoubleLines(base, rowBytes, g->mImageHeight);
  for (int32_t i = 0; i < count; ++i)
    if (used[i] == 0) {
      ReportNotDrawn(g, kComponentName, "the decoder refused a slice");
      return codecBadDataErr;
    }
  // Slices under a wider or taller description (plain frames under an HD
  // one among them): the rest of it keeps what the destination held.
  const bool part = !g->mLineDoubling && (g->mCodedWidth < g->mImageWidth || g->mCodedHeight < g->mImageHeight);
  return part ? codecPartDrawnErr : noErr;
}

ComponentResult ZORLCompEndBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord*, OSErr, long) {
  SwitchCodecMemory(g);
  return noErr;
}

}  // namespace zorl::apple::hd
