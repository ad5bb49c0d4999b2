// BeginBand, DrawBand and EndBand: each movie sample is one whole picture,
// decoded and converted straight into the destination pixel map.
#include <cstdio>
#include <span>

#include "Components/component_frame/frame_handlers.h"
#include "Components/decompressor/decompressor_common.h"
#include "Components/decompressor/decompressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"

namespace zorl::apple {

namespace {

constexpr const char* kComponentName = "ZOR-L3 decompressor";

// Why the sample cannot be drawn at the decoder's coded size, or null.
const char* SampleProblem(const ZORLGlobalsRecord* g, std::span<const uint8_t> sample) {
  const int32_t length = Codec_GetCompressedSize(sample);
  if (length < kFrameHeaderSize || int64_t(length) + kFramePrefixSize > int64_t(sample.size()))
    return "its length passes the end of the sample";
  int32_t type = 0, width = 0, height = 0, flag = 0;
  if (!CodecReadHeader(sample.subspan(kFramePrefixSize), &type, &width, &height, &flag))
    return "no frame header";
  if (width != g->mCodedWidth || height != g->mCodedHeight) return "another coded size than the decoder's";
  return nullptr;
}

}  // namespace

ComponentResult ZORLCompBeginBand(ZORLGlobalsRecord* g, CodecDecompressParams* p,
                                  ImageSubCodecDecompressRecord* drp, long) {
  SwitchCodecMemory(g);
  return RecordDestination(g, p, drp);
}

ComponentResult ZORLCompDrawBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord* drp) {
  SwitchCodecMemory(g);
  if (!g || !drp || !g->mReady || !g->mDecoder) return noErr;
  const Ptr data = drp->codecData;
  if (NoSample(data)) return noErr;
  if (drp->baseAddr == nullptr) return noErr;
  if (drp->dataSize <= 0) {
    ReportNotDrawn(g, kComponentName, "no bytes");
    return noErr;
  }
  const std::span<const uint8_t> sample(reinterpret_cast<const uint8_t*>(data), size_t(drp->dataSize));
  if (const char* why = SampleProblem(g, sample)) {
    ReportNotDrawn(g, kComponentName, why);
    return noErr;
  }
  const int32_t format = OutputFormatFor(g->mDestPixelFormat);
  if (int64_t(drp->rowBytes) < int64_t(g->mCodedWidth) * BytesPerPixel(format)) {
    ReportNotDrawn(g, kComponentName, "destination rows shorter than a coded row");
    return noErr;
  }
  const std::span<uint8_t> frame = Codec_PredecodeFrame(g->mDecoder, sample);
  if (frame.empty()) {
    ReportNotDrawn(g, kComponentName, "the frame's sections pass its end");
    return noErr;
  }
  g->mDecoder->VideoOutFormat = format;
  // Never more rows than the decoder codes, whatever a later description says.
  const int32_t rows = g->mImageHeight < g->mCodedHeight ? g->mImageHeight : g->mCodedHeight;
  if (CodecDecompressFrame(g->mDecoder, frame, 0, reinterpret_cast<uint8_t*>(drp->baseAddr), nullptr, nullptr,
                           drp->rowBytes, rows) == 0)
    ReportNotDrawn(g, kComponentName, "the decoder refused it");
  return noErr;
}

ComponentResult ZORLCompEndBand(ZORLGlobalsRecord* g, ImageSubCodecDecompressRecord*, OSErr, long) {
  SwitchCodecMemory(g);
  return noErr;
}

}  // namespace zorl::apple
