// What the SD and HD decompressors do alike: the wanted pixel-type list,
// the description checks, the gamma extension, the destination BeginBand
// records, the output format codes and the one-time report of a sample that
// could not be drawn. Templates take the bundle's own instance record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Lib/decoder/decompress_frame.h"
#include "Platform/component/image_compression.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

constexpr OSType kPixelFormatYuvs = FourCharCode("yuvs");
constexpr OSType kPixelFormat2vuy = FourCharCode("2vuy");

// {'yuvs', 0} in a cleared handle of 33 slots; null when it cannot be made.
inline Handle NewDecompressorPixelTypes() {
  constexpr long kPixelTypeSlots = 33;
  Handle h = NewHandleClear(kPixelTypeSlots * long(sizeof(OSType)));
  if (h) reinterpret_cast<OSType*>(*h)[0] = kPixelFormatYuvs;
  return h;
}

inline bool DescriptionUsable(ImageDescriptionHandle desc) {
  return desc && *desc && GetHandleSize(reinterpret_cast<Handle>(desc)) >= long(sizeof(ImageDescription));
}

// The 'gama' extension's first four bytes, big-endian; without the extension
// the gamma keeps its value.
inline void TakeDescriptionGamma(Fixed* gamma, ImageDescriptionHandle desc) {
  Handle extension = nullptr;
  if (GetImageDescriptionExtension(desc, &extension, FourCharCode("gama"), 1) != noErr || !extension) return;
  if (GetHandleSize(extension) >= 4) {
    const auto* b = reinterpret_cast<const uint8_t*>(*extension);
    *gamma = Fixed(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
  }
  DisposeHandle(extension);
}

// BeginBand: the destination's format, base address and row bytes, and the
// sample with its byte count, which bounds every read DrawBand makes.
template <class Record>
ComponentResult RecordDestination(Record* g, CodecDecompressParams* p, ImageSubCodecDecompressRecord* drp) {
  if (!g || !p || !drp) return paramErr;
  g->mDestPixelFormat = p->dstPixMap.pixelFormat != 0 ? p->dstPixMap.pixelFormat : uint32_t(p->dstPixMap.pixelSize);
  drp->baseAddr = p->dstPixMap.baseAddr;
  drp->rowBytes = int32_t(QTGetPixMapPtrRowBytes(&p->dstPixMap));
  drp->codecData = p->data;
  drp->dataSize = p->bufferSize;
  return noErr;
}

// "yuvs" YUY2 (or the quasi-interlaced YUY2 when asked), "2vuy" UYVY,
// anything else 32-bit RGB.
inline int32_t OutputFormatFor(uint32_t destPixelFormat, bool quasiInterlaced = false) {
  if (destPixelFormat == kPixelFormatYuvs) return quasiInterlaced ? kVideoOutYUY2Quasi : kVideoOutYUY2;
  if (destPixelFormat == kPixelFormat2vuy) return kVideoOutUYVY;
  return kVideoOutRGB32;
}

inline int64_t BytesPerPixel(int32_t format) { return format == kVideoOutRGB32 ? 4 : 2; }

// The data pointer QuickTime passes when there is no sample.
inline bool NoSample(const void* data) { return data == nullptr || data == reinterpret_cast<const void*>(intptr_t(-1)); }

// Only the first sample an instance cannot draw is told about.
template <class Record>
void ReportNotDrawn(Record* g, const char* component, const char* why) {
  if (g->mRefusalReported) return;
  g->mRefusalReported = 1;
  std::fprintf(stderr, "%s: sample not drawn (%s)\n", component, why);
}

}  // namespace zorl::apple
