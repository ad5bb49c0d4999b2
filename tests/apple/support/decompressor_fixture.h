// The decompressor bundles loaded into a test program that links the full
// codec (the SD bundles when ZORL_DECOMPRESSOR_PATH is defined, the HD ones
// when ZORL_HD_DECOMPRESSOR_PATH is): streams are made with the library's
// encoder and decoded by the library as the reference; the bundles are
// driven through the Component Manager as QuickTime drives them (Preflight,
// Initialize, then BeginBand, DrawBand, EndBand per sample).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"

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

// A picture that moves: a gradient and a bright square that travel with i.
inline void DrawPicture(uint8_t* y, uint8_t* u, uint8_t* v, int32_t W, int32_t H, int32_t chroma, int i) {
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c) {
      const bool square = r >= 40 + 3 * i && r < 120 + 3 * i && c >= 60 + 5 * i && c < 180 + 5 * i;
      y[r * W + c] = square ? 220 : uint8_t((c * 3 + r * 2 + 7 * i) & 0xFF);
    }
  const int32_t CH = chroma == 1 ? H : H / 2;
  for (int32_t r = 0; r < CH; ++r)
    for (int32_t c = 0; c < W / 2; ++c) {
      u[r * (W / 2) + c] = uint8_t(100 + ((c + i) & 31));
      v[r * (W / 2) + c] = uint8_t(140 + ((r + 2 * i) & 31));
    }
}

// Frames coded by the library's encoder at the coded size of w x h. `types`
// spells each frame: 'I' a key frame, 'P' a predicted one, 'S' a dropped
// one; refresh = true codes every predicted frame as an R frame.
inline std::vector<Frame> MakeStream(int32_t w, int32_t h, int32_t chroma, const std::string& types,
                                     bool refresh = false) {
  EncoderInstance e(w, h, chroma);
  EXPECT_TRUE(e.ok());
  if (!e.ok()) return {};
  e->BitRate = 20000;
  e->FrameRate = 25.0f;
  e->Quantizer = 30;
  e->BufferSeconds = 1.0f;
  e->DropEnable2 = 0;
  e->RefreshMode = refresh ? 1 : 0;
  std::vector<Frame> out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 'S') {
      EXPECT_EQ(CodecCompressDropFrame(e.get()), 1);
    } else {
      DrawPicture(e->InputY, e->InputU, e->InputV, e->Width, e->Height, chroma, int(i));
      EXPECT_EQ(CodecCompress(e.get(), types[i] == 'I' ? 0 : 1), 1);
    }
    out.emplace_back(e->OutputBuffer, e->OutputBuffer + e->LastFrameSize);
  }
  return out;
}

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
  std::vector<uint8_t> bytes;
  Destination(int32_t rb, int32_t r) : rowBytes(rb), rows(r), bytes(size_t(rb) * size_t(r) + kGuard, kMarker) {}
  std::vector<uint8_t> Picture() const { return {bytes.begin(), bytes.end() - kGuard}; }
  bool GuardIntact() const {
    for (size_t i = bytes.size() - kGuard; i < bytes.size(); ++i)
      if (bytes[i] != kMarker) return false;
    return true;
  }
};

// The library's own pictures of the frames (full configuration), each into
// a marker-filled destination like the component's.
inline std::vector<std::vector<uint8_t>> LibraryPictures(const std::vector<Frame>& frames, int32_t W, int32_t H,
                                                         int32_t imageHeight, int32_t chroma, OSType pixelFormat) {
  DecoderInstance d(W, H, chroma);
  EXPECT_TRUE(d.ok());
  d->VideoOutFormat = FormatCodeOf(pixelFormat);
  std::vector<std::vector<uint8_t>> pictures;
  Destination dest(W * BytesPerPixelOf(pixelFormat), H);
  for (const Frame& f : frames) {
    EXPECT_GT(CodecDecompressFrame(d.get(), f, 0, dest.bytes.data(), nullptr, nullptr, dest.rowBytes, imageHeight), 0);
    pictures.push_back(dest.Picture());
  }
  return pictures;
}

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
