// Rolling-refresh streams through the SD decompressor bundles, against a
// decode of the same bytes by this program's own copy of the codec, built
// in the bundle's configuration: zorl3-decompressor (4:2:0) in the SD
// decoder build, zorl3-decompressor-ppc (4:2:2) in the PowerPC one. A
// refresh stream has no I frame: its first R frame predicts from the
// picture the decoder starts with, whose luma margins hold the SD builds'
// first-frame fill, so only a decoder of the same build is its reference.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "tests/components/support/decompressor_session.h"
#include "tests/support/decoder_instance.h"

namespace {

using namespace zorl::test;

#if defined(ZORL_CONFIG_DECODER_PPC)
constexpr OSType kCodecType = kZX33;
constexpr int32_t kChroma = 1;
constexpr OSType kFormats[] = {kYuvs, k2vuy};
#else
constexpr OSType kCodecType = kZC33;
constexpr int32_t kChroma = 0;
constexpr OSType kFormats[] = {kYuvs, k2vuy, kRGB32};
#endif

std::string TempName(const std::string& tail) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/zorl_refresh_" + std::to_string(::getpid()) + "_" + tail;
}

// Planar pictures of a square moving over a gradient.
std::vector<uint8_t> Pictures(int32_t W, int32_t H, int frames) {
  const int32_t CH = kChroma == 1 ? H : H / 2;
  std::vector<uint8_t> out;
  for (int i = 0; i < frames; ++i) {
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c = 0; c < W; ++c) {
        const bool square = r >= 30 + 4 * i && r < 110 + 4 * i && c >= 50 + 6 * i && c < 170 + 6 * i;
        out.push_back(square ? 230 : uint8_t((c * 2 + r * 3 + 5 * i) & 0xFF));
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int32_t r = 0; r < CH; ++r)
        for (int32_t c = 0; c < W / 2; ++c)
          out.push_back(uint8_t(plane ? 150 + ((r + i) & 15) : 90 + ((c + 3 * i) & 31)));
  }
  return out;
}

// zorl-enc's rolling-refresh stream of the pictures, split into frames.
std::vector<Frame> RefreshStream(int32_t W, int32_t H, int frames) {
  const std::string in = TempName("in.yuv"), out = TempName("out.zrs");
  {
    const std::vector<uint8_t> raw = Pictures(W, H, frames);
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  }
  const std::string cmd = std::string(ZORL_ENC) + " --refresh -b 6000 -s " + std::to_string(W) + "x" +
                          std::to_string(H) + " -c " + (kChroma ? "422" : "420") + " " + in + " " + out +
                          " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  std::remove(in.c_str());
  EXPECT_EQ(status, 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  std::vector<Frame> split;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    const size_t len = 4 + (stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | size_t{stream[pos + 3]} << 24);
    if (len > stream.size() - pos) break;
    split.emplace_back(stream.begin() + std::ptrdiff_t(pos), stream.begin() + std::ptrdiff_t(pos + len));
    pos += len;
  }
  return split;
}

TEST(SDRefreshStream, BundleDrawsWhatItsOwnBuildDecodes) {
  struct Size {
    int16_t width, height;
  };
  for (const Size size : {Size{720, 576}, Size{352, 288}}) {
    const std::vector<Frame> frames = RefreshStream(size.width, size.height, 4);
    ASSERT_EQ(frames.size(), 4u);
    // R frames from the first one on: no I frame to start from.
    for (const Frame& f : frames) {
      ASSERT_GE(f.size(), 7u);
      ASSERT_EQ(f[6] >> 6, 2) << "type code";
    }
    for (OSType format : kFormats) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " format " << format);
      // The reference: this build's decoder, a destination like the bundle's.
      DecoderInstance d(size.width, size.height, kChroma);
      ASSERT_TRUE(d.ok());
      d->VideoOutFormat = FormatCodeOf(format);
      const int32_t rowBytes = size.width * BytesPerPixelOf(format);
      Destination ref(rowBytes, size.height);
      DecompressorSession s(kCodecType);
      ASSERT_EQ(s.openError(), noErr);
      ASSERT_EQ(s.Preflight(size.width, size.height), noErr);
      Destination dest(rowBytes, size.height);
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_GT(CodecDecompressFrame(d.get(), frames[i], 0, ref.bytes.data(), nullptr, nullptr, rowBytes,
                                       size.height),
                  0)
            << "frame " << i;
        EXPECT_EQ(s.Draw(frames[i], dest, format), noErr);
        ASSERT_EQ(dest.Picture(), ref.Picture()) << "frame " << i;
        EXPECT_TRUE(dest.GuardIntact());
      }
    }
  }
}

}  // namespace
