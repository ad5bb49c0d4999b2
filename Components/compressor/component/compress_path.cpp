// PreCompress and BandCompress: one encoder per sequence, one band (the
// whole picture) per frame.
#include <algorithm>
#include <cstring>
#include <span>

#include "Components/component_frame/frame_handlers.h"
#include "Components/compressor/component/compressor_handlers.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Lib/convert/input_convert.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/compressor_setup.h"
#include "Lib/encoder/half_size_subsampling.h"
#include "Platform/cpu_features.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

#if ZORL_COMPRESSOR_422
constexpr int32_t kEncoderChroma = kChroma422;
#else
constexpr int32_t kEncoderChroma = kChroma420;
#endif

constexpr int32_t kKeyFrameRequest = 4;           // condition flag bit 2
constexpr int32_t kCapabilityFlags = 0x4040000;   // bits 18 and 26
constexpr Fixed kSimilarityPredicted = 0x780000;  // 120.0
constexpr Fixed kSimilaritySkipped = 0xFF0000;    // 255.0
constexpr int32_t kMaxKeyInterval = 300;
constexpr int32_t kDefaultRateKbps = 30000;
constexpr int32_t kSkippedFrameMs = 41;  // a frame without a duration
constexpr int16_t kProgressOpen = 0;
constexpr int16_t kProgressClose = 2;

bool DescriptionUsable(ImageDescriptionHandle desc) {
  return desc && *desc && GetHandleSize(reinterpret_cast<Handle>(desc)) >= long(sizeof(ImageDescription));
}

OSType SourceFormat(const PixMap& pm) {
  return pm.pixelFormat != 0 ? pm.pixelFormat : OSType(pm.pixelSize);
}

// Half-size coding exists in the 4:2:0 build only: the 4:2:2 build has no
// subsampler for its planes, so it codes at full size whatever SCAL says.
bool HalfSize(const ZORLGlobalsRecord* g) { return !ZORL_COMPRESSOR_422 && g->SCAL != 0; }

// QuickTime may pass no data-rate parameters: they count as zeros.
DataRateParams RateParamsOf(const CodecCompressParams* p) {
  return p->dataRateParams ? *p->dataRateParams : DataRateParams{};
}

// Bytes a second into kbit/s; below 128 bytes a second the quotient would be
// 0, which the motion search divides by, so the least rate is 1 kbit/s.
int32_t TargetRate(int32_t dataRate) {
  if (dataRate <= 0) return kDefaultRateKbps;
  return std::max<int32_t>(1, int32_t(int64_t(dataRate) * 8 / 1024));
}

int32_t KeyInterval(int32_t keyFrameRate) {
  return keyFrameRate <= 0 ? kMaxKeyInterval : std::min(keyFrameRate, kMaxKeyInterval);
}

void SetEncoderFields(const ZORLGlobalsRecord* g, const DataRateParams& rate, _CodecInstanceStruct* enc) {
  enc->Quantizer = 30;
  enc->BitRate = TargetRate(rate.dataRate);
  enc->FrameRate = rate.frameDuration > 0 ? float(1000.0 / rate.frameDuration) : 24.0f;
  enc->KeyInterval = KeyInterval(rate.keyFrameRate);
  enc->BitsPerPixel = float(double(enc->FrameRate) * 24.0 * enc->Width * enc->Height /
                            (double(enc->BitRate) * 1024.0 + 1.0));
  if (g->FRES) enc->Options |= 0x40u;
  if (g->FIMG) enc->Options |= 0x80u;
  enc->DropEnable = g->PBTR;
  enc->MotionOption = g->FMOT;
  enc->RefreshMode = g->ADVP;
  enc->Vector8x8Mode = g->ADVP;
  enc->DropEnable2 = g->DRPF;
  enc->MaxQuantI = g->QMYI;
  enc->MaxQuantP = g->QMYP;
  enc->NoiseFilter = g->EWNF;
  enc->BufferSeconds = float(g->VBRS);
  enc->PassMode = 0;
  enc->HalfResEnable = 0;
  const int procs = zorl::platform::ProcessorCount();
  enc->Threads = procs == 1 ? 0 : procs;
}

// Codec memory, encoder and its initialisation for the coded size.
ComponentResult SetUpEncoder(ZORLGlobalsRecord* g, int32_t W, int32_t H) {
  const int32_t size = CodecGetCompressorMemory(W, H, kEncoderChroma);
  if (size <= 0) return memFullErr;
  Ptr block = NewPtrClear(size);
  if (!block) {
    const OSErr err = MemError();
    return err != noErr ? err : memFullErr;
  }
  g->mCodecMemory = block;
  CodecInitZeroedMemory(block, size);  // NewPtrClear: already zero
  _CodecInstanceStruct* enc = CodecCreateInstance(CodecPoolOf(block), kEncoderChroma);
  if (!enc || !CodecInitCompressor(enc, W, H)) {
    if (enc) {
      CodecClose(enc);
      CodecDeleteInstance(enc);
    }
    DisposePtr(block);
    g->mCodecMemory = nullptr;
    return memFullErr;
  }
  g->mEncoder = enc;
  return noErr;
}

ComponentResult AddGamma(ImageDescriptionHandle desc, Fixed gamma) {
  Handle h = NewHandle(4);
  if (!h) return MemError();
  const uint32_t v = uint32_t(gamma);
  auto* b = reinterpret_cast<uint8_t*>(*h);
  b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
  const ComponentResult result = AddImageDescriptionExtension(desc, h, FourCharCode("gama"));
  DisposeHandle(h);
  return result;
}

void Progress(const CodecCompressParams* p, int16_t message) {
  if (p->progressProcRecord.progressProc)
    p->progressProcRecord.progressProc(message, 0, p->progressProcRecord.progressRefCon);
}

// Planes larger than the picture get their margin (luma 0, chroma 128)
// before every conversion. Not every converter fills it (the SSE2 packed
// 4:2:0 forms write the picture only), and at half size the smoothing runs
// in place over the whole full-size planes, so a margin left alone would
// carry the last frame's smoothed rows into this one.
void FillMargins(uint8_t* Y, uint8_t* U, uint8_t* V, int32_t planeW, int32_t planeH, int32_t width, int32_t height) {
  if (width >= planeW && height >= planeH) return;
  const size_t luma = size_t(planeW) * size_t(planeH);
  const size_t chroma = kEncoderChroma == kChroma422 ? luma / 2 : luma / 4;
  std::memset(Y, 0, luma);
  std::memset(U, 128, chroma);
  std::memset(V, 128, chroma);
}

// The source picture into the coder's planes (halved first at half size).
// False, with the planes untouched, when the pixel map cannot be read as
// the picture or the picture does not fit the planes.
bool ConvertSource(const ZORLGlobalsRecord* g, CodecCompressParams* p, int32_t width, int32_t height) {
  _CodecInstanceStruct* enc = g->mEncoder;
  PixMap& pm = p->srcPixMap;
  const int32_t rowBytes = int32_t(QTGetPixMapPtrRowBytes(&pm));
  const int32_t bpp = InputBytesPerPixel(SourceFormat(pm), pm.pixelSize);
  if (!pm.baseAddr || width <= 0 || height <= 0 || int64_t(rowBytes) < int64_t(width) * bpp) return false;
  const bool half = HalfSize(g);
  const int32_t planeW = half ? 2 * enc->Width : enc->Width;
  const int32_t planeH = half ? 2 * enc->Height : enc->Height;
  if (width > planeW || height > planeH) return false;
  const size_t bytes = size_t(height - 1) * size_t(rowBytes) + size_t(width) * size_t(bpp);
  const InputPicture picture{std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pm.baseAddr), bytes),
                             SourceFormat(pm), pm.pixelSize, width, height, rowBytes};
  if (!half) {
    FillMargins(enc->InputY, enc->InputU, enc->InputV, planeW, planeH, width, height);
    return ConvertInputPicture(picture, enc->InputY, enc->InputU, enc->InputV, planeW, planeH, kEncoderChroma);
  }
  CodecPrepareFullSizeInput(enc);
  FillMargins(enc->InputFullY, enc->InputFullU, enc->InputFullV, planeW, planeH, width, height);
  if (!ConvertInputPicture(picture, enc->InputFullY, enc->InputFullU, enc->InputFullV, planeW, planeH,
                           kEncoderChroma)) {
    return false;
  }
  return SubsampleImageMsk(enc->InputFullY, enc->InputFullU, enc->InputFullV, enc->InputY, enc->InputU, enc->InputV,
                           planeW, planeH) == 1;
}

}  // namespace

ComponentResult ZORLCompPreCompress(ZORLGlobalsRecord* g, CodecCompressParams* p) {
  SwitchCodecMemory(g);
  if (!p || !DescriptionUsable(p->imageDescription) || !p->capabilities) return paramErr;
  DisposeMemory(g);
  CodecCapabilities* caps = p->capabilities;
  ImageDescriptionHandle desc = p->imageDescription;
  caps->wantedPixelSize = 32;

  g->mGamma = QTGetPixMapPtrGammaLevel(&p->srcPixMap);
  const ComponentResult result = g->mGamma != 0 ? AddGamma(desc, g->mGamma) : noErr;

  const OSType format = SourceFormat(p->srcPixMap);
  p->wantedSourcePixelType = format == kPixelFormat2vuy || format == kPixelFormatYuvs ? format : OSType(32);
  const int32_t width = (*desc)->width, height = (*desc)->height;
  caps->bandMin = caps->bandInc = int16_t(height);

  const bool half = HalfSize(g);
  const int32_t W = FindZOR_Resolution(half ? width / 2 : width, 0);
  const int32_t H = FindZOR_Resolution(half ? height / 2 : height, 1);
  if (W < 0 || H < 0) return -1;

  g->mDurationSum = 0;
  const ComponentResult setUp = SetUpEncoder(g, W, H);
  if (setUp != noErr) return setUp;
  SetEncoderFields(g, RateParamsOf(p), g->mEncoder);
  if (half) InitSubsampleImageMsk(W, H);

  g->mCodedWidth = W;
  g->mCodedHeight = H;
  caps->extendWidth = int16_t(W - width);
  caps->extendHeight = int16_t(H - height);
  caps->flags |= kCapabilityFlags;
  g->mReady = 1;
  return result;
}

ComponentResult ZORLCompBandCompress(ZORLGlobalsRecord* g, CodecCompressParams* p) {
  SwitchCodecMemory(g);
  // Without an encoder (no PreCompress, or a failed one) nothing is written.
  if (!p || !g || !g->mReady || !g->mEncoder || !DescriptionUsable(p->imageDescription)) return paramErr;
  _CodecInstanceStruct* enc = g->mEncoder;
  ImageDescription* desc = *p->imageDescription;

  const int32_t duration = RateParamsOf(p).frameDuration;
  g->mDurationSum += duration > 0 ? duration : kSkippedFrameMs;
  enc->FrameRate = float((enc->FrameCount + 1.0) * 1000.0 / double(g->mDurationSum));

  Progress(p, kProgressOpen);
  if (!ConvertSource(g, p, desc->width, desc->height)) {
    desc->dataSize = 0;
    return paramErr;
  }

  const bool coded = CodecCompress(enc, (p->conditionFlags & kKeyFrameRequest) ? 0 : -1) == 1;
  const int32_t size = coded ? enc->LastFrameSize : 0;
  // The frame goes out only whole: a buffer too small for it is refused.
  if (size > 0 && (!p->data || size > p->bufferSize)) {
    desc->dataSize = 0;
    return paramErr;
  }
  if (size > 0) std::memcpy(p->data, enc->OutputBuffer, size_t(size));
  desc->dataSize = size;

  p->similarity = CodecWasIFRAME(enc) ? 0 : kSimilarityPredicted;
  if (enc->LastFrameType == kFrameS) {
    desc->dataSize = 0;
    p->similarity = kSimilaritySkipped;
  }
  Progress(p, kProgressClose);
  return noErr;
}

}  // namespace zorl::apple
