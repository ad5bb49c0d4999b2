// 720-line pictures woven into 1920x1080i, against an integer model written
// from the weight tables and tap rules (field row k of a plane: source row
// group 4 (k / 3), vertical triple 1/6, 1/2, 5/6 by k mod 3; destination
// pixel m: base and triple by m mod 3 or m mod 2).
#include "Receiver/output/scalers/scale_720_to_1080.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/output_scalers/feature_masks.h"
#include "tests/output_scalers/scaler_model.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/scaled_photo.h"

namespace {

using zorl::test::ModelStep;
using zorl::test::RandomBytes;

struct Triple {
  int w1, w2, w3;
};
// The weave's table, restated here.
constexpr Triple kT16{1870, 4449, -860}, kT12{2457, 16384, -2457}, kT56{859, 28318, -1871};
constexpr Triple kT14{2354, 7168, -1331}, kT34{1331, 25600, -2354};

uint8_t Apply(const Triple& t, int a, int b, int c, int d) { return ModelStep(a, b, c, d, t.w1, t.w2, t.w3); }

// Field row k (one plane of w x h) in the model.
std::vector<uint8_t> ModelFieldRow(const uint8_t* plane, int32_t w, int32_t h, int32_t k) {
  const int32_t i = 4 * (k / 3), j = k % 3;
  const Triple& t = j == 0 ? kT16 : j == 1 ? kT12 : kT56;
  auto px = [&](int32_t row, int32_t x) { return plane[std::clamp(row, 0, h - 1) * w + x]; };
  std::vector<uint8_t> out(w);
  // Output row j of the group uses rows i - 1 + j .. i + 2 + j.
  for (int32_t x = 0; x < w; ++x) {
    out[x] = Apply(t, px(i - 1 + j, x), px(i + j, x), px(i + 1 + j, x), px(i + 2 + j, x));
  }
  return out;
}

std::vector<uint8_t> ModelUp(const std::vector<uint8_t>& row, int32_t dstW) {
  const int32_t w = static_cast<int32_t>(row.size());
  auto px = [&](int32_t k) { return row[std::clamp(k, 0, w - 1)]; };
  std::vector<uint8_t> out(dstW);
  for (int32_t m = 0; m < dstW; ++m) {
    int32_t base;
    Triple t;
    if (2 * dstW == 3 * w) {
      base = m % 3 == 2 ? 2 * (m / 3) + 1 : 2 * (m / 3);
      t = m % 3 == 0 ? kT16 : m % 3 == 1 ? kT56 : kT12;
    } else {
      base = m / 2;
      t = m % 2 ? kT34 : kT14;
    }
    out[m] = Apply(t, px(base - 1), px(base), px(base + 1), px(base + 2));
  }
  return out;
}

// The model of one destination plane: field rows of picture a on even
// lines, of picture b on odd lines.
std::vector<uint8_t> ModelPlane(const uint8_t* a, const uint8_t* b, int32_t w, int32_t h, int32_t dstW,
                                int32_t dstLines) {
  std::vector<uint8_t> out(static_cast<size_t>(dstW) * dstLines, 0);
  for (int32_t line = 0; line < dstLines && line / 2 < 3 * h / 4; ++line) {
    const auto row = ModelUp(ModelFieldRow(line & 1 ? b : a, w, h, line / 2), dstW);
    std::copy(row.begin(), row.end(), out.begin() + static_cast<size_t>(line) * dstW);
  }
  return out;
}

struct Picture {
  std::vector<uint8_t> y, u, v;
};
Picture RandomPicture(std::mt19937& rng, int32_t w, int32_t h, int32_t cH) {
  return {RandomBytes(rng, static_cast<size_t>(w) * h), RandomBytes(rng, static_cast<size_t>(w / 2) * cH),
          RandomBytes(rng, static_cast<size_t>(w / 2) * cH)};
}
Picture FromPlanar(const std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t cH) {
  const size_t ys = static_cast<size_t>(w) * h, cs = static_cast<size_t>(w / 2) * cH;
  return {{bytes.begin(), bytes.begin() + ys}, {bytes.begin() + ys, bytes.begin() + ys + cs},
          {bytes.begin() + ys + cs, bytes.begin() + ys + 2 * cs}};
}

void ExpectWeave(const Picture& a, const Picture& b, int32_t srcW, bool is422) {
  const int32_t cH = is422 ? 720 : 360, dstCH = is422 ? 1080 : 540;
  Picture out{std::vector<uint8_t>(1920 * 1080, 0), std::vector<uint8_t>(960 * dstCH, 0),
              std::vector<uint8_t>(960 * dstCH, 0)};
  Scale_x720_To_1920x1080(out.y.data(), out.u.data(), out.v.data(), 1920, 1080, a.y.data(), a.u.data(), a.v.data(),
                          b.y.data(), b.u.data(), b.v.data(), srcW, 720, is422 ? 1 : 0);
  EXPECT_EQ(out.y, ModelPlane(a.y.data(), b.y.data(), srcW, 720, 1920, 1080)) << "Y " << srcW;
  EXPECT_EQ(out.u, ModelPlane(a.u.data(), b.u.data(), srcW / 2, cH, 960, dstCH)) << "U " << srcW;
  EXPECT_EQ(out.v, ModelPlane(a.v.data(), b.v.data(), srcW / 2, cH, 960, dstCH)) << "V " << srcW;
}

class Weave : public zorl::test::ScalerMaskTest {};

// One photo decoded once (ffmpeg is slow on this machine): the first
// picture is the photo at 1280x720 4:2:2, the second the same scene moved
// 5 pixels left and 3 lines up. The 960-wide pictures are their middle
// columns; the 4:2:0 chroma takes every other chroma line.
struct NaturalPair {
  Picture a422, b422;
};
const NaturalPair* Natural() {
  static const NaturalPair* pair = [] {
    const auto& photos = zorl::test::kGnomePhotos;
    if (!zorl::test::HaveFfmpeg() || photos.empty()) return static_cast<NaturalPair*>(nullptr);
    const auto bytes = zorl::test::ScaledPhoto(photos[0], 1280, 720, "yuv422p");
    if (bytes.empty()) return static_cast<NaturalPair*>(nullptr);
    auto* p = new NaturalPair;
    p->a422 = FromPlanar(bytes, 1280, 720, 720);
    auto moved = [](const std::vector<uint8_t>& plane, int32_t w, int32_t h, int32_t dx, int32_t dy) {
      std::vector<uint8_t> out(plane.size());
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          out[y * w + x] = plane[std::min(y + dy, h - 1) * w + std::min(x + dx, w - 1)];
        }
      }
      return out;
    };
    p->b422 = {moved(p->a422.y, 1280, 720, 5, 3), moved(p->a422.u, 640, 720, 2, 3), moved(p->a422.v, 640, 720, 2, 3)};
    return p;
  }();
  return pair;
}

Picture Cut(const Picture& p422, int32_t w, bool is422) {
  const int32_t left = (1280 - w) / 2, cH = is422 ? 720 : 360, step = is422 ? 1 : 2;
  Picture out{std::vector<uint8_t>(static_cast<size_t>(w) * 720), std::vector<uint8_t>(static_cast<size_t>(w / 2) * cH),
              std::vector<uint8_t>(static_cast<size_t>(w / 2) * cH)};
  for (int32_t y = 0; y < 720; ++y) std::copy_n(p422.y.begin() + y * 1280 + left, w, out.y.begin() + y * w);
  for (int32_t y = 0; y < cH; ++y) {
    std::copy_n(p422.u.begin() + y * step * 640 + left / 2, w / 2, out.u.begin() + y * (w / 2));
    std::copy_n(p422.v.begin() + y * step * 640 + left / 2, w / 2, out.v.begin() + y * (w / 2));
  }
  return out;
}

// Both forms in one test, so the photo is decoded once per run.
TEST(Weave, NaturalPicturesMatchTheModel) {
  const NaturalPair* pair = Natural();
  if (pair == nullptr) GTEST_SKIP() << "ffmpeg or the photos are missing";
  struct Case {
    int32_t w;
    bool is422;
  };
  const unsigned saved = zorl::platform::CpuFeatures();
  for (unsigned mask : zorl::test::ScalerMasks()) {
    zorl::platform::SetCpuFeaturesForTest(mask);
    for (const Case c : {Case{1280, false}, Case{960, false}, Case{960, true}}) {
      SCOPED_TRACE(mask ? "sse2" : "portable");
      ExpectWeave(Cut(pair->a422, c.w, c.is422), Cut(pair->b422, c.w, c.is422), c.w, c.is422);
    }
  }
  zorl::platform::SetCpuFeaturesForTest(saved);
}

TEST_P(Weave, ExtremePicturesMatchTheModel) {
  std::mt19937 rng(17);
  auto a = RandomPicture(rng, 1280, 720, 360);
  // Alternating black and white lines and columns: the weights' extremes.
  auto b = a;
  for (size_t k = 0; k < b.y.size(); ++k) b.y[k] = ((k / 1280) + k) & 1 ? 255 : 0;
  ExpectWeave(a, b, 1280, false);
}

TEST_P(Weave, FirstLineAndLastPixels) {
  std::mt19937 rng(23);
  for (int32_t srcW : {1280, 960}) {
    auto a = RandomPicture(rng, srcW, 720, 720);
    std::vector<uint8_t> y(1920 * 1080), u(960 * 1080), v(960 * 1080);
    Scale_x720_To_1920x1080(y.data(), u.data(), v.data(), 1920, 1080, a.y.data(), a.u.data(), a.v.data(), a.y.data(),
                            a.u.data(), a.v.data(), srcW, 720, 1);
    // Line 0: rows 0, 0, 1, 2 with the 1/6 triple, then enlarged.
    std::vector<uint8_t> field0(srcW);
    for (int32_t x = 0; x < srcW; ++x) {
      field0[x] = Apply(kT16, a.y[x], a.y[x], a.y[srcW + x], a.y[2 * srcW + x]);
    }
    const auto line0 = ModelUp(field0, 1920);
    EXPECT_TRUE(std::equal(line0.begin(), line0.end(), y.begin())) << srcW;
    // Pixel 1919: 1278, 1279, 1279, 1279 with 1/2 (1280 wide); 958, 959,
    // 959, 959 with 3/4 (960 wide).
    const Triple& t = srcW == 1280 ? kT12 : kT34;
    EXPECT_EQ(y[1919], Apply(t, field0[srcW - 2], field0[srcW - 1], field0[srcW - 1], field0[srcW - 1])) << srcW;
    // The same picture twice: both fields sampled at the same positions.
    for (int32_t line = 0; line < 1080; line += 2) {
      ASSERT_TRUE(std::equal(y.begin() + line * 1920, y.begin() + (line + 1) * 1920, y.begin() + (line + 1) * 1920));
    }
  }
}

TEST_P(Weave, FlatStaysFlatAndChromaFieldRows) {
  const std::vector<uint8_t> flatY(1280 * 720, 77), flatC(640 * 360, 180);
  // 4:2:0: 270 field rows per picture fill chroma lines 0 to 539; the
  // planes given are taller, and lines from 540 on stay untouched.
  std::vector<uint8_t> y(1920 * 1080, 1), u(960 * 1080, 2), v(960 * 1080, 3);
  Scale_x720_To_1920x1080(y.data(), u.data(), v.data(), 1920, 1080, flatY.data(), flatC.data(), flatC.data(),
                          flatY.data(), flatC.data(), flatC.data(), 1280, 720, 0);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t p) { return p == 77; }));
  EXPECT_TRUE(std::all_of(u.begin(), u.begin() + 960 * 540, [](uint8_t p) { return p == 180; }));
  EXPECT_TRUE(std::all_of(u.begin() + 960 * 540, u.end(), [](uint8_t p) { return p == 2; }));
  EXPECT_TRUE(std::all_of(v.begin() + 960 * 540, v.end(), [](uint8_t p) { return p == 3; }));
}

TEST_P(Weave, OtherWidthsWriteNothing) {
  std::vector<uint8_t> src(1024 * 720, 50);
  std::vector<uint8_t> y(1920 * 1080, 9), u(960 * 1080, 9), v(960 * 1080, 9);
  for (int32_t w : {1024, 0, -1280, 1920}) {
    Scale_x720_To_1920x1080(y.data(), u.data(), v.data(), 1920, 1080, src.data(), src.data(), src.data(), src.data(),
                            src.data(), src.data(), w, 720, 1);
  }
  Scale_x720_To_1920x1080(y.data(), u.data(), v.data(), 1920, 1080, src.data(), src.data(), src.data(), src.data(),
                          src.data(), src.data(), 960, 0, 1);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t p) { return p == 9; }));
  EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](uint8_t p) { return p == 9; }));
}

TEST_P(Weave, ATallerSourceStopsAtTheDestinationsLastLine) {
  // 724 lines would make 543 field rows; the destination's 1080 lines (and
  // 540 chroma lines) end at a guard page and nothing is written past them.
  std::mt19937 rng(29);
  auto a = RandomPicture(rng, 960, 724, 362);
  zorl::test::GuardBuffer y(1920 * 1080), u(960 * 540), v(960 * 540);
  Scale_x720_To_1920x1080(y.data(), u.data(), v.data(), 1920, 1080, a.y.data(), a.u.data(), a.v.data(), a.y.data(),
                          a.u.data(), a.v.data(), 960, 724, 0);
  const auto want = ModelPlane(a.y.data(), a.y.data(), 960, 724, 1920, 1080);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), y.data()));
}

INSTANTIATE_TEST_SUITE_P(Forms, Weave, ::testing::ValuesIn(zorl::test::ScalerMasks()), zorl::test::MaskName);

TEST(ScaleUpLines, EdgeTapsOnEveryForm) {
  std::mt19937 rng(31);
  struct Form {
    const char* name;
    zorl::output::ScaleUpLineFn* up32;
    zorl::output::ScaleUpLineFn* up21;
  };
  std::vector<Form> forms = {{"C", C_Super_Scale_Up_Line_32, C_Super_Scale_Up_Line_21}};
  if (zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2) {
    forms.push_back({"SSE2", SSE2_Super_Scale_Up_Line_32, SSE2_Super_Scale_Up_Line_21});
  }
  for (const Form& f : forms) {
    for (int32_t srcW : {1, 2, 5, 16, 33, 1280}) {
      const auto src = RandomBytes(rng, srcW);
      std::vector<uint8_t> d32(3 * srcW / 2 + 8, 0x5A), d21(2 * srcW + 8, 0x5A);
      const int32_t w32 = 3 * srcW / 2, w21 = 2 * srcW;
      f.up32(d32.data(), src.data(), w32, srcW);
      f.up21(d21.data(), src.data(), w21, srcW);
      std::vector<uint8_t> row(src.begin(), src.end());
      if (2 * w32 == 3 * srcW) {
        const auto want = ModelUp(row, w32);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d32.begin())) << f.name << " 3/2 " << srcW;
      }
      const auto want21 = ModelUp(row, w21);
      EXPECT_TRUE(std::equal(want21.begin(), want21.end(), d21.begin())) << f.name << " 2/1 " << srcW;
      EXPECT_TRUE(std::all_of(d32.begin() + w32, d32.end(), [](uint8_t p) { return p == 0x5A; })) << f.name;
      EXPECT_TRUE(std::all_of(d21.begin() + w21, d21.end(), [](uint8_t p) { return p == 0x5A; })) << f.name;
    }
  }
}

}  // namespace
