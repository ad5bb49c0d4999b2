// Handlers that every image codec component carries in the same form: the
// standard selectors CanDo and Target, the compression queries and the gamma
// queries. Each is a template over the component's instance record, which
// must hold mSelf, mTarget, mBaseCodec, mCodecMemory and mGamma; a
// component lists them in its own tables, e.g.
//   Listed<&ZORLCompTarget<ZORLGlobalsRecord>, 0x3F0>().
// Like every handler of these components, each first hands the record's
// codec memory to CodecSwitchMemory.
#pragma once

#include <cstring>
#include <span>

#include "Components/component_frame/dispatch_table.h"
#include "Components/component_frame/frame_queries.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

constexpr int16_t kCodecInfoResource = 3000;

template <class Record>
void SwitchCodecMemory(Record* g) {
  CodecSwitchMemory(g ? CodecPoolOf(g->mCodecMemory) : nullptr);
}

// 1 when the component's tables list a handler for the selector (accepted
// without work counts; delegated and refused do not); else the base codec's
// answer, 0 without a base codec.
template <class Record>
ComponentResult FrameCanDo(const DispatchTables& tables, Record* g, int16_t selector) {
  SwitchCodecMemory(g);
  if (TablesCanDo(tables, selector)) return 1;
  return g && g->mBaseCodec ? CallComponentCanDo(g->mBaseCodec, selector) : 0;
}

// Records the target; the base codec keeps the target it was given at Open.
template <class Record>
ComponentResult ZORLCompTarget(Record* g, ComponentInstance target) {
  SwitchCodecMemory(g);
  if (!g) return paramErr;
  g->mTarget = target;
  return noErr;
}

// Copies the 72 bytes of the component's 'cdci' resource 3000.
template <class Record>
ComponentResult ZORLCompGetCodecInfo(Record* g, CodecInfo* info) {
  SwitchCodecMemory(g);
  if (!info || !g) return paramErr;
  Handle h = nullptr;
  const OSErr err = GetComponentResource(g->mSelf, FourCharCode("cdci"), kCodecInfoResource, &h);
  if (err != noErr) return err;
  if (!h || GetHandleSize(h) < long(sizeof(CodecInfo))) {
    if (h) DisposeHandle(h);
    return paramErr;
  }
  std::memcpy(info, *h, sizeof(CodecInfo));
  DisposeHandle(h);
  return noErr;
}

// Zero into each output the caller supplies.
template <class Record>
ComponentResult ZORLCompGetCompressionTime(Record* g, PixMapHandle src, const Rect* srcRect, int16_t depth,
                                           uint32_t* spatialQuality, uint32_t* temporalQuality, uint32_t* time) {
  SwitchCodecMemory(g);
  if (spatialQuality) *spatialQuality = 0;
  if (temporalQuality) *temporalQuality = 0;
  if (time) *time = 0;
  return noErr;
}

template <class Record>
ComponentResult ZORLCompGetMaxCompressionSize(Record* g, PixMapHandle src, const Rect* srcRect, int16_t depth,
                                              uint32_t quality, long* size) {
  SwitchCodecMemory(g);
  if (!srcRect || !size) return paramErr;
  *size = MaxCompressionSizeFor(*srcRect);
  return noErr;
}

template <class Record>
ComponentResult ZORLCompGetCompressedImageSize(Record* g, ImageDescriptionHandle desc, Ptr data, long bufferSize,
                                               void* dataProc, long* size) {
  SwitchCodecMemory(g);
  if (!size || !desc || !*desc || GetHandleSize(reinterpret_cast<Handle>(desc)) < long(sizeof(ImageDescription)))
    return paramErr;
  std::span<const uint8_t> bytes;
  if (data && bufferSize > 0) bytes = {reinterpret_cast<const uint8_t*>(data), size_t(bufferSize)};
  *size = CompressedImageSizeFor(**desc, bytes, bufferSize);
  return noErr;
}

// Can match when source, destination and the component's gamma agree.
template <class Record>
ComponentResult ZORLCompRequestGammaLevel(Record* g, Fixed srcGammaLevel, Fixed dstGammaLevel, long* canMatch) {
  SwitchCodecMemory(g);
  if (!canMatch || !g) return paramErr;
  *canMatch = (srcGammaLevel == dstGammaLevel && dstGammaLevel == g->mGamma) ? 1 : 0;
  return noErr;
}

template <class Record>
ComponentResult ZORLCompGetSourceDataGammaLevel(Record* g, Fixed* sourceDataGammaLevel) {
  SwitchCodecMemory(g);
  if (!sourceDataGammaLevel || !g) return paramErr;
  *sourceDataGammaLevel = g->mGamma;
  return noErr;
}

template <class Record>
ComponentResult ZORLCompQueueStarting(Record* g) {
  SwitchCodecMemory(g);
  return noErr;
}

template <class Record>
ComponentResult ZORLCompQueueStopping(Record* g) {
  SwitchCodecMemory(g);
  return noErr;
}

// 128.0 whatever the pictures; no table lists it, so QuickTime's similarity
// query reaches the base codec instead.
template <class Record>
ComponentResult ZORLCompGetSimilarity(Record* g, PixMapHandle src, const Rect* srcRect, ImageDescriptionHandle desc,
                                      Ptr data, Fixed* similarity) {
  SwitchCodecMemory(g);
  if (similarity) *similarity = kSimilarityAnswer;
  return noErr;
}

}  // namespace zorl::apple
