// Samples from the compressor bundles, driven through the Component Manager
// as QuickTime drives them, against zorl-enc's stream of the same pictures
// and settings: natural pictures (a photo panned by ffmpeg) given as 'yuvs',
// '2vuy' and 32-bit sources, at full and half size for 4:2:0 and at full
// size for 4:2:2. zorl-enc reads the pictures as planar files made by the
// library's own input converters, the ones the bundles use. The program
// runs twice: with the processor's kernels and with the portable ones
// (ZORL_CPU_FEATURES=none, which zorl-enc inherits).
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/convert/input_convert.h"
#include "tests/components/support/compressor_fixture.h"
#include "tests/support/scaled_photo.h"

namespace {

namespace fs = std::filesystem;

constexpr OSType kYuvs = FourCharCode("yuvs");
constexpr OSType k2vuy = FourCharCode("2vuy");
constexpr OSType kRGB32 = 32;
constexpr int32_t kKbps = 500;
constexpr int32_t kDurationMs = 40;

struct Case {
  OSType codecType;
  OSType format;
  int16_t width, height;
  bool half;
  int frames;
};

std::string FfmpegFormat(OSType format) {
  return format == kYuvs ? "yuyv422" : format == k2vuy ? "uyvy422" : "argb";
}

int32_t BytesPerPixel(OSType format) { return format == kRGB32 ? 4 : 2; }

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The frames of a length-prefixed stream.
std::vector<std::vector<uint8_t>> SplitStream(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    uint32_t length = 0;
    std::memcpy(&length, stream.data() + at, 4);
    if (at + 4 + length > stream.size()) break;
    frames.emplace_back(stream.begin() + long(at), stream.begin() + long(at + 4 + length));
    at += 4 + length;
  }
  return frames;
}

class CompressorStream : public CompressorTest {
 protected:
  // The bundle's samples; an empty one stands for a skipped frame.
  std::vector<std::vector<uint8_t>> BundleSamples(const Case& c, const std::vector<std::vector<uint8_t>>& pictures) {
    ComponentInstance ci = Open(c.codecType);
    if (c.half) {
      Handle block = BlockHandle({int32_t(c.codecType), 1, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5});
      EXPECT_EQ(ImageCodecSetSettings(ci, block), noErr);
      DisposeHandle(block);
    }
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*desc)->idSize = sizeof(ImageDescription);
    (*desc)->cType = c.codecType;
    (*desc)->width = c.width;
    (*desc)->height = c.height;
    CodecCapabilities caps{};
    DataRateParams rate{kKbps * 1024 / 8, 0, kDurationMs, 0, 0, 0};
    std::vector<uint8_t> output(1 << 21);
    CodecCompressParams p{};
    p.imageDescription = desc;
    p.capabilities = &caps;
    p.dataRateParams = &rate;
    p.data = reinterpret_cast<Ptr>(output.data());
    p.bufferSize = int32_t(output.size());
    p.srcPixMap.pixelFormat = c.format == kRGB32 ? 0 : c.format;
    p.srcPixMap.pixelSize = c.format == kRGB32 ? 32 : 16;
    p.srcPixMap.rowBytes = int16_t(c.width * BytesPerPixel(c.format));
    std::vector<std::vector<uint8_t>> samples;
    EXPECT_EQ(ImageCodecPreCompress(ci, &p), noErr);
    for (const auto& picture : pictures) {
      std::vector<uint8_t> source = picture;
      p.srcPixMap.baseAddr = reinterpret_cast<Ptr>(source.data());
      p.conditionFlags = 0;
      EXPECT_EQ(ImageCodecBandCompress(ci, &p), noErr);
      samples.emplace_back(output.begin(), output.begin() + (*desc)->dataSize);
    }
    DisposeHandle(reinterpret_cast<Handle>(desc));
    return samples;
  }

  // zorl-enc's frames of the same pictures, made planar by the converters.
  std::vector<std::vector<uint8_t>> EncoderFrames(const Case& c, const std::vector<std::vector<uint8_t>>& pictures) {
    const int32_t chroma = c.codecType == kZX33 ? 1 : 0;
    const int32_t w = c.width, h = c.height, ch = chroma ? h : h / 2;
    const fs::path dir = fs::path(folder().dir()) / "enc";
    fs::create_directories(dir);
    const fs::path planar = dir / "in.yuv", stream = dir / "out.zl3";
    {
      std::ofstream out(planar, std::ios::binary);
      std::vector<uint8_t> Y(size_t(w) * h), U(size_t(w / 2) * ch), V(U.size());
      for (const auto& picture : pictures) {
        const InputPicture in{picture, c.format == kRGB32 ? 0 : c.format, c.format == kRGB32 ? 32 : 16, w, h,
                              w * BytesPerPixel(c.format)};
        EXPECT_TRUE(ConvertInputPicture(in, Y.data(), U.data(), V.data(), w, h, chroma));
        for (const auto* plane : {&Y, &U, &V}) out.write(reinterpret_cast<const char*>(plane->data()), long(plane->size()));
      }
    }
    const int procs = omp_get_num_procs();
    std::string cmd = std::string(ZORL_ENC_PATH) + " -s " + std::to_string(w) + "x" + std::to_string(h) + " -c " +
                      (chroma ? "422" : "420") + " -b " + std::to_string(kKbps) + " -r 25 -k 300 --prefilter" +
                      " --qmax-i 10 --qmax-p 70 --drop1 1 --drop2 0 --buffer 5 -t " +
                      std::to_string(procs == 1 ? 0 : procs) + (c.half ? " --half" : "") + " '" + planar.string() +
                      "' '" + stream.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return SplitStream(ReadFile(stream));
  }

  void Check(const Case& c) {
    SCOPED_TRACE(testing::Message() << (c.codecType == kZX33 ? "ZX33 " : "ZC33 ") << c.format << " " << c.width
                                    << "x" << c.height << (c.half ? " half" : ""));
    // The bundle converts with the processor forms its codec installed; the
    // test's converters must be the same ones.
    ZorlInitCommonProcessState();
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < c.frames; ++i) {
      pictures.push_back(zorl::test::ScaledPhoto(zorl::test::kGnomePhotos[0], c.width, c.height,
                                                 FfmpegFormat(c.format), 2, 12 * i));
      if (pictures.back().size() != size_t(c.width) * c.height * BytesPerPixel(c.format)) {
        GTEST_SKIP() << "ffmpeg or the photos are missing";
      }
    }
    const auto samples = BundleSamples(c, pictures);
    const auto frames = EncoderFrames(c, pictures);
    ASSERT_EQ(frames.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].empty()) {
        // A skipped frame: zorl-enc writes its header-only frame.
        EXPECT_EQ(frames[i].size(), size_t(kFramePrefixSize + kFrameHeaderSize)) << "frame " << i;
      } else {
        EXPECT_EQ(samples[i], frames[i]) << "frame " << i << " of " << samples.size();
      }
    }
  }
};

TEST_F(CompressorStream, SamplesEqualZorlEncStreamsAtSmallSizes) {
  for (OSType format : {kYuvs, k2vuy, kRGB32}) {
    Check({kZC33, format, 176, 144, false, 4});
    // 320x240 halves to 160x120, coded 160x128: the full-size planes have
    // a margin, which must not keep the last frame's smoothing.
    Check({kZC33, format, 320, 240, true, 3});
    Check({kZX33, format, 176, 144, false, 4});
  }
}

TEST_F(CompressorStream, SamplesEqualZorlEncStreamsAt720x576) {
  Check({kZC33, kYuvs, 720, 576, false, 3});
  Check({kZC33, kRGB32, 720, 576, true, 3});
  Check({kZX33, k2vuy, 720, 576, false, 3});
}

// 1080 lines code as 1088: a margin at full size, and 540 halved lines
// code as 544.
TEST_F(CompressorStream, SamplesEqualZorlEncStreamsAt1920x1080) {
  Check({kZC33, kYuvs, 1920, 1080, false, 2});
  Check({kZC33, k2vuy, 1920, 1080, true, 2});
  Check({kZC33, kRGB32, 1920, 1080, false, 2});
  Check({kZX33, kYuvs, 1920, 1080, false, 2});
}

}  // namespace
