// The encoder's frame coders against the decoder: every frame that
// Compress_IFrame or Compress_PFrame writes, framed as the main loop frames
// it, decodes through CodecDecompressFrame to exactly the picture the
// encoder's local reconstruction (CodecMainDecompressFrame) leaves as its
// next reference. Natural pictures (photos scaled by ffmpeg) and generated
// ones, 4:2:0 and 4:2:2, several quantisers and thread counts; P frames with
// a motion field of the test's own choosing; R frames in the 8x8-vector mode
// with an empty residual, and mid-stream after a key frame on interlaced
// material. Before every frame the encoder's and the decoder's current
// pictures, margins included, are filled with two different patterns: no
// frame may read what it has not written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/motion_record.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/frame_coders.h"
#include "Lib/encoder/main_decompress.h"
#include "Lib/encoder/motion_search_steps.h"
#include "Lib/encoder/residual_coding.h"
#include "Lib/encoder/residual_limits.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/picture_pattern.h"
#include "tests/support/scaled_photo.h"

// Its own names, apart from the files compiled in the same unit.
namespace frame_coders_test {

namespace {

using zorl::test::DecoderInstance;
using zorl::test::EncoderInstance;
using Bytes = std::vector<uint8_t>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int32_t kW = 176;
constexpr int32_t kH = 144;

int32_t ChromaHeight(int32_t h, int32_t chroma) { return chroma == kChroma422 ? h : h / 2; }

// A planar picture: Y, then U, then V.
struct Picture {
  int32_t w = 0, h = 0, chroma = 0;
  Bytes bytes;
  Picture() = default;
  Picture(int32_t w_, int32_t h_, int32_t chroma_) : w(w_), h(h_), chroma(chroma_) {
    bytes.assign(static_cast<size_t>(w * h + 2 * cw() * ch()), 128);
  }
  int32_t cw() const { return w / 2; }
  int32_t ch() const { return ChromaHeight(h, chroma); }
  uint8_t* plane(int p) { return bytes.data() + (p == 0 ? 0 : w * h + (p - 1) * cw() * ch()); }
  const uint8_t* plane(int p) const { return bytes.data() + (p == 0 ? 0 : w * h + (p - 1) * cw() * ch()); }
  int32_t pw(int p) const { return p == 0 ? w : cw(); }
  int32_t ph(int p) const { return p == 0 ? h : ch(); }
  template <typename F>
  void Fill(F f) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < ph(p); ++y)
        for (int x = 0; x < pw(p); ++x) plane(p)[y * pw(p) + x] = static_cast<uint8_t>(std::clamp(f(p, x, y), 0, 255));
  }
};

// ---- Generated pictures ----

Picture Gradient(int32_t chroma) {
  Picture p(kW, kH, chroma);
  p.Fill([](int pl, int x, int y) { return pl == 0 ? x + y / 2 + 20 : pl == 1 ? 60 + 2 * x : 200 - y; });
  return p;
}
Picture Noise(int32_t chroma, uint32_t seed) {
  Picture p(kW, kH, chroma);
  std::mt19937 rng(seed);
  p.Fill([&](int, int, int) { return static_cast<int>(rng() & 255); });
  return p;
}
// Hard edges: a checkerboard of 5-pixel squares, thin lines and full-range
// steps that fall inside and across blocks.
Picture Edges(int32_t chroma) {
  Picture p(kW, kH, chroma);
  p.Fill([](int pl, int x, int y) {
    if (pl == 0) {
      if (y % 23 == 0 || x % 37 == 3) return 255;
      return ((x / 5 + y / 5) & 1) ? 250 : 5;
    }
    return (x * 3 / 7 + y / 9) & 1 ? 16 : 240;
  });
  return p;
}
// Two fields of different moments: the odd lines are the even lines' scene
// moved by a few pixels, as interlaced camera material shows motion.
Picture Interlaced(const Picture& base, int32_t dx) {
  Picture p = base;
  for (int pl = 0; pl < 3; ++pl) {
    const int32_t w = p.pw(pl), shift = pl == 0 ? dx : dx / 2;
    for (int y = 1; y < p.ph(pl); y += 2)
      for (int x = 0; x < w; ++x) p.plane(pl)[y * w + x] = base.plane(pl)[(y - 1) * w + std::clamp(x + shift, 0, w - 1)];
  }
  return p;
}

bool Photo(const std::string& name, int32_t chroma, Picture* out, int32_t zoom = 1, int32_t shift = 0) {
  Picture p(kW, kH, chroma);
  const Bytes bytes = zorl::test::ScaledPhoto(name, kW, kH, chroma == kChroma422 ? "yuv422p" : "yuv420p", zoom, shift);
  if (bytes.size() != p.bytes.size()) return false;
  p.bytes = bytes;
  *out = std::move(p);
  return true;
}

// ---- A fixed motion field, installed as the motion search ----

std::vector<BlockMotionRecord> g_field;

int32_t FixedFieldSearch(_CodecInstanceStruct* inst) {
  const size_t n = static_cast<size_t>(inst->Width / 8) * (inst->Height / 8);
  for (size_t i = 0; i < n && i < g_field.size(); ++i) {
    BlockMotionRecord& r = inst->MotionRecords[i];
    r.VecX = g_field[i].VecX;
    r.VecY = g_field[i].VecY;
    r.Vec2X = g_field[i].Vec2X;
    r.Vec2Y = g_field[i].Vec2Y;
    r.FieldVectors = g_field[i].FieldVectors;
    r.AltRef = 0;
    r.Mode = 0;
    r.Vec16X = r.VecX;
    r.Vec16Y = r.VecY;
    // Cheap vectors: only refreshed macroblocks become fill blocks.
    r.Cost = 0;
    // A search may leave blocks to the overlapped pass; the stream cannot
    // carry that, so the coder must predict them as the decoder does.
    r.ObmcLuma = static_cast<uint8_t>(i % 7 == 3);
    r.ObmcChroma = static_cast<uint8_t>(i % 5 == 1);
  }
  return (inst->Width / 16) * (inst->Height / 16);
}

class FixedFieldScope {
 public:
  explicit FixedFieldScope(std::vector<BlockMotionRecord> field) {
    g_field = std::move(field);
    saved_ = CodecSetMotionSearchSteps({&FixedFieldSearch, nullptr, nullptr, nullptr});
  }
  ~FixedFieldScope() {
    CodecSetMotionSearchSteps(saved_);
    g_field.clear();
  }

 private:
  MotionSearchSteps saved_;
};

// Zero motion on the left half, vectors up to +-5 pixels (half-pel) on the
// right, field vectors on every fourth block.
std::vector<BlockMotionRecord> MixedField(uint32_t seed, bool fields) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(-10, 10);
  std::vector<BlockMotionRecord> f(static_cast<size_t>(kW / 8) * (kH / 8));
  for (size_t i = 0; i < f.size(); ++i) {
    const int bx = static_cast<int>(i) % (kW / 8);
    BlockMotionRecord& r = f[i];
    r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
    if (bx >= kW / 16) {
      r.VecX = static_cast<int16_t>(kZeroVector + v(rng));
      r.VecY = static_cast<int16_t>(kZeroVector + v(rng));
      if (fields && i % 4 == 0) {
        r.FieldVectors = 1;
        r.Vec2X = static_cast<int16_t>(kZeroVector + v(rng));
        r.Vec2Y = static_cast<int16_t>(kZeroVector + v(rng));
      }
    }
  }
  return f;
}

std::vector<BlockMotionRecord> ZeroField() {
  BlockMotionRecord still{};
  still.VecX = still.VecY = still.Vec2X = still.Vec2Y = kZeroVector;
  return std::vector<BlockMotionRecord>(static_cast<size_t>(kW / 8) * (kH / 8), still);
}

// ---- An encoder and a decoder kept in step ----

struct CodecPair {
  EncoderInstance enc;
  DecoderInstance dec;
  int32_t chroma;
  uint32_t frames = 0;

  CodecPair(int32_t chroma_, int32_t threads, int32_t bitrate = 8000)
      : enc(kW, kH, chroma_), dec(kW, kH, chroma_), chroma(chroma_) {
    if (!ok()) return;
    enc->Threads = threads;
    enc->BitRate = bitrate;
    enc->FrameRate = 25.0f;
    enc->Quantizer = 30;
    enc->KeyOnDemand = 0;  // the test chooses every frame's type
  }
  bool ok() { return enc.ok() && dec.ok(); }

  // Codes the picture as a frame of `type` the way the main loop frames it,
  // reconstructs it, decodes the frame and compares the two pictures.
  // Returns the frame's bytes (empty after a failure, which is recorded).
  Bytes Code(const Picture& src, int32_t type, const std::string& what) {
    _CodecInstanceStruct* e = enc.get();
    for (int p = 0; p < 3; ++p) {
      uint8_t* in = p == 0 ? e->InputY : p == 1 ? e->InputU : e->InputV;
      std::memcpy(in, src.plane(p), static_cast<size_t>(src.pw(p) * src.ph(p)));
    }
    e->FrameType = type;
    e->RefreshMode = type == kFrameR ? 1 : 0;
    ++frames;
    EXPECT_TRUE(zorl::test::FillCurrentPicture(e, 2 * frames));
    EXPECT_TRUE(zorl::test::FillCurrentPicture(dec.get(), 2 * frames + 1));
    const std::span<uint8_t> sections(e->OutputBuffer + 7, kOutputBufferSize - 7);
    int32_t n;
    if (type == kFrameI) {
      CodecResetAC(e);
      n = Compress_IFrame(e, 0, sections, e->InputY, e->InputU, e->InputV, e->BlockMap, kW, kH, 100000);
    } else {
      n = Compress_PFrame(e, sections, e->RefY, e->RefU, e->RefV, 100000);
    }
    EXPECT_GT(n, 0) << what;
    EXPECT_LT(n, 700000) << what;
    if (n <= 0 || n >= 700000) return {};
    EXPECT_EQ(CodecMainDecompressFrame(e), 0);
    EXPECT_EQ(CodecSaveHeader(std::span<uint8_t>(e->OutputBuffer + 4, 3), type, kW, kH, 1), 3);
    PutLE_INT(e->OutputBuffer, static_cast<uint32_t>(3 + n));
    Bytes frame(e->OutputBuffer, e->OutputBuffer + 7 + n);

    const int32_t used = CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(used, static_cast<int32_t>(frame.size())) << what << ": the decoder refused the frame";
    if (used != static_cast<int32_t>(frame.size())) return {};
    // The decoder's picture is now its reference; the encoder's is Cur.
    ExpectSamePicture(what);
    CodecMainPostfilter(e);
    e->LastFrameType = type;
    e->FrameCount += 1.0;
    return frame;
  }

  void ExpectSamePicture(const std::string& what) {
    const int32_t cw = kW / 2, ch = ChromaHeight(kH, chroma);
    const uint8_t* mine[3] = {enc->CurY, enc->CurU, enc->CurV};
    const uint8_t* theirs[3] = {dec->RefY, dec->RefU, dec->RefV};
    for (int p = 0; p < 3; ++p) {
      const int32_t w = p == 0 ? kW : cw, h = p == 0 ? kH : ch;
      int32_t differ = 0, first = -1;
      for (int32_t i = 0; i < w * h; ++i) {
        if (mine[p][i] != theirs[p][i]) {
          if (first < 0) first = i;
          ++differ;
        }
      }
      EXPECT_EQ(differ, 0) << what << ": plane " << p << " differs in " << differ << " pixels, first at ("
                           << (first % w) << ", " << (first / w) << ")";
    }
  }

  // The refresh step of the main loop for one instance: macroblocks
  // [start, start + count) of the map are refreshed in this frame, those
  // before were refreshed earlier in the cycle.
  void MarkRefresh(int32_t start, int32_t count) {
    const int32_t M = (kW / 16) * (kH / 16);
    std::memset(enc->RefreshMap, 3, static_cast<size_t>(M));
    std::memset(enc->RefreshMap, 0, static_cast<size_t>(start));
    std::memset(enc->RefreshMap + start, 1, static_cast<size_t>(count));
    enc->RefreshEnd = (start + count) % M;
    enc->RefreshCoded = count;
  }
};

// Mean absolute difference of two pictures' luma, to show that a coding is
// near its source (the agreement checks alone would pass on garbage).
double LumaError(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  for (int i = 0; i < kW * kH; ++i) sum += std::abs(a[i] - b[i]);
  return sum / (kW * kH);
}

struct Layout {
  int32_t chroma;
  const char* name;
};
const Layout kLayouts[] = {{kChroma420, "4:2:0"}, {kChroma422, "4:2:2"}};

// ---- I frames ----

TEST(IntraFrameCoding, GeneratedPicturesDecodeToTheReconstruction) {
  for (const Layout& l : kLayouts) {
    const std::pair<const char*, Picture> pictures[] = {
        {"gradient", Gradient(l.chroma)}, {"noise", Noise(l.chroma, 7)}, {"edges", Edges(l.chroma)}};
    for (const auto& [name, picture] : pictures) {
      for (int32_t q : {2, 12, 30, 90}) {
        CodecPair c(l.chroma, 0);
        ASSERT_TRUE(c.ok());
        c.enc->FrameCount = 1.0;  // keep the chosen quantiser
        c.enc->Quantizer = q;
        const std::string what = std::string(l.name) + " " + name + " Q" + std::to_string(q);
        const Bytes frame = c.Code(picture, kFrameI, what);
        ASSERT_FALSE(frame.empty()) << what;
        if (std::string(name) == "gradient") {
          EXPECT_LT(LumaError(c.dec->RefY, picture.plane(0)), 2.0 + q / 10.0) << what;
        }
      }
    }
  }
}

TEST(IntraFrameCoding, NaturalPicturesDecodeToTheReconstruction) {
  if (!zorl::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (./test.sh installs it)";
  int coded = 0;
  for (const Layout& l : kLayouts) {
    for (const std::string& name : zorl::test::kGnomePhotos) {
      Picture photo;
      if (!Photo(name, l.chroma, &photo)) continue;
      for (int32_t q : {4, 20, 60}) {
        CodecPair c(l.chroma, 0);
        ASSERT_TRUE(c.ok());
        c.enc->FrameCount = 1.0;
        c.enc->Quantizer = q;
        const std::string what = std::string(l.name) + " " + name + " Q" + std::to_string(q);
        ASSERT_FALSE(c.Code(photo, kFrameI, what).empty()) << what;
        EXPECT_LT(LumaError(c.dec->RefY, photo.plane(0)), 12.0) << what;
        ++coded;
      }
    }
  }
  if (coded == 0) GTEST_SKIP() << "photos of gnome-backgrounds not found in " << zorl::test::kGnomePhotoDir;
}

// The residual passes split the rows into 2, 4 or 8 bands by Threads; while
// the rate limits leave every band at the frame's quantiser the frame is
// the same, byte for byte.
TEST(IntraFrameCoding, ThreadCountsGiveTheSameBytes) {
  for (const Layout& l : kLayouts) {
    Picture photo;
    const bool natural = zorl::test::HaveFfmpeg() && Photo("wood-l.webp", l.chroma, &photo);
    const std::pair<std::string, Picture> pictures[] = {{"gradient", Gradient(l.chroma)}, {"edges", Edges(l.chroma)},
                                                        {"photo", natural ? photo : Noise(l.chroma, 3)}};
    for (const auto& [name, picture] : pictures) {
      Bytes reference;
      for (int32_t threads : {0, 1, 2, 4, 8}) {
        CodecPair c(l.chroma, threads);
        ASSERT_TRUE(c.ok());
        c.enc->FrameCount = 1.0;
        c.enc->Quantizer = 40;
        const std::string what = std::string(l.name) + " " + name + " Threads " + std::to_string(threads);
        const Bytes frame = c.Code(picture, kFrameI, what);
        ASSERT_FALSE(frame.empty()) << what;
        if (reference.empty()) {
          reference = frame;
        } else {
          EXPECT_EQ(frame, reference) << what;
        }
      }
    }
  }
}

// ---- P frames ----

TEST(PredictedFrameCoding, FixedMotionFieldDecodesToTheReconstruction) {
  for (const Layout& l : kLayouts) {
    for (int32_t threads : {0, 4}) {
      Picture first, second;
      const bool natural = zorl::test::HaveFfmpeg() && Photo("pixels-l.webp", l.chroma, &first, 2, 0) &&
                           Photo("pixels-l.webp", l.chroma, &second, 2, 6);
      if (!natural) {
        first = Edges(l.chroma);
        second = Gradient(l.chroma);
      }
      // Some blocks the prediction cannot serve: intra blocks in a P frame.
      Picture noisy = Noise(l.chroma, 11);
      for (int y = 96; y < kH; ++y)
        for (int x = 0; x < 48; ++x) second.plane(0)[y * kW + x] = noisy.plane(0)[y * kW + x];

      FixedFieldScope field(MixedField(5 + threads, true));
      CodecPair c(l.chroma, threads);
      ASSERT_TRUE(c.ok());
      const std::string what = std::string(l.name) + (natural ? " photo" : " generated") + " Threads " +
                               std::to_string(threads);
      ASSERT_FALSE(c.Code(first, kFrameI, what + " I").empty());
      for (int32_t q : {10, 40}) {
        c.enc->Quantizer = q;
        const Bytes frame = c.Code(second, kFrameP, what + " P Q" + std::to_string(q));
        ASSERT_FALSE(frame.empty());
        EXPECT_GT(c.enc->MotionBytes, 0);
        EXPECT_EQ(static_cast<int32_t>(frame.size()), 7 + c.enc->MotionBytes + c.enc->ResidualBytes);
      }
    }
  }
}

// With worker threads the planes are analysed in strips taken by whichever
// thread is free, and the vector sections are coded beside them; the
// frames, the activity and the vector bytes are those of one thread; so
// are the byte-array sections coded ahead of their framing, with the byte
// models kept from frame to frame or not. Both layouts (partial strips at
// the foot of each plane), progressive and interlaced (the analysis reads
// the field vectors), at every team size.
TEST(PredictedFrameCoding, ThreadCountsGiveTheSameFrames) {
  for (const Layout& l : kLayouts) {
    Picture base;
    if (!(zorl::test::HaveFfmpeg() && Photo("pixels-l.webp", l.chroma, &base, 2, 0))) base = Edges(l.chroma);
    const Picture noisy = Noise(l.chroma, 31);
    for (const auto& [interlaced, keepModels] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 1}}) {
      std::vector<Bytes> reference;
      std::vector<int32_t> referenceActivity, referenceMotion;
      for (int32_t threads : {0, 1, 2, 3, 4, 8}) {
        FixedFieldScope field(MixedField(41, true));
        CodecPair c(l.chroma, threads);
        ASSERT_TRUE(c.ok());
        if (interlaced) c.enc->InterlacedCoding = 1;
        c.enc->KeepModels = keepModels;
        c.dec->KeepModels = keepModels;
        const std::string what = std::string(l.name) + (interlaced ? " interlaced" : " progressive") +
                                 (keepModels != 0 ? " kept models" : "") + " Threads " + std::to_string(threads);
        std::vector<Bytes> frames;
        std::vector<int32_t> activity, motion;
        for (int32_t k = 0; k < 3; ++k) {
          Picture p = interlaced ? Interlaced(base, 2 + 2 * k) : base;
          // Intra blocks in the last block rows of luma and chroma.
          for (int pl = 0; pl < 3; ++pl) {
            const int32_t w = p.pw(pl), h = p.ph(pl);
            for (int y = h - h / 4; y < h; ++y)
              for (int x = w / 2; x < w; ++x) p.plane(pl)[y * w + x] = noisy.plane(pl)[y * w + x];
          }
          c.enc->Quantizer = 12 + 10 * k;
          frames.push_back(c.Code(p, k == 0 ? kFrameI : kFrameP, what + " frame " + std::to_string(k)));
          ASSERT_FALSE(frames.back().empty()) << what;
          activity.push_back(c.enc->ActivityWeight);
          motion.push_back(k == 0 ? 0 : c.enc->MotionBytes);
        }
        if (reference.empty()) {
          reference = frames;
          referenceActivity = activity;
          referenceMotion = motion;
          continue;
        }
        for (size_t k = 0; k < frames.size(); ++k) {
          EXPECT_EQ(frames[k], reference[k]) << what << " frame " << k;
          EXPECT_EQ(activity[k], referenceActivity[k]) << what << " frame " << k;
          EXPECT_EQ(motion[k], referenceMotion[k]) << what << " frame " << k;
        }
      }
    }
  }
}

// A predicted frame whose chroma alone cannot be predicted is a scene cut
// at every thread count: the intra blocks are counted plane by plane.
TEST(PredictedFrameCoding, AChromaOnlySceneCutIsFoundAtEveryThreadCount) {
  for (const Layout& l : kLayouts) {
    for (int32_t threads : {0, 2, 4, 8}) {
      FixedFieldScope field(ZeroField());
      CodecPair c(l.chroma, threads);
      ASSERT_TRUE(c.ok());
      const std::string what = std::string(l.name) + " Threads " + std::to_string(threads);
      const Picture first = Gradient(l.chroma);
      ASSERT_FALSE(c.Code(first, kFrameI, what + " I").empty());
      Picture cut = first;
      const Picture noisy = Noise(l.chroma, 7);
      for (int pl = 1; pl < 3; ++pl) std::memcpy(cut.plane(pl), noisy.plane(pl), static_cast<size_t>(cut.pw(pl) * cut.ph(pl)));
      _CodecInstanceStruct* e = c.enc.get();
      for (int p = 0; p < 3; ++p) {
        uint8_t* in = p == 0 ? e->InputY : p == 1 ? e->InputU : e->InputV;
        std::memcpy(in, cut.plane(p), static_cast<size_t>(cut.pw(p) * cut.ph(p)));
      }
      e->FrameType = kFrameP;
      e->KeyOnDemand = 1;
      const std::span<uint8_t> sections(e->OutputBuffer + 7, kOutputBufferSize - 7);
      EXPECT_EQ(Compress_PFrame(e, sections, e->RefY, e->RefU, e->RefV, 100000), -1) << what;
      // The luma alone is still predicted: no cut.
      for (int p = 1; p < 3; ++p) {
        uint8_t* in = p == 1 ? e->InputU : e->InputV;
        std::memcpy(in, first.plane(p), static_cast<size_t>(first.pw(p) * first.ph(p)));
      }
      EXPECT_GT(Compress_PFrame(e, sections, e->RefY, e->RefU, e->RefV, 100000), 0) << what;
    }
  }
}

TEST(PredictedFrameCoding, WithoutASearchEveryBlockIsPredictedWithoutMotion) {
  const MotionSearchSteps saved = CodecSetMotionSearchSteps({nullptr, nullptr, nullptr, nullptr});
  struct Restore {
    MotionSearchSteps steps;
    ~Restore() { CodecSetMotionSearchSteps(steps); }
  } restore{saved};
  CodecPair c(kChroma420, 0);
  ASSERT_TRUE(c.ok());
  ASSERT_FALSE(c.Code(Gradient(kChroma420), kFrameI, "I").empty());
  ASSERT_FALSE(c.Code(Edges(kChroma420), kFrameP, "P without a search").empty());
  for (int32_t i = 0; i < (kW / 8) * (kH / 8); ++i) {
    EXPECT_EQ(c.dec->MotionRecords[i].VecX, kZeroVector);
    EXPECT_EQ(c.dec->MotionRecords[i].VecY, kZeroVector);
  }
}

// ---- R frames ----

// The frame that broke the agreement: an R frame in the 8x8-vector mode
// whose residual quantises to nothing. The decoder then stops after the
// quantisation header, without deblocking and without the fill pass that
// follows a residual; so must the reconstruction.
TEST(RefreshFrameCoding, EightByEightVectorModeWithAnEmptyResidual) {
  for (const Layout& l : kLayouts) {
    CodecPair c(l.chroma, 0);
    ASSERT_TRUE(c.ok());
    // A picture with texture: the refreshed macroblocks' fills differ from it.
    Picture picture = Gradient(l.chroma);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) picture.plane(0)[y * kW + x] = static_cast<uint8_t>(x + y / 2 + 20 + ((x / 3 + y) % 4));
    ASSERT_FALSE(c.Code(picture, kFrameI, std::string(l.name) + " I").empty());

    // The next source is the reference itself: only the fills can differ,
    // and at the coarsest quantiser they leave nothing to send.
    Picture same(kW, kH, l.chroma);
    const uint8_t* ref[3] = {c.enc->RefY, c.enc->RefU, c.enc->RefV};
    for (int p = 0; p < 3; ++p) std::memcpy(same.plane(p), ref[p], static_cast<size_t>(same.pw(p) * same.ph(p)));
    FixedFieldScope field(ZeroField());
    c.enc->Vector8x8Mode = 1;
    c.enc->FrameCount = 1.0;
    c.enc->Quantizer = 300;
    c.enc->MaxQuantIndex = 15;
    c.enc->MinQuantIndex = 15;
    c.MarkRefresh(0, 30);  // the decoder has seen no earlier part of the cycle
    const Bytes frame = c.Code(same, kFrameR, std::string(l.name) + " R 8x8 empty residual");
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(CountLumaLen(c.enc.get()), 0) << "the residual was meant to be empty";
    EXPECT_EQ(frame[7], 3) << "8x8-vector form of the refresh header";
    EXPECT_EQ(c.dec->Vector8x8Mode, 1);
  }
}

// Further R frames of a cycle on interlaced material, after a key frame: the
// refreshed macroblocks are intra, the rest predicted with field vectors,
// the deblocking gated by the refresh map on both sides.
TEST(RefreshFrameCoding, MidStreamAfterAKeyFrameOnInterlacedMaterial) {
  for (const Layout& l : kLayouts) {
    Picture base;
    if (!(zorl::test::HaveFfmpeg() && Photo("wood-l.webp", l.chroma, &base))) base = Edges(l.chroma);
    const int32_t M = (kW / 16) * (kH / 16);
    FixedFieldScope field(MixedField(17, true));
    CodecPair c(l.chroma, 2);
    ASSERT_TRUE(c.ok());
    c.enc->InterlacedCoding = 1;
    ASSERT_FALSE(c.Code(Interlaced(base, 4), kFrameI, std::string(l.name) + " I").empty());
    int32_t start = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t count = k == 3 ? M - start : 25;
      c.MarkRefresh(start, count);
      c.enc->Quantizer = 20 + 10 * k;
      const std::string what = std::string(l.name) + " R frame " + std::to_string(k);
      const Bytes frame = c.Code(Interlaced(base, 4 + 2 * k), kFrameR, what);
      ASSERT_FALSE(frame.empty()) << what;
      EXPECT_EQ(frame[7], 2) << what;
      start += count;
    }
    // The last frame completed the cycle: the decoder's map is fresh again.
    for (int32_t i = 0; i < M; ++i) EXPECT_EQ(c.dec->RefreshMap[i], 3) << i;
  }
}

// With worker threads the local reconstruction runs the luma macroblock
// rows as a wavefront beside the chroma planes; a row that got ahead of the
// deblocking of the row above would leave the encoder's reference unlike
// the decoder's, which goes one row at a time. Interlaced material (field-
// order blocks, whose deblocking reaches two macroblock rows up), intra
// blocks in predicted frames, and the refresh map's gated deblocking, at
// every team size.
TEST(LocalReconstruction, EveryThreadCountGivesTheDecodersPicture) {
  struct Run {
    const char* name;
    bool interlaced;
    int32_t kind;  // kFrameP or kFrameR after the first I frame
  };
  const Run runs[] = {{"progressive P", false, kFrameP}, {"interlaced P", true, kFrameP}, {"interlaced R", true, kFrameR}};
  for (const Layout& l : kLayouts) {
    Picture base;
    if (!(zorl::test::HaveFfmpeg() && Photo("wood-l.webp", l.chroma, &base))) base = Edges(l.chroma);
    const Picture noisy = Noise(l.chroma, 23);
    for (const Run& r : runs) {
      for (int32_t threads : {0, 1, 2, 3, 4, 8}) {
        FixedFieldScope field(MixedField(29 + threads, true));
        CodecPair c(l.chroma, threads);
        ASSERT_TRUE(c.ok());
        if (r.interlaced) c.enc->InterlacedCoding = 1;
        const std::string what = std::string(l.name) + " " + r.name + " Threads " + std::to_string(threads);
        const auto picture = [&](int32_t k) {
          Picture p = r.interlaced ? Interlaced(base, 2 + 2 * k) : base;
          // A patch the prediction cannot serve: intra blocks.
          for (int y = 48 + 8 * k; y < 96 + 8 * k; ++y)
            for (int x = 64; x < 128; ++x) p.plane(0)[y * kW + x] = noisy.plane(0)[y * kW + x];
          return p;
        };
        ASSERT_FALSE(c.Code(picture(0), kFrameI, what + " I").empty());
        const int32_t M = (kW / 16) * (kH / 16);
        for (int32_t k = 1; k <= 3; ++k) {
          if (r.kind == kFrameR) c.MarkRefresh((k - 1) * 33, k == 3 ? M - 66 : 33);
          c.enc->Quantizer = 8 + 12 * k;
          ASSERT_FALSE(c.Code(picture(k), r.kind, what + " frame " + std::to_string(k)).empty());
        }
      }
    }
  }
}

// ---- Rates ----

// A rate of 0 divides nothing and leaves the budget at 0; 150,000 kbit/s
// puts BitRate * 1280 * 15 past 32 bits in the budget loop. Both code frames
// that decode to the reconstruction.
TEST(ResidualRates, ZeroAndVeryHighRatesCode) {
  for (int32_t rate : {0, 150000}) {
    FixedFieldScope field(MixedField(3, false));
    CodecPair c(kChroma420, 0, rate);
    ASSERT_TRUE(c.ok());
    c.enc->BufferLevel = rate == 0 ? 1 << 30 : c.enc->BufferLevel;
    const std::string what = "rate " + std::to_string(rate);
    ASSERT_FALSE(c.Code(Edges(kChroma420), kFrameI, what + " I").empty());
    if (rate == 0) {
      EXPECT_EQ(c.enc->ResidualBudget, 0);
    } else {
      EXPECT_GT(c.enc->ResidualBudget, 0);
      EXPECT_LT(c.enc->ResidualBudget, kResidualHardLimit);
    }
    ASSERT_FALSE(c.Code(Gradient(kChroma420), kFrameP, what + " P").empty());
  }
}

// The byte count from which the vector share exceeds a percentage: the
// share there is above it and one byte less is not, at rates and frame
// rates where the share's rounding and integer division both bite; none
// where no count reaches it.
TEST(ResidualRates, LeastBytesAbovePercentIsWhereTheShareFirstExceedsIt) {
  const struct {
    int32_t bitRate;
    float frameRate;
  } rates[] = {{2000, 25.0f}, {8000, 30.0f}, {20000, 29.97f}, {20000, 60.0f}, {1, 1.0f}, {150000, 23.976f}};
  for (const auto& r : rates) {
    for (const int64_t percent : {int64_t{0}, int64_t{10}, int64_t{22}, int64_t{36}, int64_t{99}}) {
      SCOPED_TRACE(std::to_string(r.bitRate) + " kbit/s at " + std::to_string(r.frameRate) + " fps, " +
                   std::to_string(percent) + "%");
      const auto e = std::make_unique<_CodecInstanceStruct>();
      e->BitRate = r.bitRate;
      e->FrameRate = r.frameRate;
      const int64_t b = LeastBytesAbovePercent(e.get(), percent);
      ASSERT_GT(b, 0);
      ASSERT_LT(b, INT64_MAX);
      EXPECT_GT(VectorRatePercent(e.get(), b), percent);
      EXPECT_LE(VectorRatePercent(e.get(), b - 1), percent);
    }
  }
  const auto none = std::make_unique<_CodecInstanceStruct>();
  none->BitRate = 0;
  none->FrameRate = 25.0f;
  EXPECT_EQ(LeastBytesAbovePercent(none.get(), 10), INT64_MAX) << "a rate of 0 gives every field a share of 0";
}

}  // namespace

}  // namespace frame_coders_test
