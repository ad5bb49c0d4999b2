// Planar rescaling: which source line every destination line takes (field
// rule, enlarging threshold, line pairs of the unpitched 4:2:0 form), that
// no line past either picture is touched, and that pictures of different
// sizes rescale at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lib/common/kernel_slots.h"
#include "Lib/convert/line_scalers.h"
#include "tests/convert/picture_fill.h"
#include "tests/support/guard_buffer.h"

// Its own names, apart from the files compiled in the same unit.
namespace planar_rescale_test {

namespace {

using Bytes = std::vector<uint8_t>;
using zorl::test::GuardBuffer;

const auto* const kClip = testing::AddGlobalTestEnvironment(new zorl::test::ClipTableEnvironment);

// Three planes, each exactly its lines at its pitch and ending on a guard
// page, so a line read or written past a picture faults.
struct Planes {
  int32_t width, lumaLines, chromaLines, pitch;
  std::unique_ptr<GuardBuffer> y, u, v;
  Planes(int32_t w, int32_t lines, int32_t cLines, int32_t p)
      : width(w), lumaLines(lines), chromaLines(cLines), pitch(p),
        y(new GuardBuffer(static_cast<size_t>(std::max(lines * p, 1)))),
        u(new GuardBuffer(static_cast<size_t>(std::max(cLines * (p >> 1), 1)))),
        v(new GuardBuffer(static_cast<size_t>(std::max(cLines * (p >> 1), 1)))) {}
  uint8_t* Y(int n) { return y->data() + n * pitch; }
  uint8_t* U(int n) { return u->data() + n * (pitch >> 1); }
  uint8_t* V(int n) { return v->data() + n * (pitch >> 1); }
};

// Every sample of a line carries its line number (low byte in even columns,
// high byte in odd ones; U adds 1,000, V 2,000), and the bytes beyond the
// width up to the pitch hold 0xEE.
void Number(Planes& p) {
  auto fill = [](uint8_t* line, int w, int pitch, int n) {
    std::memset(line, 0xEE, static_cast<size_t>(pitch));
    for (int x = 0; x < w; ++x) line[x] = static_cast<uint8_t>(x & 1 ? n >> 8 : n & 255);
  };
  for (int n = 0; n < p.lumaLines; ++n) fill(p.Y(n), p.width, p.pitch, n);
  for (int n = 0; n < p.chromaLines; ++n) {
    fill(p.U(n), p.width / 2, p.pitch / 2, n + 1000);
    fill(p.V(n), p.width / 2, p.pitch / 2, n + 2000);
  }
}

// The source line a destination line copies, or -1 when the line is not
// one numbered line.
int LineOf(const uint8_t* line, int w) {
  const int n = line[0] | line[1] << 8;
  for (int x = 0; x < w; ++x) {
    if (line[x] != static_cast<uint8_t>(x & 1 ? n >> 8 : n & 255)) return -1;
  }
  return n;
}

enum class Op { k420H, k422H, k420S, k422S };

struct MappingCase {
  const char* what;
  Op op;
  int32_t srcH, dstH;
  std::function<int(int)> luma;    // source line of destination luma line k
  std::function<int(int)> chroma;  // source chroma line of destination chroma line i
};

int Floor(int num, int den) { return num / den; }

const MappingCase kMappings[] = {
    {"4:2:0 480 to 1080: enlarged line by line", Op::k420H, 480, 1080, [](int k) { return Floor(k * 480, 1080); },
     [](int i) { return Floor(i * 480, 1080); }},
    {"4:2:0 576 to 480: the top lines, unscaled", Op::k420H, 576, 480, [](int k) { return k; },
     [](int i) { return i; }},
    {"4:2:0 1080 to 540: one field", Op::k420H, 1080, 540, [](int k) { return 2 * k; },
     [](int i) { return 2 * i; }},
    {"4:2:0 480 to 496: line for line, the last line repeated", Op::k420H, 480, 496,
     [](int k) { return std::min(k, 479); }, [](int i) { return std::min(i, 239); }},
    {"4:2:0 480 to 497: 17 taller, enlarged; the odd last line written", Op::k420H, 480, 497,
     [](int k) { return Floor(k * 480, 497); }, [](int i) { return Floor(i * 480, 497); }},
    {"4:2:0 480 to 481: odd height, every line written", Op::k420H, 480, 481,
     [](int k) { return std::min(k, 479); }, [](int i) { return i; }},
    {"4:2:2 576 to 480", Op::k422H, 576, 480, [](int k) { return Floor(k * 6, 5); },
     [](int i) { return Floor(i * 6, 5); }},
    {"4:2:2 1080 to 540: one field", Op::k422H, 1080, 540, [](int k) { return 2 * k; },
     [](int i) { return 2 * i; }},
    {"4:2:2 480 to 576", Op::k422H, 480, 576, [](int k) { return Floor(k * 5, 6); },
     [](int i) { return Floor(i * 5, 6); }},
    {"4:2:0 pairs 480 to 1080", Op::k420S, 480, 1080, [](int k) { return std::min(Floor(k / 2 * 2 * 480, 1080) + (k & 1), 479); },
     [](int i) { return Floor(i * 480, 1080); }},
    {"4:2:0 pairs 576 to 480", Op::k420S, 576, 480, [](int k) { return std::min(Floor(k / 2 * 2 * 576, 480) + (k & 1), 575); },
     [](int i) { return Floor(i * 576, 480); }},
    {"4:2:0 pairs 10 to 5: the odd height ends on a pair's first line", Op::k420S, 10, 5,
     [](int k) { return Floor(k / 2 * 20, 5) + (k & 1); }, [](int i) { return 2 * i; }},
    {"4:2:0 pairs 10 to 20: the last source line stands in for the one past it", Op::k420S, 10, 20,
     [](int k) { return std::min(k / 2 + (k & 1), 9); }, [](int i) { return Floor(i * 10, 20); }},
    {"4:2:2 unpitched 480 to 576", Op::k422S, 480, 576, [](int k) { return Floor(k * 480, 576); },
     [](int i) { return Floor(i * 480, 576); }},
};

bool Is420(Op op) { return op == Op::k420H || op == Op::k420S; }

int32_t ChromaLines(Op op, int32_t h) {
  if (!Is420(op)) return h;
  return op == Op::k420S ? (h + 1) / 2 : h / 2;
}

void Rescale(Op op, Planes& s, Planes& d, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t srcPitch) {
  switch (op) {
    case Op::k420H:
      YUV420ToYUV420H(s.Y(0), s.U(0), s.V(0), d.Y(0), d.U(0), d.V(0), srcW, srcH, dstW, dstH, srcPitch);
      break;
    case Op::k422H:
      YUV422ToYUV422H(s.Y(0), s.U(0), s.V(0), d.Y(0), d.U(0), d.V(0), srcW, srcH, dstW, dstH, srcPitch);
      break;
    case Op::k420S:
      YUV420ToYUV420S(s.Y(0), s.U(0), s.V(0), d.Y(0), d.U(0), d.V(0), srcW, srcH, dstW, dstH);
      break;
    case Op::k422S:
      YUV422ToYUV422S(s.Y(0), s.U(0), s.V(0), d.Y(0), d.U(0), d.V(0), srcW, srcH, dstW, dstH);
      break;
  }
}

TEST(PlanarRescale, EveryDestinationLineTakesItsSourceLine) {
  constexpr int32_t kW = 16;
  for (const auto& c : kMappings) {
    SCOPED_TRACE(c.what);
    const bool pitched = c.op == Op::k420H || c.op == Op::k422H;
    // The pitched forms read a wider stored line of which only kW samples
    // are the picture.
    const int32_t srcPitch = pitched ? kW + 8 : kW;
    Planes src(kW, c.srcH, Is420(c.op) ? c.srcH / 2 : c.srcH, srcPitch);
    Planes dst(kW, c.dstH, ChromaLines(c.op, c.dstH), kW);
    Number(src);
    std::memset(dst.y->data(), 0x55, dst.y->size());
    std::memset(dst.u->data(), 0x55, dst.u->size());
    std::memset(dst.v->data(), 0x55, dst.v->size());
    Rescale(c.op, src, dst, kW, c.srcH, kW, c.dstH, srcPitch);
    for (int k = 0; k < c.dstH; ++k) ASSERT_EQ(LineOf(dst.Y(k), kW), c.luma(k)) << "luma line " << k;
    for (int i = 0; i < dst.chromaLines; ++i) {
      ASSERT_EQ(LineOf(dst.U(i), kW / 2), 1000 + c.chroma(i)) << "U line " << i;
      ASSERT_EQ(LineOf(dst.V(i), kW / 2), 2000 + c.chroma(i)) << "V line " << i;
    }
  }
}

// Equal sizes copy every plane; a height of 0 or less writes nothing.
TEST(PlanarRescale, EqualSizesCopyAndEmptyHeightsWriteNothing) {
  std::mt19937 rng(11);
  for (Op op : {Op::k420H, Op::k422H, Op::k420S, Op::k422S}) {
    Planes src(720, 24, Is420(op) ? 12 : 24, 720), dst(720, 24, Is420(op) ? 12 : 24, 720);
    for (auto* b : {src.y.get(), src.u.get(), src.v.get()}) {
      for (size_t i = 0; i < b->size(); ++i) b->data()[i] = static_cast<uint8_t>(rng());
    }
    Rescale(op, src, dst, 720, 24, 720, 24, 720);
    EXPECT_EQ(0, std::memcmp(src.y->data(), dst.y->data(), src.y->size()));
    EXPECT_EQ(0, std::memcmp(src.u->data(), dst.u->data(), src.u->size()));
    EXPECT_EQ(0, std::memcmp(src.v->data(), dst.v->data(), src.v->size()));
    std::memset(dst.y->data(), 9, dst.y->size());
    Rescale(op, src, dst, 720, 24, 720, 0, 720);
    Rescale(op, src, dst, 720, 24, 720, -4, 720);
    EXPECT_EQ(Bytes(dst.y->data(), dst.y->data() + dst.y->size()), Bytes(dst.y->size(), 9));
  }
}

// 1280 wide: luma by the nearest sample, chroma (640) by the spline.
TEST(PlanarRescale, WideLumaTakesTheNearestSampleWhileChromaInterpolates) {
  std::mt19937 rng(12);
  Planes src(720, 2, 1, 720), dst(1280, 2, 1, 1280);
  for (auto* b : {src.y.get(), src.u.get(), src.v.get()}) {
    for (size_t i = 0; i < b->size(); ++i) b->data()[i] = static_cast<uint8_t>(rng());
  }
  C_YUV420ToYUV420H(src.Y(0), src.U(0), src.V(0), dst.Y(0), dst.U(0), dst.V(0), 720, 2, 1280, 2, 720);
  CubicSplineTables luma, chroma;
  PrepareCubicSplineTables(luma, 1280, 720);
  for (int x = 0; x < 1280; ++x) ASSERT_EQ(dst.Y(0)[x], src.Y(0)[luma.Src_Index[x]]) << x;
  Bytes u(640);
  ScaleLineCubicSpline(chroma, u.data(), src.U(0), 640, 360);
  EXPECT_EQ(Bytes(dst.U(0), dst.U(0) + 640), u);
}

// Pictures of two sizes rescaled at the same time, each as when alone.
TEST(PlanarRescale, DifferentSizesRunAtTheSameTime) {
  std::mt19937 rng(13);
  Planes src(720, 48, 24, 720);
  for (auto* b : {src.y.get(), src.u.get(), src.v.get()}) {
    for (size_t i = 0; i < b->size(); ++i) b->data()[i] = static_cast<uint8_t>(rng());
  }
  struct Job {
    int32_t dstW, dstH;
    Bytes want;
  };
  Job jobs[] = {{704, 64, {}}, {352, 32, {}}};
  for (Job& j : jobs) {
    Planes d(j.dstW, j.dstH, j.dstH / 2, j.dstW);
    C_YUV420ToYUV420H(src.Y(0), src.U(0), src.V(0), d.Y(0), d.U(0), d.V(0), 720, 48, j.dstW, j.dstH, 720);
    j.want.assign(d.y->data(), d.y->data() + d.y->size());
    j.want.insert(j.want.end(), d.u->data(), d.u->data() + d.u->size());
  }
  std::atomic<int> wrong{0};
  auto run = [&](const Job& j) {
    Planes d(j.dstW, j.dstH, j.dstH / 2, j.dstW);
    for (int n = 0; n < 60; ++n) {
      C_YUV420ToYUV420H(src.Y(0), src.U(0), src.V(0), d.Y(0), d.U(0), d.V(0), 720, 48, j.dstW, j.dstH, 720);
      Bytes got(d.y->data(), d.y->data() + d.y->size());
      got.insert(got.end(), d.u->data(), d.u->data() + d.u->size());
      if (got != j.want) ++wrong;
    }
  };
  std::thread a(run, std::cref(jobs[0])), b(run, std::cref(jobs[1]));
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace planar_rescale_test
