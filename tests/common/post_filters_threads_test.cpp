// Picture post filters running on several threads at once: each picture
// keeps its own weight tables, carries and settings, so filtering two
// pictures at the same time gives what filtering them one after the other
// gives. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <vector>

#include "Lib/common/adaptive_smoothing_postfilter.h"
#include "Lib/common/deringing_postfilter.h"
#include "Lib/common/dithering_postfilter.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/wiener_filters.h"
#include "Lib/convert/block_upscale_x2.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  Plane(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h) {}
  uint8_t& at(int y, int x) { return px[static_cast<size_t>(y) * width + x]; }
  uint8_t at(int y, int x) const { return px[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Plane&) const = default;
};

struct Picture {
  Plane y{kWidth, kHeight}, cb{kWidth / 2, kHeight / 2}, cr{kWidth / 2, kHeight / 2};
};

struct Settings {
  int32_t lumaStrength, chromaStrength;  // smoothing and deringing tables
  int32_t noise;                         // Wiener noise variance
  int32_t bias;                          // deringing combo bias
  int32_t ditherLevel;                   // slot form, counted from 1
  int32_t quant;
};

struct Output {
  Picture filtered;
  Plane threadDithered{kWidth, kHeight};  // luma dithered with the thread's own carries
  Plane upscaled{2 * kWidth, 2 * kHeight};
  bool operator==(const Output& o) const {
    return filtered.y == o.filtered.y && filtered.cb == o.filtered.cb && filtered.cr == o.filtered.cr &&
           threadDithered == o.threadDithered && upscaled == o.upscaled;
  }
};

// Gradients, a few hard edges and noise: enough texture for every filter to
// act somewhere.
Picture MakePicture(uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p;
  auto fill = [&](Plane& plane, int base) {
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < plane.width; ++x) {
        int v = base + (x * 3 + y * 2) % 90 + static_cast<int>(rng() % 9) - 4;
        if ((x / 13 + y / 11) % 3 == 0) v += 90;
        plane.at(y, x) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  };
  fill(p.y, 30);
  fill(p.cb, 80);
  fill(p.cr, 70);
  return p;
}

using Bordered = std::array<uint8_t, 100>;

Bordered Fetch(const Plane& plane, int bx, int by) {
  Bordered b;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const int y = std::clamp(8 * by + r - 1, 0, plane.height - 1);
      const int x = std::clamp(8 * bx + c - 1, 0, plane.width - 1);
      b[r * 10 + c] = plane.at(y, x);
    }
  return b;
}

void Store(Plane& plane, const Bordered& b, int bx, int by) {
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) plane.at(8 * by + r - 1, 8 * bx + c - 1) = b[r * 10 + c];
}

Output Filter(const Picture& in, const Settings& s) {
  InitWiener();
  PostfilterSmoothTables smoothing;
  InitPostfilterSmooth24Msk(smoothing, s.lumaStrength, s.chromaStrength);
  DeringingTables deringing;
  InitPostfilterSmooth24MskDering(deringing, s.lumaStrength, s.chromaStrength);
  DitheringCarries carries;

  Output out;
  for (int my = 0; my < kHeight / 16; ++my)
    for (int mx = 0; mx < kWidth / 16; ++mx) {
      std::array<Bordered, 6> b;
      for (int k = 0; k < 4; ++k) b[k] = Fetch(in.y, 2 * mx + (k & 1), 2 * my + (k >> 1));
      b[4] = Fetch(in.cb, mx, my);
      b[5] = Fetch(in.cr, mx, my);

      for (int k = 0; k < 6; ++k) {
        Bordered src = b[k];
        if (k < 4) {
          WienerFilter10x10_Luma(src.data(), b[k].data(), s.noise);
        } else {
          WienerFilter10x10_Chroma(src.data(), b[k].data(), s.noise);
        }
      }
      PostfilterSmooth24Msk(smoothing, b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(), b[5].data(),
                            s.quant, s.quant + 1, s.quant, s.quant + 2, s.quant, s.quant);
      for (int k = 0; k < 4; ++k) Block10x10Deblocking4(b[k].data());
      for (int k = 4; k < 6; ++k) Block10x10Deblocking(b[k].data());
      for (int k = 0; k < 4; ++k) Block10x10DeringingCombo(b[k].data(), s.bias, k & 1);
      PostfilterSmooth24MskDering(deringing, b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(),
                                  b[5].data(), 0, 0, 0, 0, 0, 0);

      std::array<Bordered, 4> threadCopy = {b[0], b[1], b[2], b[3]};
      PostfilterDithering(threadCopy[0].data(), threadCopy[1].data(), threadCopy[2].data(), threadCopy[3].data(),
                          b[4].data(), b[5].data(), s.ditherLevel);
      PostfilterDitheringHor(carries, b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(), b[5].data(),
                             s.ditherLevel);

      for (int k = 0; k < 4; ++k) {
        const int bx = 2 * mx + (k & 1), by = 2 * my + (k >> 1);
        Store(out.filtered.y, b[k], bx, by);
        Store(out.threadDithered, threadCopy[k], bx, by);
        std::array<Bordered, 4> quads{};
        ScaleBlock_10X10_X2_4_UP_C(b[k].data(), quads[0].data(), quads[1].data(), quads[2].data(), quads[3].data());
        for (int q = 0; q < 4; ++q) Store(out.upscaled, quads[q], 2 * bx + (q & 1), 2 * by + (q >> 1));
      }
      Store(out.filtered.cb, b[4], mx, my);
      Store(out.filtered.cr, b[5], mx, my);
    }
  return out;
}

TEST(PostFilterThreads, TwoPicturesAtOnceEqualOneAtATime) {
  const Picture first = MakePicture(1);
  const Picture second = MakePicture(2);
  const Settings a{80, 40, 20, 0, 3, 6};
  const Settings b{219, 300, 200, 30, 2, 14};

  // One at a time, each on a fresh thread so the thread's own dithering
  // carries start where they would in the concurrent run.
  Output aAlone, bAlone;
  std::thread([&] { aAlone = Filter(first, a); }).join();
  std::thread([&] { bAlone = Filter(second, b); }).join();
  ASSERT_FALSE(aAlone.filtered.y == first.y) << "the filters must act on the picture";

  for (int round = 0; round < 3; ++round) {
    Output aTogether, bTogether;
    std::thread ta([&] { aTogether = Filter(first, a); });
    std::thread tb([&] { bTogether = Filter(second, b); });
    ta.join();
    tb.join();
    EXPECT_TRUE(aTogether == aAlone) << "round " << round;
    EXPECT_TRUE(bTogether == bAlone) << "round " << round;
  }
  // The same picture with the other settings differs, so the settings and
  // tables of one run did not leak into the other.
  Output crossed;
  std::thread([&] { crossed = Filter(first, b); }).join();
  EXPECT_FALSE(crossed == aAlone);
}

}  // namespace
