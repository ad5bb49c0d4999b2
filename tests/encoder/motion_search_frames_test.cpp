// Predicted frames coded with the frame motion search, through the library:
// every vector the search chooses is one the decoder accepts, and every
// frame decodes through CodecDecompressFrame to exactly the encoder's
// reconstruction, on moving texture, moving fields, brightness steps,
// two-reference material and natural pictures, for every band count, one or
// two references, the prediction built inside the search and rolling
// refresh. Where the scene moves, the search pays: its frames are smaller
// than those predicted without motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/motion_record.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/frame_coders.h"
#include "Lib/encoder/main_decompress.h"
#include "Lib/encoder/motion_search_steps.h"
#include "Lib/encoder/residual_coding.h"
#include "tests/encoder/motion_scene.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/scaled_photo.h"

namespace {

using zorl::test::DecoderInstance;
using zorl::test::EncoderInstance;
using zorl::test::Grain;
using zorl::test::Predicted;
using zorl::test::Texture;
using Bytes = std::vector<uint8_t>;

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

constexpr int32_t kW = 176;
constexpr int32_t kH = 144;
constexpr int32_t Z = kZeroVector;

// A planar picture (Y, U, V).
struct Picture {
  int32_t chroma = 0;
  Bytes bytes;
  explicit Picture(int32_t chroma_ = 0) : chroma(chroma_), bytes(static_cast<size_t>(kW * kH + 2 * cw() * ch()), 128) {}
  int32_t cw() const { return kW / 2; }
  int32_t ch() const { return chroma == kChroma422 ? kH : kH / 2; }
  uint8_t* plane(int p) { return bytes.data() + (p == 0 ? 0 : kW * kH + (p - 1) * cw() * ch()); }
  const uint8_t* plane(int p) const { return bytes.data() + (p == 0 ? 0 : kW * kH + (p - 1) * cw() * ch()); }
  size_t size(int p) const { return static_cast<size_t>(p == 0 ? kW * kH : cw() * ch()); }
};

using Scene = std::function<int32_t(int32_t plane, int32_t x, int32_t y, int32_t frame)>;

Picture Render(const Scene& scene, int32_t chroma, int32_t frame) {
  Picture p(chroma);
  for (int pl = 0; pl < 3; ++pl) {
    const int32_t w = pl == 0 ? kW : p.cw(), h = pl == 0 ? kH : p.ch();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p.plane(pl)[y * w + x] = static_cast<uint8_t>(std::clamp(scene(pl, x, y, frame), 0, 255));
  }
  return p;
}

int32_t Tex(int32_t x, int32_t y) { return Texture(x, y, 1); }
int32_t Colour(int32_t pl, int32_t x, int32_t y) { return Texture(x, y, pl == 1 ? 4 : 6) / 2 + 64; }

// Texture moving by half-pel steps, different in each third of the picture.
int32_t Moving(int32_t pl, int32_t x, int32_t y, int32_t f) {
  if (pl != 0) return Colour(pl, x + f, y);
  const int32_t vx = x < 60 ? Z + 3 * f : x < 120 ? Z - 2 * f : Z + f, vy = x < 60 ? Z - f : x < 120 ? Z + 2 * f : Z;
  return Predicted(Tex, x, y, vx, vy);
}
// Fields of different moments, moving apart.
int32_t Fields(int32_t pl, int32_t x, int32_t y, int32_t f) {
  if (pl != 0) return Colour(pl, x, y);
  return (y & 1) ? Tex(x - 3 * f, y + 2 * f) : Tex(x + 2 * f, y);
}
// A slow pan whose brightness changes from frame to frame.
int32_t Fading(int32_t pl, int32_t x, int32_t y, int32_t f) {
  if (pl != 0) return Colour(pl, x, y);
  return Tex(x + f, y) + (f % 2 ? 22 : -10);
}
// Grain that flips sign every frame over a steady texture: the average of
// the two references is the clean picture.
int32_t Flicker(int32_t pl, int32_t x, int32_t y, int32_t f) {
  if (pl != 0) return Colour(pl, x, y);
  return std::clamp(Tex(x, y), 30, 225) + (f % 2 ? 1 : -1) * Grain(x >> 1, y >> 1, 14, 2);
}

// An encoder and a decoder kept in step, coding frames the way the main
// loop frames them.
struct CodecPair {
  EncoderInstance enc;
  DecoderInstance dec;
  int32_t chroma;
  CodecPair(int32_t chroma_, int32_t threads, int32_t motionOption = 0)
      : enc(kW, kH, chroma_), dec(kW, kH, chroma_), chroma(chroma_) {
    if (!ok()) return;
    enc->Threads = threads;
    enc->BitRate = 2000;
    enc->FrameRate = 25.0f;
    enc->Quantizer = 20;
    enc->MotionOption = motionOption;
    enc->KeyOnDemand = 0;
  }
  bool ok() { return enc.ok() && dec.ok(); }

  // Codes, reconstructs and decodes one frame; the two pictures must agree.
  // Returns the frame (empty after a failure, which is recorded).
  Bytes Code(const Picture& src, int32_t type, const std::string& what) {
    _CodecInstanceStruct* e = enc.get();
    uint8_t* in[3] = {e->InputY, e->InputU, e->InputV};
    for (int p = 0; p < 3; ++p) std::memcpy(in[p], src.plane(p), src.size(p));
    e->FrameType = type;
    e->RefreshMode = type == kFrameR ? 1 : 0;
    const std::span<uint8_t> sections(e->OutputBuffer + 7, kOutputBufferSize - 7);
    int32_t n;
    if (type == kFrameI) {
      CodecResetAC(e);
      n = Compress_IFrame(e, 0, sections, e->InputY, e->InputU, e->InputV, e->BlockMap, kW, kH, 100000);
    } else {
      n = Compress_PFrame(e, sections, e->RefY, e->RefU, e->RefV, 100000);
    }
    EXPECT_GT(n, 0) << what;
    if (n <= 0) return {};
    EXPECT_EQ(CodecMainDecompressFrame(e), 0);
    EXPECT_EQ(CodecSaveHeader(std::span<uint8_t>(e->OutputBuffer + 4, 3), type, kW, kH, 1), 3);
    PutLE_INT(e->OutputBuffer, static_cast<uint32_t>(3 + n));
    Bytes frame(e->OutputBuffer, e->OutputBuffer + 7 + n);
    const int32_t used = CodecDecompressFrame(dec.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(used, static_cast<int32_t>(frame.size())) << what << ": the decoder refused the frame";
    if (used != static_cast<int32_t>(frame.size())) return {};
    const uint8_t* mine[3] = {e->CurY, e->CurU, e->CurV};
    const uint8_t* theirs[3] = {dec->RefY, dec->RefU, dec->RefV};
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(std::memcmp(mine[p], theirs[p], src.size(p)), 0) << what << ": plane " << p << " differs";
    }
    CodecMainPostfilter(e);
    e->LastFrameType = type;
    e->FrameCount += 1.0;
    return frame;
  }

  // Kinds of macroblock description in the last frame's records:
  // [0] zero vector, [1] other single vector, [2] field pair, [3] pair.
  std::vector<int32_t> Kinds() {
    std::vector<int32_t> k(4, 0);
    for (int32_t r = 0; r < kH / 16; ++r) {
      for (int32_t c = 0; c < kW / 16; ++c) {
        const BlockMotionRecord& h = enc->MotionRecords[static_cast<size_t>(2 * r) * (kW / 8) + 2 * c];
        if (h.FieldVectors) {
          ++k[h.AltRef ? 3 : 2];
        } else {
          ++k[h.VecX == Z && h.VecY == Z ? 0 : 1];
        }
      }
    }
    return k;
  }
};

struct Layout {
  int32_t chroma;
  const char* name;
};
const Layout kLayouts[] = {{kChroma420, "4:2:0"}, {kChroma422, "4:2:2"}};

std::string Kinds(const std::vector<int32_t>& k) {
  return "zero " + std::to_string(k[0]) + ", moved " + std::to_string(k[1]) + ", fields " + std::to_string(k[2]) +
         ", pairs " + std::to_string(k[3]);
}

TEST(MotionSearchFrames, SyntheticScenesDecodeToTheReconstruction) {
  struct Named {
    const char* name;
    Scene scene;
    int32_t kind;  // the description the scene must bring out
  };
  const Named scenes[] = {{"moving", Moving, 1}, {"fields", Fields, 2}, {"fading", Fading, 0}, {"flicker", Flicker, 3}};
  struct Config {
    int32_t threads, motionOption;
  };
  const Config configs[] = {{0, 0}, {0, 1}, {1, 0}, {4, 0}, {8, 1}};
  for (const Layout& l : kLayouts) {
    for (const Named& s : scenes) {
      for (const Config& cfg : configs) {
        CodecPair c(l.chroma, cfg.threads, cfg.motionOption);
        ASSERT_TRUE(c.ok());
        const std::string what = std::string(l.name) + " " + s.name + " threads " + std::to_string(cfg.threads) +
                                 (cfg.motionOption ? " one reference" : " two references");
        ASSERT_FALSE(c.Code(Render(s.scene, l.chroma, 0), kFrameI, what + " I").empty());
        std::vector<int32_t> kinds(4, 0);
        for (int32_t f = 1; f <= 3; ++f) {
          ASSERT_FALSE(c.Code(Render(s.scene, l.chroma, f), kFrameP, what + " P" + std::to_string(f)).empty());
          const std::vector<int32_t> k = c.Kinds();
          for (int i = 0; i < 4; ++i) kinds[i] += k[i];
        }
        // One reference allows no averaged pair.
        if (cfg.motionOption) { EXPECT_EQ(kinds[3], 0) << what; }
        if (s.kind != 3 || !cfg.motionOption) {
          EXPECT_GT(kinds[s.kind], 0) << what << ": " << Kinds(kinds);
        }
      }
    }
  }
}

// Rolling refresh with the search: a cycle of R frames over moving texture.
TEST(MotionSearchFrames, RefreshFramesDecodeToTheReconstruction) {
  for (const Layout& l : kLayouts) {
    CodecPair c(l.chroma, 2);
    ASSERT_TRUE(c.ok());
    const std::string what = std::string(l.name) + " refresh";
    ASSERT_FALSE(c.Code(Render(Moving, l.chroma, 0), kFrameI, what + " I").empty());
    const int32_t M = (kW / 16) * (kH / 16), perFrame = 3 * (kH / 16);
    int32_t start = 0;
    for (int32_t f = 1; start < M; ++f) {
      const int32_t count = std::min(perFrame, M - start);
      std::memset(c.enc->RefreshMap, 3, static_cast<size_t>(M));
      std::memset(c.enc->RefreshMap, 0, static_cast<size_t>(start));
      std::memset(c.enc->RefreshMap + start, 1, static_cast<size_t>(count));
      c.enc->RefreshEnd = (start + count) % M;
      c.enc->RefreshCoded = count;
      c.enc->RefreshColumnX = 16 * (start / (kH / 16));
      const Bytes frame = c.Code(Render(Moving, l.chroma, f), kFrameR, what + " R" + std::to_string(f));
      ASSERT_FALSE(frame.empty());
      start += count;
    }
  }
}

// Natural pictures: a photo panned under the camera. Every frame decodes to
// the reconstruction; the search's frames are clearly smaller than frames
// coded from the same pictures without motion.
TEST(MotionSearchFrames, NaturalPicturesAndWhatTheSearchSaves) {
  if (!zorl::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (./test.sh installs it)";
  int32_t photos = 0;
  for (const std::string& name : {std::string("pixels-l.webp"), std::string("wood-l.webp")}) {
    std::vector<Picture> frames;
    for (int32_t f = 0; f < 4; ++f) {
      Picture p(kChroma420);
      const Bytes b = zorl::test::ScaledPhoto(name, kW, kH, "yuv420p", 2, 7 * f);
      if (b.size() != p.bytes.size()) break;
      p.bytes = b;
      frames.push_back(std::move(p));
    }
    if (frames.size() < 4) continue;
    ++photos;
    size_t withSearch = 0, without = 0;
    for (bool search : {true, false}) {
      const MotionSearchSteps saved =
          search ? CodecMotionSearchSteps() : CodecSetMotionSearchSteps({nullptr, nullptr, nullptr, nullptr});
      for (int32_t threads : {0, 4}) {
        CodecPair c(kChroma420, threads);
        ASSERT_TRUE(c.ok());
        const std::string what = name + (search ? " searched" : " unsearched") + " threads " + std::to_string(threads);
        ASSERT_FALSE(c.Code(frames[0], kFrameI, what + " I").empty());
        for (size_t f = 1; f < frames.size(); ++f) {
          const Bytes frame = c.Code(frames[f], kFrameP, what + " P" + std::to_string(f));
          ASSERT_FALSE(frame.empty());
          if (threads == 0) (search ? withSearch : without) += frame.size();
        }
      }
      if (!search) CodecSetMotionSearchSteps(saved);
    }
    EXPECT_LT(withSearch * 10, without * 8) << name << ": " << withSearch << " bytes searched, " << without
                                            << " without motion";
    std::printf("%s: P frames %zu bytes with the search, %zu without motion\n", name.c_str(), withSearch, without);
  }
  if (photos == 0) GTEST_SKIP() << "photos of gnome-backgrounds not found in " << zorl::test::kGnomePhotoDir;
}

// The worker threads of a threaded encoder are started once and kept: after
// every frame the process holds the same threads. (Loops whose teams grew
// and shrank within a frame made the run time end threads and start new
// ones, about four a frame.)
std::set<std::string> LiveThreads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

TEST(MotionSearchFrames, WorkerThreadsLastFromFrameToFrame) {
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "fewer than four processors: teams cannot differ";
  for (const Layout& l : kLayouts) {
    for (int32_t threads : {2, 4}) {
      CodecPair c(l.chroma, threads);
      ASSERT_TRUE(c.ok());
      const std::string what = std::string(l.name) + " threads " + std::to_string(threads);
      ASSERT_FALSE(c.Code(Render(Moving, l.chroma, 0), kFrameI, what + " I").empty());
      ASSERT_FALSE(c.Code(Render(Moving, l.chroma, 1), kFrameP, what + " P1").empty());
      const std::set<std::string> first = LiveThreads();
      EXPECT_GT(first.size(), 1u) << what << ": no worker thread is running";
      for (int32_t f = 2; f <= 4; ++f) {
        ASSERT_FALSE(c.Code(Render(Moving, l.chroma, f), kFrameP, what + " P" + std::to_string(f)).empty());
        const std::set<std::string> now = LiveThreads();
        EXPECT_EQ(now, first) << what << " P" << f << ": the worker threads were ended and started again";
      }
    }
  }
}

}  // namespace
