// The receiver configuration's scaling UYVY converters in the slots
// UYVYToYUV420S and UYVYToYUV422S, against a portable model of their own
// rules: source rows (equal heights row for row, double heights every other
// row, otherwise (srcH x row) / dstH and the next, held at the last source
// row), the unpacking, the rounded-up chroma mean of a 4:2:0 pair, and the
// line scaler chosen from the luma widths (720 wide: cubic spline; else the
// last of 3/4, 2/3, 5/8, 1/2 whose ratio matches; else cubic spline).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/x86/cubic_spline_sse2.h"
#include "Lib/x86/fixed_ratio_scalers_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Kernel = void(uint8_t*, const uint8_t*, int32_t, int32_t);

Kernel* ModelKernel(int32_t srcW, int32_t dstW) {
  if (srcW == 720) return Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  Kernel* k = Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  if (3 * srcW == 4 * dstW) k = SSE2_Super_Scale_Down_Line_34;
  if (2 * srcW == 3 * dstW) k = SSE2_Super_Scale_Down_Line_23;
  if (5 * srcW == 8 * dstW) k = SSE2_Super_Scale_Down_Line_58;
  if (srcW == 2 * dstW) k = SSE2_Super_Scale_Down_Line_12;
  return k;
}

int32_t ModelRow(int32_t row, int32_t srcH, int32_t dstH) {
  const int64_t r = srcH == dstH ? row : srcH == 2 * dstH ? 2 * row : static_cast<int64_t>(srcH) * row / dstH;
  return static_cast<int32_t>(std::min<int64_t>(r, srcH - 1));
}

struct Split {
  Bytes y, u, v;
};
Split Unpack(const uint8_t* line, int32_t w) {
  Split s{Bytes(w), Bytes(w / 2), Bytes(w / 2)};
  for (int32_t x = 0; x < w; ++x) s.y[x] = line[2 * x + 1];
  for (int32_t g = 0; g < w / 2; ++g) {
    s.u[g] = line[4 * g];
    s.v[g] = line[4 * g + 2];
  }
  return s;
}

struct Planes {
  Bytes y, u, v;
};

Planes Model(const Bytes& src, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, bool is420) {
  const int32_t cw = dstW / 2, ch = is420 ? (dstH + 1) / 2 : dstH;
  Planes p{Bytes(static_cast<size_t>(dstW) * dstH), Bytes(static_cast<size_t>(cw) * ch),
           Bytes(static_cast<size_t>(cw) * ch)};
  Kernel* k = ModelKernel(srcW, dstW);
  const int32_t pitch = 2 * srcW;
  auto scaleChroma = [&](uint8_t* dst, const Bytes& c) {
    if (cw > 0 && srcW / 2 > 0) k(dst, c.data(), cw, srcW / 2);
  };
  if (!is420) {
    for (int32_t r = 0; r < dstH; ++r) {
      const Split s = Unpack(src.data() + static_cast<size_t>(ModelRow(r, srcH, dstH)) * pitch, srcW);
      k(p.y.data() + static_cast<size_t>(r) * dstW, s.y.data(), dstW, srcW);
      scaleChroma(p.u.data() + static_cast<size_t>(r) * cw, s.u);
      scaleChroma(p.v.data() + static_cast<size_t>(r) * cw, s.v);
    }
    return p;
  }
  for (int32_t i = 0; i < dstH; i += 2) {
    const int32_t a = ModelRow(i, srcH, dstH);
    const int32_t b = std::min(srcH == 2 * dstH ? a + 2 : a + 1, srcH - 1);
    const Split sa = Unpack(src.data() + static_cast<size_t>(a) * pitch, srcW);
    const Split sb = Unpack(src.data() + static_cast<size_t>(b) * pitch, srcW);
    k(p.y.data() + static_cast<size_t>(i) * dstW, sa.y.data(), dstW, srcW);
    // An odd height's last row is the last pair's first line.
    if (i + 1 < dstH) k(p.y.data() + static_cast<size_t>(i + 1) * dstW, sb.y.data(), dstW, srcW);
    Split mean = sa;
    for (size_t g = 0; g < mean.u.size(); ++g) {
      mean.u[g] = static_cast<uint8_t>((sa.u[g] + sb.u[g] + 1) >> 1);
      mean.v[g] = static_cast<uint8_t>((sa.v[g] + sb.v[g] + 1) >> 1);
    }
    scaleChroma(p.u.data() + static_cast<size_t>(i / 2) * cw, mean.u);
    scaleChroma(p.v.data() + static_cast<size_t>(i / 2) * cw, mean.v);
  }
  return p;
}

class ReceiverScaledUYVY : public testing::Test {
 protected:
  void SetUp() override {
    if (!(zorl::platform::DetectCpuFeatures() & zorl::platform::kCpuSSE2)) GTEST_SKIP() << "no SSE2";
    ClipTableInit();
    CodecInitCPUDependentPointers();
    saved_ = zorl::platform::CpuFeatures();
    zorl::ResetKernelDispatchForTest(zorl::platform::kCpuSSE | zorl::platform::kCpuSSE2);
  }
  void TearDown() override {
    if (saved_ != ~0u) zorl::ResetKernelDispatchForTest(saved_);
  }
  unsigned saved_ = ~0u;
};

TEST_F(ReceiverScaledUYVY, SlotsHoldTheSSE2Forms) {
  EXPECT_EQ(zorl::KernelSlotValue(zorl::kSlot_UYVYToYUV420S), zorl::AsAnyKernel(&SSE2_UYVYToYUV420S));
  EXPECT_EQ(zorl::KernelSlotValue(zorl::kSlot_UYVYToYUV422S), zorl::AsAnyKernel(&SSE2_UYVYToYUV422S));
}

TEST_F(ReceiverScaledUYVY, KernelChoice) {
  struct Case {
    int32_t srcW, dstW;
    Kernel* want;
  };
  const Case cases[] = {{64, 48, SSE2_Super_Scale_Down_Line_34},  {1920, 1280, SSE2_Super_Scale_Down_Line_23},
                        {1920, 1200, SSE2_Super_Scale_Down_Line_58}, {1280, 640, SSE2_Super_Scale_Down_Line_12},
                        {720, 540, Super_Scale_Down_Line_XX_CubicSpline_INTEL},
                        {720, 360, Super_Scale_Down_Line_XX_CubicSpline_INTEL},
                        {640, 640, Super_Scale_Down_Line_XX_CubicSpline_INTEL},
                        {1000, 700, Super_Scale_Down_Line_XX_CubicSpline_INTEL}};
  for (const Case& c : cases) {
    EXPECT_EQ(zorl::x86::ChooseRatioKernel(c.srcW, c.dstW), c.want) << c.srcW << "->" << c.dstW;
    EXPECT_EQ(ModelKernel(c.srcW, c.dstW), c.want) << c.srcW << "->" << c.dstW;
  }
}

// Sources exactly their lines and planes exactly their rows, each ending at
// a guard page: a row read past the source or written past a plane faults.
TEST_F(ReceiverScaledUYVY, PicturesMatchTheModel) {
  struct Case {
    int32_t srcW, srcH, dstW, dstH;
  };
  const Case cases[] = {
      {64, 6, 48, 6},      // equal heights, 3/4 kernel
      {64, 12, 48, 6},     // double heights
      {96, 12, 64, 8},     // 12 -> 8 rows, 2/3 kernel
      {720, 8, 540, 8},    // 720 wide: cubic spline
      {80, 5, 80, 5},      // equal widths; odd 4:2:0 height
      {48, 3, 24, 10},     // shorter source: rows held at the last one, 1/2 kernel
      {2000, 3, 1250, 2},  // wider than a 1,984-pixel scratch; 5/8 kernel
      {33, 7, 19, 9},      // odd widths
  };
  std::mt19937 rng(61);
  for (const Case& c : cases) {
    const size_t srcBytes = static_cast<size_t>(2 * c.srcW) * c.srcH;
    zorl::test::GuardBuffer src(srcBytes);
    for (size_t k = 0; k < srcBytes; ++k) src.data()[k] = static_cast<uint8_t>(rng());
    const Bytes srcCopy(src.data(), src.data() + srcBytes);
    for (const bool is420 : {true, false}) {
      const Planes want = Model(srcCopy, c.srcW, c.srcH, c.dstW, c.dstH, is420);
      zorl::test::GuardBuffer y(want.y.size()), u(std::max<size_t>(want.u.size(), 1)),
          v(std::max<size_t>(want.v.size(), 1));
      (is420 ? UYVYToYUV420S : UYVYToYUV422S)(src.data(), y.data(), u.data(), v.data(), c.srcW, c.srcH, c.dstW,
                                              c.dstH, 2 * c.srcW);
      const char* what = is420 ? "4:2:0" : "4:2:2";
      EXPECT_TRUE(std::equal(want.y.begin(), want.y.end(), y.data())) << what << " Y " << c.srcW << "x" << c.srcH;
      EXPECT_TRUE(std::equal(want.u.begin(), want.u.end(), u.data())) << what << " U " << c.srcW << "x" << c.srcH;
      EXPECT_TRUE(std::equal(want.v.begin(), want.v.end(), v.data())) << what << " V " << c.srcW << "x" << c.srcH;
    }
  }
}

TEST_F(ReceiverScaledUYVY, RowsOfThePartsCases) {
  // Luma of each source line is its line number; chroma U of line l is
  // 100 + (l & 1), so a 4:2:0 chroma row shows the rounded-up mean.
  auto picture = [](int32_t w, int32_t h) {
    Bytes b(static_cast<size_t>(2 * w) * h);
    for (int32_t l = 0; l < h; ++l) {
      for (int32_t x = 0; x < w; ++x) b[static_cast<size_t>(l) * 2 * w + 2 * x + 1] = static_cast<uint8_t>(l);
      for (int32_t g = 0; g < w / 2; ++g) {
        b[static_cast<size_t>(l) * 2 * w + 4 * g] = static_cast<uint8_t>(100 + (l & 1));
        b[static_cast<size_t>(l) * 2 * w + 4 * g + 2] = 128;
      }
    }
    return b;
  };
  struct Case {
    int32_t srcW, srcH, dstW, dstH;
    std::vector<int> rows;
    int firstChromaU;
  };
  const Case cases[] = {{64, 4, 48, 4, {0, 1, 2, 3}, 101},
                        {64, 8, 48, 4, {0, 2, 4, 6}, 100},
                        {64, 12, 48, 8, {0, 1, 3, 4, 6, 7, 9, 10}, 101}};
  for (const Case& c : cases) {
    const Bytes src = picture(c.srcW, c.srcH);
    for (const bool is420 : {true, false}) {
      Bytes y(static_cast<size_t>(c.dstW) * c.dstH), u(static_cast<size_t>(c.dstW / 2) * c.dstH), v(u.size());
      (is420 ? UYVYToYUV420S : UYVYToYUV422S)(src.data(), y.data(), u.data(), v.data(), c.srcW, c.srcH, c.dstW,
                                              c.dstH, 2 * c.srcW);
      for (int32_t r = 0; r < c.dstH; ++r) {
        // A flat row stays flat through every kernel.
        EXPECT_EQ(y[static_cast<size_t>(r) * c.dstW + c.dstW / 2], c.rows[r]) << (is420 ? "4:2:0" : "4:2:2") << r;
      }
      if (is420) {
        EXPECT_EQ(u[0], c.firstChromaU) << c.srcH << "->" << c.dstH;
      }
    }
  }
}

}  // namespace
