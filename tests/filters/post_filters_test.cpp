// Block post filters (ExtPostfilter, spiral filters, the block drivers) and
// the whole-picture distance blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/common/block_descriptor.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/filters/block_postfilters.h"
#include "Lib/filters/picture_blend.h"
#include "Lib/filters/spiral_filters.h"
#include "tests/filters/pooled_instance.h"
#include "tests/support/guard_buffer.h"

namespace {

using zorl::test::NoisePlane;
using zorl::test::PooledInstance;

using Window = std::vector<uint8_t>;

TEST(ExtPostfilter, LimitZeroAndUniformWindowsChangeNothing) {
  const Window noisy = NoisePlane(10, 10, 1);
  Window w = noisy;
  ExtPostfilter(w.data(), 0);
  EXPECT_EQ(w, noisy);
  for (int v : {0, 1, 200, 255}) {
    Window flat(100, uint8_t(v));
    ExtPostfilter(flat.data(), 40);
    EXPECT_EQ(flat, Window(100, uint8_t(v))) << v;
  }
}

TEST(ExtPostfilter, SpikeExamples) {
  // All 0 but one inner sample s: the sample becomes (56 s + 31) >> 6 within
  // the limit, its neighbours (s + 31) >> 6; the ring is never written.
  struct Case {
    int spike, limit, centre, neighbour;
  } cases[] = {{64, 255, 56, 1}, {64, 4, 60, 1}, {255, 255, 223, 4}, {255, 2, 253, 2}, {32, 0, 32, 0}};
  for (const Case& c : cases) {
    Window w(100, 0);
    w[55] = uint8_t(c.spike);
    w[11] = 0;
    ExtPostfilter(w.data(), c.limit);
    EXPECT_EQ(w[55], c.centre) << c.spike << " " << c.limit;
    EXPECT_EQ(w[44], c.neighbour) << c.spike << " " << c.limit;
    EXPECT_EQ(w[66], c.neighbour) << c.spike << " " << c.limit;
  }
  // Ring samples are read, not written.
  Window w(100, 100);
  for (int i = 0; i < 10; ++i) w[i] = 0;
  ExtPostfilter(w.data(), 255);
  EXPECT_EQ(w[5], 0);
  EXPECT_EQ(w[15], (3 * 0 + 5 * 100 + 56 * 100 + 31) >> 6);
}

TEST(SpiralFilter, OneTurnTakesTheValuesItHasWritten) {
  // Side-2 ring inside a 4x4 area with one value of 16.0 at the ring's
  // top-left: the pass smooths top-left, top-right, top-right again,
  // bottom-right, bottom-right again, bottom-left, bottom-left again, top-left.
  uint32_t area[16] = {};
  area[5] = 16u << 24;
  Spiral_Filter_One_Turn(area + 5, 2, 4);
  EXPECT_EQ(area[5], 20065536u);
  EXPECT_EQ(area[6], 10485760u);
  EXPECT_EQ(area[9], 12380160u);
  EXPECT_EQ(area[10], 6881280u);
  for (int i : {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15}) EXPECT_EQ(area[i], 0u) << i;
}

TEST(SpiralFilter, UniformBlocksAndOutOfRangeSizesUnchanged) {
  for (int32_t n = 0; n <= 9; ++n)
    for (int v : {0, 77, 255}) {
      std::vector<uint8_t> plane(12 * 12, uint8_t(v));
      Spiral_Filter(plane.data() + 13, 12, n);
      EXPECT_EQ(plane, std::vector<uint8_t>(144, uint8_t(v))) << n << " " << v;
    }
  for (int32_t n : {0, 1, 9}) {
    auto plane = NoisePlane(12, 12, 2);
    const auto before = plane;
    Spiral_Filter(plane.data() + 13, 12, n);
    EXPECT_EQ(plane, before) << n;
  }
}

TEST(SpiralFilter, SmoothsInsideTheBlockOnly) {
  for (int32_t n = 2; n <= 8; ++n) {
    const int32_t pitch = 12;
    auto plane = NoisePlane(pitch, 12, 30 + n);
    const auto before = plane;
    Spiral_Filter(plane.data() + pitch + 1, pitch, n);
    const auto [lo, hi] = std::minmax_element(before.begin(), before.end());
    int changed = 0;
    for (int32_t r = 0; r < 12; ++r)
      for (int32_t c = 0; c < 12; ++c) {
        const bool inside = r >= 1 && r <= n && c >= 1 && c <= n;
        const uint8_t v = plane[r * pitch + c];
        if (!inside) {
          EXPECT_EQ(v, before[r * pitch + c]) << n;
        }
        EXPECT_GE(v, *lo);
        EXPECT_LE(v, *hi);
        changed += v != before[r * pitch + c];
      }
    EXPECT_GT(changed, 0) << n;
  }
}

// A plane of bpr x rows blocks with kMargin lines above and below, as the
// decoder's planes have (the deblocking reads lines beyond the picture), in a
// buffer that ends at an inaccessible page.
constexpr int32_t kMargin = 16;
struct BlockPlane {
  BlockPlane(int32_t bpr_, int32_t rows_, uint32_t seed, int32_t margin_ = kMargin)
      : bpr(bpr_), rows(rows_), margin(margin_), buffer(std::size_t(bpr_) * 8 * (rows_ * 8 + 2 * margin_)) {
    auto noise = NoisePlane(bpr * 8, rows * 8 + 2 * margin, seed);
    std::copy(noise.begin(), noise.end(), buffer.data());
  }
  uint8_t* origin() { return buffer.data() + std::ptrdiff_t(margin) * pitch(); }
  uint8_t* block(int32_t x, int32_t y) { return origin() + std::ptrdiff_t(y) * 8 * pitch() + 8 * x; }
  int32_t pitch() const { return bpr * 8; }
  // The picture lines (margins excluded).
  std::vector<uint8_t> copy() { return {origin(), origin() + std::size_t(pitch()) * rows * 8}; }
  int32_t bpr, rows, margin;
  zorl::test::GuardBuffer buffer;
};

std::vector<BlockDescriptor> Descriptors(int32_t count, uint8_t plane, uint8_t frame) {
  std::vector<BlockDescriptor> d(count);
  for (auto& b : d) {
    std::memset(&b, 0, sizeof b);
    b.Coded = 1;
    b.Plane = plane;
    b.QuantIndex = 15;
    b.FrameOrder = frame;
  }
  return d;
}

TEST(SpiralFilter, BlockDriverCoversEveryBlockWithinThePlane) {
  for (uint8_t planeId : {0, 1}) {
    BlockPlane p(5, 4, 3 + planeId, 0);  // nothing beyond the last line
    auto d = Descriptors(20, planeId, 1);
    const auto before = p.copy();
    for (int32_t y = 0; y < p.rows; ++y)
      for (int32_t x = 0; x < p.bpr; ++x)
        FilterBlockA_New_plus_Spiral(&d[y * p.bpr + x], p.block(x, y), p.bpr, p.rows, x, y);
    const auto after = p.copy();
    // The first block row and column are left alone; every other block changes.
    for (int32_t y = 0; y < p.rows * 8; ++y)
      for (int32_t x = 0; x < p.pitch(); ++x)
        if (y < 8 || x < 8) {
          ASSERT_EQ(after[y * p.pitch() + x], before[y * p.pitch() + x]) << y << "," << x;
        }
    EXPECT_NE(std::memcmp(p.block(4, 3), before.data() + 24 * p.pitch() + 32, 8), 0);
  }
}

TEST(SpiralFilter, BlockDriverWithoutRowsReadsTheRingBelow) {
  // Away from the bottom edge, giving the rows or not makes no difference.
  BlockPlane a(4, 4, 9), b(4, 4, 9);
  auto d = Descriptors(16, 0, 1);
  FilterBlockA_New_plus_Spiral(&d[5], a.block(1, 1), 4, 4, 1, 1);
  FilterBlockA_New_plus_Spiral(&d[5], b.block(1, 1), 4, 0, 1, 1);
  EXPECT_EQ(a.copy(), b.copy());
}

TEST(SeamFilter, SmoothsLeftAndTopSeams) {
  // Left half 0, right half 100: block (1, 0) smooths across its left seam.
  const int32_t bpr = 2, rows = 2, pitch = 16;
  std::vector<uint8_t> plane(pitch * 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < pitch; ++x) plane[y * pitch + x] = x < 8 ? 0 : 100;
  auto d = Descriptors(4, 0, 1);
  auto out = plane;
  FilterBlockA_New_plus(&d[0], out.data(), bpr, rows, 0, 0);
  EXPECT_EQ(out, plane);  // first block: no seams
  FilterBlockA_New_plus(&d[1], out.data() + 8, bpr, rows, 1, 0);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_GT(out[y * pitch + 8], 0);
    EXPECT_LT(out[y * pitch + 8], 100);
    EXPECT_EQ(out[y * pitch + 15], 100);
  }
  for (int32_t y = 8; y < 16; ++y) EXPECT_EQ(out[y * pitch + 8], 100);
  // Flat planes stay flat for every kind of block.
  for (uint8_t planeId : {0, 1})
    for (uint8_t frame : {0, 1}) {
      BlockPlane p(3, 4, 1);
      std::fill(p.buffer.data(), p.buffer.data() + p.buffer.size(), 60);
      const std::vector<uint8_t> flat(std::size_t(p.pitch()) * p.rows * 8, 60);
      auto dd = Descriptors(12, planeId, frame);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) FilterBlockA_New_plus(&dd[y * 3 + x], p.block(x, y), 3, 4, x, y);
      EXPECT_EQ(p.copy(), flat) << int(planeId) << int(frame);
    }
}

TEST(SeamFilter, FieldOrderSeamsStayOnTheirField) {
  // Field order, odd block row 3: the seam starts 7 lines above the block and
  // steps by two lines, so it touches only the other field's lines (odd
  // offsets from the block's first line) and nothing of the even lines.
  BlockPlane p(2, 4, 5);
  auto d = Descriptors(8, 0, 0);
  const auto before = p.copy();
  FilterBlockA_New_plus(&d[7], p.block(1, 3), 2, 4, 1, 3);
  const auto after = p.copy();
  int changed = 0;
  // Above the block (whose own lines its left seam smooths), only odd lines
  // of its own columns change.
  for (int32_t line = 0; line < 24; ++line)
    for (int32_t x = 0; x < 16; ++x) {
      const bool differs = after[line * 16 + x] != before[line * 16 + x];
      if (line % 2 == 0 || x < 8) {
        EXPECT_FALSE(differs) << line << "," << x;
      }
      changed += differs;
    }
  EXPECT_GT(changed, 0);
}

TEST(RefreshGatedDeblocking, FollowsTheRefreshMap) {
  PooledInstance inst(1 << 20);
  _CodecInstanceStruct* in = inst.get();
  in->Width = 64;
  in->Height = 32;
  in->ChromaFormat = 0;
  // Column-major map of 4 x 2 macroblocks: columns 0 and 1 not yet refreshed.
  uint8_t map[8] = {3, 3, 3, 3, 0, 0, 0, 0};
  in->RefreshMap = map;
  const int32_t bpr = 8, rows = 4;
  auto d = Descriptors(bpr * rows, 0, 1);
  for (int32_t y = 1; y < rows; ++y)
    for (int32_t x = 1; x < bpr; ++x) {
      BlockPlane gated(bpr, rows, 40), direct(bpr, rows, 40);
      const auto before = gated.copy();
      FilterBlockA_New(in, &d[y * bpr + x], gated.block(x, y), bpr, rows, x, y);
      FilterBlockA(&d[y * bpr + x], direct.block(x, y), bpr, rows, x, y);
      const int32_t mx = x / 2;
      // Never the first or last macroblock column; column 1 is unrefreshed
      // like its left and upper neighbours, so it filters; column 2 borders
      // an unrefreshed macroblock, so it does not.
      const bool allowed = mx == 1;
      EXPECT_EQ(gated.copy(), allowed ? direct.copy() : before) << x << "," << y << " mb " << mx;
    }
  // All refreshed: the middle columns filter exactly as FilterBlockA.
  std::fill(map, map + 8, 0);
  int filtered = 0;
  for (int32_t x = 0; x < bpr; ++x) {
    BlockPlane gated(bpr, rows, 41), direct(bpr, rows, 41);
    const auto before = gated.copy();
    FilterBlockA_New(in, &d[2 * bpr + x], gated.block(x, 2), bpr, rows, x, 2);
    FilterBlockA(&d[2 * bpr + x], direct.block(x, 2), bpr, rows, x, 2);
    const bool allowed = x / 2 == 1 || x / 2 == 2;
    EXPECT_EQ(gated.copy(), allowed ? direct.copy() : before) << x;
    filtered += allowed && direct.copy() != before;
  }
  EXPECT_GT(filtered, 0);
}

TEST(SkippedBlocks, DescriptorMarking) {
  struct Case {
    uint8_t plane;
    int32_t x, y;
    uint8_t left, above, expected;
  } cases[] = {
      {0, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 1, 0}, {0, 1, 1, 1, 0, 0}, {0, 0, 1, 0, 1, 1},
      {0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1}, {1, 1, 1, 0, 0, 1}, {2, 1, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const int32_t bpr = 3, rows = 3;
    auto d = Descriptors(bpr * rows, c.plane, 1);
    BlockDescriptor& self = d[c.y * bpr + c.x];
    if (c.x > 0) d[c.y * bpr + c.x - 1].FrameOrder = c.left;
    if (c.y > 0) d[(c.y - 1) * bpr + c.x].FrameOrder = c.above;
    self.FrameOrder = 7;
    BlockPlane p(bpr, rows, 2);
    FilterNearSkipped(&self, p.block(c.x, c.y), bpr, rows, c.x, c.y);
    EXPECT_EQ(self.Coded, 0);
    EXPECT_EQ(self.QuantIndex, 0);
    EXPECT_EQ(self.FrameOrder, c.expected) << int(c.plane) << " " << c.x << "," << c.y;
  }
}

TEST(SkippedBlocks, DeblocksTheBlocksWhoseNeighboursAreKnown) {
  const int32_t bpr = 3, rows = 3;
  struct Case {
    int32_t x, y;
    std::vector<std::pair<int32_t, int32_t>> filtered;  // (dx, dy) in order
  } cases[] = {
      {1, 1, {{-1, -1}}},
      {2, 1, {{-1, -1}, {0, -1}}},
      {1, 2, {{-1, -1}, {-1, 0}}},
      {2, 2, {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}},
      {0, 0, {}},
      {0, 2, {}},
  };
  for (const Case& c : cases) {
    auto d = Descriptors(bpr * rows, 0, 1);
    auto expectD = d;
    BlockPlane p(bpr, rows, 70), expected(bpr, rows, 70);
    FilterNearSkipped(&d[c.y * bpr + c.x], p.block(c.x, c.y), bpr, rows, c.x, c.y);
    BlockDescriptor& self = expectD[c.y * bpr + c.x];
    self.Coded = 0;
    self.QuantIndex = 0;
    for (auto [dx, dy] : c.filtered)
      FilterBlockA(&expectD[(c.y + dy) * bpr + c.x + dx], expected.block(c.x + dx, c.y + dy), bpr, rows, c.x + dx,
                   c.y + dy);
    EXPECT_EQ(p.copy(), expected.copy()) << c.x << "," << c.y;
  }
}

TEST(SkippedBlocks, RefreshScheduleVariantMarksThenDeblocks) {
  PooledInstance inst(1 << 20);
  _CodecInstanceStruct* in = inst.get();
  in->Width = 64;
  in->Height = 32;
  uint8_t map[8] = {};
  in->RefreshMap = map;
  const int32_t bpr = 8, rows = 4;
  auto d = Descriptors(bpr * rows, 0, 1);
  auto expectD = d;
  BlockPlane p(bpr, rows, 12), expected(bpr, rows, 12);
  FilterNearSkipped_New(in, &d[3 * bpr + 7], p.block(7, 3), bpr, rows, 7, 3);
  expectD[3 * bpr + 7].Coded = 0;
  expectD[3 * bpr + 7].QuantIndex = 0;
  FilterBlock_New(in, &expectD[3 * bpr + 7], expected.block(7, 3), bpr, rows, 7, 3);
  EXPECT_EQ(d[3 * bpr + 7].Coded, 0);
  EXPECT_EQ(p.copy(), expected.copy());
}

TEST(PictureBlend, ValueFromDistance) {
  struct Case {
    int32_t x, y, c, f, mask, expected;
  } cases[] = {
      {0, 0, 100, 200, 7, 150}, {7, 7, 100, 200, 7, 150}, {3, 4, 100, 200, 7, 100}, {4, 3, 0, 255, 7, 0},
      {0, 3, 100, 200, 7, 125}, {8, 15, 100, 200, 7, 150}, {0, 0, 100, 200, 15, 150}, {7, 8, 100, 200, 15, 100},
      {1, 1, 100, 200, 7, 122}, {0, 0, 100, 200, 1, 100}, {0, 0, 100, 200, 0, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value_from_distance(c.x, c.y, c.c, c.f, c.mask), c.expected) << c.x << "," << c.y << " mask " << c.mask;
}

TEST(PictureBlend, CopySource2KeepsCentresAndHalvesCorners) {
  const int32_t width = 24, height = 16;
  const auto plane0 = NoisePlane(width, height, 5);
  std::vector<uint16_t> smoothed(width * height);
  std::mt19937 rng(6);
  for (auto& s : smoothed) s = uint16_t(rng() & 0xffff);
  auto plane = plane0;
  Copy_Source_2(smoothed.data(), plane.data(), width, height, 7);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int i = y * width + x;
      const bool centre = ((x & 7) == 3 || (x & 7) == 4) && ((y & 7) == 3 || (y & 7) == 4);
      if (centre) {
        EXPECT_EQ(plane[i], plane0[i]) << x << "," << y;
      }
      const bool corner = ((x & 7) == 0 || (x & 7) == 7) && ((y & 7) == 0 || (y & 7) == 7);
      if (corner) {
        EXPECT_EQ(plane[i], ((smoothed[i] + 256 * plane0[i]) / 2) >> 8) << x << "," << y;
      }
    }
}

TEST(PictureBlend, ExpandBufferKeepsAConstantAndInterpolates) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3}, std::pair{8, 5}, std::pair{40, 30}})
    for (int v : {0, 1, 128, 255}) {
      std::vector<uint16_t> in(w * h, uint16_t(256 * v)), out(4 * w * h, 1);
      Expand_Buffer(out.data(), in.data(), w, h);
      EXPECT_EQ(out, std::vector<uint16_t>(4 * w * h, uint16_t(256 * v))) << w << "x" << h << " " << v;
    }
  // One interior value of 1600 in a 3x3 picture: smoothed to 400, then four
  // pixels of 25 * 400 / 16 = 625; edges replicate their 0s.
  std::vector<uint16_t> in(9, 0), out(36, 1);
  in[4] = 1600;
  Expand_Buffer(out.data(), in.data(), 3, 3);
  EXPECT_EQ(in[4], 400);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out[y * 6 + x], (y == 2 || y == 3) && (x == 2 || x == 3) ? 625 : 0);
  // A 4x4 picture: the interior 2x2 is smoothed in raster order (each value
  // seeing the ones already smoothed), then every interior value gives four
  // pixels from the neighbours away from them; the border replicates.
  std::vector<uint16_t> four = {0, 0, 0, 0, 0, 0, 65535, 0, 0, 65535, 65535, 0, 0, 0, 0, 0};
  std::vector<uint16_t> big(64, 1);
  Expand_Buffer(big.data(), four.data(), 4, 4);
  EXPECT_EQ(four, (std::vector<uint16_t>{0, 0, 0, 0, 0, 20479, 31231, 0, 0, 29087, 25203, 0, 0, 0, 0, 0}));
  const std::vector<uint16_t> inner = {14724, 22908, 40922, 36340, 22238, 31998, 48798, 42398,
                                       37572, 45448, 39379, 30290, 33124, 39048, 29620, 21810};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = y >= 2 && y < 6 && x >= 2 && x < 6;
      EXPECT_EQ(big[y * 8 + x], in ? inner[(y - 2) * 4 + x - 2] : 0) << y << "," << x;
    }
}

TEST(PictureBlend, WholePictureFilter) {
  for (auto [width, height] : {std::pair{721, 577}, std::pair{17, 9}, std::pair{720, 576}, std::pair{1, 1}, std::pair{2, 3}}) {
    zorl::test::GuardBuffer flat(std::size_t(width) * height);
    std::fill(flat.data(), flat.data() + flat.size(), 99);
    Filter_Total_Buffer(flat.data(), width, height, 7);
    for (std::size_t i = 0; i < flat.size(); ++i) ASSERT_EQ(flat.data()[i], 99) << width << "x" << height;

    const auto src = NoisePlane(width, height, 77);
    auto plane = src;
    Filter_Total_Buffer(plane.data(), width, height, 7);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const bool centre = ((x & 7) == 3 || (x & 7) == 4) && ((y & 7) == 3 || (y & 7) == 4);
        const bool oddEdge = (width % 2 && x == width - 1) || (height % 2 && y == height - 1);
        if (centre || oddEdge) {
          ASSERT_EQ(plane[y * width + x], src[y * width + x]) << x << "," << y;
        }
      }
  }
  // Blocky pictures lose most of their block edges.
  const int32_t width = 64, height = 64;
  std::vector<uint8_t> blocky(width * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) blocky[y * width + x] = uint8_t(((x / 8) * 37 + (y / 8) * 91) % 120 + 60);
  auto plane = blocky;
  Filter_Total_Buffer(plane.data(), width, height, 7);
  int edgeBefore = 0, edgeAfter = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 8; x < width; x += 8) {
      edgeBefore += std::abs(blocky[y * width + x] - blocky[y * width + x - 1]);
      edgeAfter += std::abs(plane[y * width + x] - plane[y * width + x - 1]);
    }
  EXPECT_LT(edgeAfter, edgeBefore);
}

}  // namespace
