// The decompressor bundles loaded into a test program (the SD bundles when
// ZORL_DECOMPRESSOR_PATH is defined, the HD ones when
// ZORL_HD_DECOMPRESSOR_PATH is) and driven through the Component Manager as
// QuickTime drives them (Preflight, Initialize, then BeginBand, DrawBand,
// EndBand per sample). Needs no encoder: programs of any codec
// configuration use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/decoder/decompress_frame.h"
#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::test {

constexpr OSType kDecompressorType = FourCharCode("imdc");
constexpr OSType kZC33 = FourCharCode("ZC33");
constexpr OSType kZX33 = FourCharCode("ZX33");
constexpr OSType kZHH3 = FourCharCode("ZHH3");
constexpr OSType kZHX3 = FourCharCode("ZHX3");
constexpr OSType kYuvs = FourCharCode("yuvs");
constexpr OSType k2vuy = FourCharCode("2vuy");
constexpr OSType kRGB32 = 32;  // a depth, as a pixel map without a format code gives it

inline void LoadDecompressorsOnce() {
  static bool loaded = [] {
    zorl::platform::RegisterPlatformComponents();
    // Every decompressor bundle also registers its RTP reassembler.
    struct Bundle {
      const char* path;
      size_t registrations;
    };
    const Bundle bundles[] = {
#ifdef ZORL_DECOMPRESSOR_PATH
        {ZORL_DECOMPRESSOR_PATH, 2}, {ZORL_DECOMPRESSOR_PPC_PATH, 2},
#endif
#ifdef ZORL_HD_DECOMPRESSOR_PATH
        {ZORL_HD_DECOMPRESSOR_PATH, 2}, {ZORL_HD_DECOMPRESSOR_422_PATH, 2},
#endif
    };
    for (const Bundle& b : bundles) {
      std::string error;
      auto items = zorl::platform::LoadComponentLibrary(b.path, &error);
      EXPECT_EQ(items.size(), b.registrations) << b.path << ": " << error;
    }
    return true;
  }();
  (void)loaded;
}

using Frame = std::vector<uint8_t>;

inline int32_t FormatCodeOf(OSType pixelFormat) {
  return pixelFormat == kYuvs ? kVideoOutYUY2 : pixelFormat == k2vuy ? kVideoOutUYVY : kVideoOutRGB32;
}
inline int32_t BytesPerPixelOf(OSType pixelFormat) { return FormatCodeOf(pixelFormat) == kVideoOutRGB32 ? 4 : 2; }

// A destination of `rows` rows of `rowBytes`, filled with a marker byte,
// followed by a guard stretch that must never change.
struct Destination {
  static constexpr size_t kGuard = 4096;
  static constexpr uint8_t kMarker = 0x5A;
  int32_t rowBytes;
  int32_t rows;
  size_t guard;
  std::vector<uint8_t> bytes;
  Destination(int32_t rb, int32_t r, size_t g = kGuard)
      : rowBytes(rb), rows(r), guard(g), bytes(size_t(rb) * size_t(r) + g, kMarker) {}
  std::vector<uint8_t> Picture() const { return {bytes.begin(), bytes.end() - ptrdiff_t(guard)}; }
  bool GuardIntact() const {
    for (size_t i = bytes.size() - guard; i < bytes.size(); ++i)
      if (bytes[i] != kMarker) return false;
    return true;
  }
  // Rows reached by writes, counting into the guard: one past the last
  // changed byte's row.
  int64_t RowsWritten() const {
    for (size_t i = bytes.size(); i-- > 0;)
      if (bytes[i] != kMarker) return int64_t(i / size_t(rowBytes)) + 1;
    return 0;
  }
};

// One decompressor instance, driven as QuickTime drives it.
class DecompressorSession {
 public:
  explicit DecompressorSession(OSType codecType) {
    LoadDecompressorsOnce();
    openErr_ = OpenADefaultComponent(kDecompressorType, codecType, &ci_);
    desc_ = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*desc_)->idSize = sizeof(ImageDescription);
    (*desc_)->cType = codecType;
  }
  ~DecompressorSession() {
    if (ci_) CloseComponent(ci_);
    DisposeHandle(reinterpret_cast<Handle>(desc_));
  }
  ComponentInstance instance() const { return ci_; }
  OSErr openError() const { return openErr_; }
  ImageDescriptionHandle description() const { return desc_; }
  CodecCapabilities& capabilities() { return caps_; }
  CodecDecompressParams& params() { return params_; }

  // The HD decompressor reads the sample it is given to size its slices.
  ComponentResult Preflight(int16_t width, int16_t height, const std::vector<uint8_t>* sample = nullptr) {
    (*desc_)->width = width;
    (*desc_)->height = height;
    params_ = CodecDecompressParams{};
    params_.imageDescription = desc_;
    if (sample) {
      params_.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(sample->data()));
      params_.bufferSize = int32_t(sample->size());
    }
    params_.capabilities = &caps_;
    const ComponentResult r = ImageCodecPreflight(ci_, &params_);
    ImageSubCodecDecompressCapabilities cap{};
    EXPECT_EQ(ImageCodecInitialize(ci_, &cap), noErr);
    return r;
  }
  // One sample through BeginBand, DrawBand and EndBand.
  ComponentResult Draw(const uint8_t* data, int32_t size, Destination& dest, OSType pixelFormat) {
    params_.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(data));
    params_.bufferSize = size;
    params_.dstPixMap = PixMap{};
    params_.dstPixMap.baseAddr = reinterpret_cast<Ptr>(dest.bytes.data());
    QTSetPixMapPtrRowBytes(&params_.dstPixMap, dest.rowBytes);
    if (pixelFormat == kRGB32) {
      params_.dstPixMap.pixelSize = 32;
    } else {
      params_.dstPixMap.pixelFormat = pixelFormat;
      params_.dstPixMap.pixelSize = 16;
    }
    ImageSubCodecDecompressRecord drp{};
    EXPECT_EQ(ImageCodecBeginBand(ci_, &params_, &drp, 0), noErr);
    const ComponentResult r = ImageCodecDrawBand(ci_, &drp);
    EXPECT_EQ(ImageCodecEndBand(ci_, &drp, noErr, 0), noErr);
    return r;
  }
  ComponentResult Draw(const Frame& f, Destination& dest, OSType pixelFormat) {
    return Draw(f.data(), int32_t(f.size()), dest, pixelFormat);
  }

 private:
  ComponentInstance ci_ = nullptr;
  OSErr openErr_ = noErr;
  ImageDescriptionHandle desc_ = nullptr;
  CodecCapabilities caps_{};
  CodecDecompressParams params_{};
};

}  // namespace zorl::test
