// An I frame decodes to one picture whatever was decoded before it, and the
// encoder's local reconstruction holds that same picture. Interlaced-like
// content (the two fields of a frame from different moments, the scene
// jumping from frame to frame) makes the encoder code macroblocks in field
// order in consecutive macroblock rows, and makes the P frames' residual
// coder give up so that the main loop codes them again as I frames: the
// encoder's current picture then still holds the failed P frame's
// prediction, which no decoder has. Every frame goes through CodecCompress;
// each must decode to the encoder's reference, and each I frame must decode
// to the same picture alone, after one other frame and in its place in the
// stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/compress_frame.h"
#include "Lib/encoder/frame_coders.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"

// Its own names, apart from the files compiled in the same unit.
namespace intra_frame_independence_test {

namespace {

using zorl::test::DecoderInstance;
using zorl::test::EncoderInstance;
using Bytes = std::vector<uint8_t>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int32_t kW = 176, kH = 144;
constexpr int32_t kCW = kW / 2, kCH = kH / 2;
constexpr size_t kPictureBytes = static_cast<size_t>(kW) * kH + 2 * static_cast<size_t>(kCW) * kCH;
// Frames whose scene jumps, then frames that hold the last one.
constexpr int32_t kMoving = 5, kHeld = 3;

// A detailed scene without repeats: value noise, a random lattice
// interpolated over cells of 5 pixels, plus half as much of a finer one.
double Lattice(int32_t i, int32_t j, uint32_t salt) {
  uint32_t h = static_cast<uint32_t>(i) * 0x8DA6B343u ^ static_cast<uint32_t>(j) * 0xD8163841u ^ salt;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return static_cast<double>(h & 255);
}
double Noise(double x, double y, double cell, uint32_t salt) {
  const double fx = x / cell, fy = y / cell;
  const int32_t i = static_cast<int32_t>(std::floor(fx)), j = static_cast<int32_t>(std::floor(fy));
  const double a = fx - i, b = fy - j;
  return (1 - a) * (1 - b) * Lattice(i, j, salt) + a * (1 - b) * Lattice(i + 1, j, salt) +
         (1 - a) * b * Lattice(i, j + 1, salt) + a * b * Lattice(i + 1, j + 1, salt);
}
int32_t Scene(double x, double y, double contrast) {
  const double v = 0.7 * Noise(x, y, 5.0, 1) + 0.3 * Noise(x, y, 2.0, 2);
  return std::clamp(static_cast<int32_t>(128.0 + contrast * (v - 128.0)), 0, 255);
}

// Frame n of the sequence: the scene seen from an offset that jumps from
// frame to frame, its contrast changing as much as at a cut; the odd lines
// (the second field) see it a moment later, moved 7 pixels to the right.
Bytes SourcePicture(int32_t n) {
  const int32_t k = std::min(n, kMoving - 1);
  const double ox = (k * 97) % 150, oy = (k * 61) % 90, contrast = (k & 1) ? 0.4 : 1.0;
  Bytes p(kPictureBytes);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      p[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(Scene(x + ox + (y & 1) * 7, y + oy, contrast));
  for (int32_t c = 0; c < 2; ++c) {
    uint8_t* plane = p.data() + static_cast<size_t>(kW) * kH + static_cast<size_t>(c) * kCW * kCH;
    for (int32_t y = 0; y < kCH; ++y)
      for (int32_t x = 0; x < kCW; ++x)
        plane[static_cast<size_t>(y) * kCW + x] =
            static_cast<uint8_t>((Scene(2 * x + ox + 40 * c, 2 * y + oy, contrast) + 128) / 2);
  }
  return p;
}

Bytes PictureOf(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  Bytes p(y, y + static_cast<size_t>(kW) * kH);
  p.insert(p.end(), u, u + static_cast<size_t>(kCW) * kCH);
  p.insert(p.end(), v, v + static_cast<size_t>(kCW) * kCH);
  return p;
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  size_t differ = 0, first = a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      ++differ;
      first = std::min(first, i);
    }
  }
  if (differ == 0) return "same";
  const size_t luma = static_cast<size_t>(kW) * kH;
  if (first < luma) {
    return std::to_string(differ) + " samples differ, first luma (" + std::to_string(first % kW) + ", " +
           std::to_string(first / kW) + ")";
  }
  return std::to_string(differ) + " samples differ, first in chroma at byte " + std::to_string(first - luma);
}

// The decoder's picture after decoding `frames` in order on a new decoder.
Bytes DecodeAlone(const std::vector<Bytes>& frames) {
  DecoderInstance dec(kW, kH, kChroma420);
  EXPECT_TRUE(dec.ok());
  if (!dec.ok()) return {};
  for (const Bytes& f : frames) {
    EXPECT_EQ(CodecDecompressFrame(dec.get(), f, 0, nullptr, nullptr, nullptr, 0, 0), static_cast<int32_t>(f.size()));
  }
  return PictureOf(dec->RefY, dec->RefU, dec->RefV);
}

// Field-order luma blocks of the frame just decoded: all of them, and those
// whose deblocking window reaches a line the frame has not written yet when
// the block is filtered (the first macroblock row's lines above the picture,
// and the second line of the next macroblock row where the block below in
// the window's last column is in field order too); and the half-resolution
// macroblocks at the picture's left or top edge, whose smoothing reaches
// left of the picture or above it.
struct FieldBlocks {
  int32_t all = 0, reachingUnwritten = 0, halfResAtEdges = 0;
};
FieldBlocks CountFieldBlocks(const _CodecInstanceStruct* dec) {
  const int32_t bpr = kW / 8, rows = kH / 8;
  auto field = [&](int32_t x, int32_t y) {
    const BlockDescriptor& b = dec->BlockDescY[y * bpr + x];
    return (b.Coded != 0 || b.HalfRes != 0) && b.FrameOrder == 0;
  };
  auto fieldWritten = [&](int32_t x, int32_t y) { return field(x, y) && dec->BlockDescY[y * bpr + x].HalfRes == 0; };
  FieldBlocks n;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < bpr; ++x) {
      const BlockDescriptor& b = dec->BlockDescY[y * bpr + x];
      if (b.HalfRes != 0 && b.Coded != 0 && (x == 0 || y == 0)) ++n.halfResAtEdges;
      if (!field(x, y)) continue;
      ++n.all;
      const bool top = y == 0;
      const bool below = (y & 1) == 1 && y < rows - 1 && fieldWritten(x < bpr - 1 ? x + 1 : x, y + 2);
      if (top || below) ++n.reachingUnwritten;
    }
  }
  return n;
}

// The frame coders as the main loop calls them, counting P frames given up.
struct CoderLog {
  static inline int32_t pFailed = 0;
  static inline int32_t iAfterFailedP = 0;
  static inline CodecFrameCoders library{};
  static int32_t IFrame(_CodecInstanceStruct* inst, int32_t reserved, std::span<uint8_t> output, const uint8_t* Y,
                        const uint8_t* U, const uint8_t* V, uint8_t* blockMap, int32_t width, int32_t height,
                        int32_t limit) {
    if (pFailed > 0) ++iAfterFailedP;
    pFailed = 0;
    return library.IFrame(inst, reserved, output, Y, U, V, blockMap, width, height, limit);
  }
  static int32_t PFrame(_CodecInstanceStruct* inst, std::span<uint8_t> output, uint8_t* refY, uint8_t* refU,
                        uint8_t* refV, int32_t limit) {
    const int32_t n = library.PFrame(inst, output, refY, refU, refV, limit);
    pFailed = n < 0 ? pFailed + 1 : 0;
    return n;
  }
};

class CoderLogScope {
 public:
  CoderLogScope() {
    CoderLog::pFailed = CoderLog::iAfterFailedP = 0;
    CoderLog::library = CodecSetFrameCoders({&CoderLog::IFrame, &CoderLog::PFrame});
  }
  ~CoderLogScope() { CodecSetFrameCoders(CoderLog::library); }
};

struct Setting {
  int32_t kbps;
  bool halfRes;  // macroblocks may be coded at half resolution
};

void PrintTo(const Setting& s, std::ostream* os) {
  *os << s.kbps << " kbit/s" << (s.halfRes ? ", half resolution" : "");
}

class IntraFrameIndependence : public testing::TestWithParam<Setting> {};

TEST_P(IntraFrameIndependence, EveryIFrameDecodesToOnePictureAndToTheEncodersReference) {
  const Setting run = GetParam();
  CoderLogScope log;
  EncoderInstance enc(kW, kH, kChroma420);
  DecoderInstance stream(kW, kH, kChroma420);
  ASSERT_TRUE(enc.ok() && stream.ok());
  enc->Quantizer = 30;
  enc->BitRate = run.kbps;
  enc->FrameRate = 25.0f;
  enc->KeyInterval = 30;
  enc->BitsPerPixel = static_cast<float>(25.0 * 24.0 * kW * kH / (run.kbps * 1024.0 + 1.0));
  enc->BufferSeconds = 0.5f;
  enc->HalfResEnable = run.halfRes ? 1 : 0;
  ASSERT_EQ(enc->InterlacedCoding, 1);

  std::vector<Bytes> frames;
  int32_t iFrames = 0;
  FieldBlocks field;
  for (int32_t n = 0; n < kMoving + kHeld; ++n) {
    const Bytes src = SourcePicture(n);
    std::memcpy(enc->InputY, src.data(), static_cast<size_t>(kW) * kH);
    std::memcpy(enc->InputU, src.data() + static_cast<size_t>(kW) * kH, static_cast<size_t>(kCW) * kCH);
    std::memcpy(enc->InputV, src.data() + static_cast<size_t>(kW) * kH + static_cast<size_t>(kCW) * kCH,
                static_cast<size_t>(kCW) * kCH);
    ASSERT_EQ(CodecCompress(enc.get(), 1), 1) << "frame " << n;
    const Bytes frame(enc->OutputBuffer, enc->OutputBuffer + enc->LastFrameSize);
    frames.push_back(frame);
    const std::string what = "frame " + std::to_string(n) + (enc->LastFrameType == kFrameI ? " (I)" : " (P)");

    ASSERT_EQ(CodecDecompressFrame(stream.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0),
              static_cast<int32_t>(frame.size()))
        << what;
    const Bytes inStream = PictureOf(stream->RefY, stream->RefU, stream->RefV);
    const Bytes reference = PictureOf(enc->RefY, enc->RefU, enc->RefV);
    EXPECT_EQ(FirstDifference(reference, inStream), "same") << what << ": encoder reference against the decoder";

    if (enc->LastFrameType != kFrameI) continue;
    ++iFrames;
    const FieldBlocks f = CountFieldBlocks(stream.get());
    field.all += f.all;
    field.reachingUnwritten += f.reachingUnwritten;
    field.halfResAtEdges += f.halfResAtEdges;
    EXPECT_EQ(FirstDifference(DecodeAlone({frame}), inStream), "same") << what << ": alone against in the stream";
    if (n > 0) {
      EXPECT_EQ(FirstDifference(DecodeAlone({frames[0], frame}), inStream), "same")
          << what << ": after the first frame against in the stream";
    }
  }
  // The content takes the paths in question: P frames given up and coded as
  // I frames, and field-order blocks whose windows reach unwritten lines.
  EXPECT_GE(CoderLog::iAfterFailedP, 1);
  EXPECT_GE(iFrames, 2);
  EXPECT_GT(field.reachingUnwritten, 0);
  if (run.halfRes) {
    EXPECT_GT(field.halfResAtEdges, 0);
  }
  std::printf(
      "[ info     ] %d kbit/s: %d I frames (%d after a P frame was given up), %d field-order luma "
      "blocks, %d reaching unwritten lines, %d half-resolution macroblocks at the left or top edge\n",
      run.kbps, iFrames, CoderLog::iAfterFailedP, field.all, field.reachingUnwritten, field.halfResAtEdges);
}

INSTANTIATE_TEST_SUITE_P(Rates, IntraFrameIndependence,
                         testing::Values(Setting{300, false}, Setting{500, false}, Setting{300, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.kbps) + "kbps" + (info.param.halfRes ? "_halfres" : "");
                         });

}  // namespace

}  // namespace intra_frame_independence_test
