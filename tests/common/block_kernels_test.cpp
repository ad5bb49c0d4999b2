// Block transfer and residual kernels. Every suite is parameterised by the
// kernel pointer, so that processor forms of the same slot can be run through
// the same tables by instantiating the suites with them.
#include "Lib/common/block_kernels.h"
#include "Lib/x86/block_kernels_sse2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/kernel_param.h"

namespace {

using zorl::test::GuardBuffer;
using zorl::test::GuardedPlane;

using zorl::test::Kernel;
using zorl::test::KernelName;

// A sample value that differs between neighbouring lines and columns.
uint8_t Pattern(int line, int col) { return static_cast<uint8_t>(line * 37 + col * 11 + 5); }

// The pointer aliases the buffer's own bytes, so it must not outlive the buffer. Callers size it
// in bytes: 64 values of two bytes each need a GuardBuffer of 128.
int16_t* ValueBlock(GuardBuffer& buf) { return reinterpret_cast<int16_t*>(buf.data()); }

// The clamping kernels read the process-wide clip table.
class ProcessState : public testing::Environment {
 public:
  // googletest runs this after main has started but before the first test, so the kernels that
  // clamp find their table ready whichever test a filter selects.
  void SetUp() override { ZorlInitCommonProcessState(); }
};
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. googletest takes
// ownership of the object, so nothing here deletes it, and the variable exists only to make the
// call happen.
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// ---------------------------------------------------------------------------
// 10x10 bordered fetch

class BorderedFetch : public testing::TestWithParam<Kernel<Get10x10Block_fn>> {};

// Window element (r, k) must hold plane line y0 + r - 1, column x0 + k - 1, so the block itself
// starts at element (1, 1). Block (1,1) puts the ring's first corner on plane[0]. Block (16,8)
// touches the last column of a 24-sample line, so its right ring runs on into the next line.
TEST_P(BorderedFetch, RingAndInteriorComeFromTheTouchingSamples) {
  const int pitch = 24;
  std::vector<uint8_t> plane(pitch * 20);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = Pattern(static_cast<int>(i / pitch), static_cast<int>(i % pitch));
  struct Case {
    int x0, y0;
  } cases[] = {{8, 5}, {1, 1}, {16, 8}};
  for (const Case& c : cases) {
    uint8_t window[100];
    // An element the kernel skips keeps 0xEE instead of indeterminate stack data, so the
    // comparison below is defined and fails wherever the plane sample has another value.
    std::memset(window, 0xEE, sizeof window);
    GetParam().fn(window, &plane[c.y0 * pitch + c.x0], pitch);
    for (int r = 0; r < 10; ++r)
      for (int k = 0; k < 10; ++k)
        EXPECT_EQ(window[10 * r + k], plane[(c.y0 + r - 1) * pitch + c.x0 + k - 1])
            << "block (" << c.x0 << "," << c.y0 << ") element " << r << "," << k;
  }
}

TEST_P(BorderedFetch, LeftRingAtColumnZeroIsTheEndOfTheLineAbove) {
  // Lines carry no side margins: the sample left of column 0 belongs to the
  // line above, the one right of the last column to the line below.
  const int width = 8, lines = 12;
  std::vector<uint8_t> plane(width * lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x) plane[y * width + x] = static_cast<uint8_t>(100 + 10 * y + x);
  uint8_t window[100];
  GetParam().fn(window, &plane[2 * width], width);
  for (int r = 0; r < 10; ++r) {
    // Element (r, 0) is column -1 of line r + 1: the last sample of line r.
    EXPECT_EQ(window[10 * r], 100 + 10 * r + 7) << "left ring, line " << r;
    // Element (r, 9) is column 8 of line r + 1: the first sample of line r + 2.
    EXPECT_EQ(window[10 * r + 9], 100 + 10 * (r + 2)) << "right ring, line " << r;
  }
}

// The plane is declared for lines and columns -1 to 8, exactly the 10x10 area the fetch needs, and
// both settings of the guard flag are run. Elements 0 and 99 are the opposite corners of the ring,
// so matching them shows that the window reaches the full extent.
TEST_P(BorderedFetch, ReadsOnlyItsFootprint) {
  for (int pitch : {16, 24, 64}) {
    for (bool before : {false, true}) {
      GuardedPlane plane(-1, 8, -1, 8, pitch, before);
      plane.Fill(Pattern);
      uint8_t window[100];
      GetParam().fn(window, plane.origin(), pitch);
      EXPECT_EQ(window[0], plane.at(-1, -1));
      EXPECT_EQ(window[99], plane.at(8, 8));
    }
  }
}

// Both portable entry points run the same tests, so they must stay interchangeable in result. A
// further kernel of this signature needs only another Values entry or another instantiation.
INSTANTIATE_TEST_SUITE_P(Portable, BorderedFetch,
                         testing::Values(Kernel<Get10x10Block_fn>{"C_Get10x10Block", C_Get10x10Block},
                                         Kernel<Get10x10Block_fn>{"GetOne10x10", GetOne10x10}),
                         KernelName<Kernel<Get10x10Block_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, BorderedFetch,
                         testing::Values(Kernel<Get10x10Block_fn>{"SSE2_Get10x10Block", SSE2_Get10x10Block}),
                         KernelName<Kernel<Get10x10Block_fn>>);

// ---------------------------------------------------------------------------
// 10x10 bordered store and interior-only fetch

class BorderedStore : public testing::TestWithParam<Kernel<Put10x10Block_fn>> {};

// The fetch is fixed to C_Get10x10Block whichever store is being tested. Neighbouring samples
// differ, so an interior stored one line or column off changes the plane. A store that also wrote
// the ring would pass, because the ring holds the very samples it came from; the next test covers
// that case.
TEST_P(BorderedStore, FetchThenStoreLeavesThePlaneUnchanged) {
  const int pitch = 32;
  std::vector<uint8_t> plane(pitch * 16);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = Pattern(static_cast<int>(i / pitch), static_cast<int>(i % pitch));
  const std::vector<uint8_t> before = plane;
  uint8_t window[100];
  C_Get10x10Block(window, &plane[4 * pitch + 8], pitch);
  GetParam().fn(window, &plane[4 * pitch + 8], pitch);
  EXPECT_EQ(plane, before);
}

TEST_P(BorderedStore, WritesTheInteriorAndNeverTheRing) {
  const int pitch = 32;
  std::vector<uint8_t> plane(pitch * 16, 0x11);
  uint8_t window[100];
  for (int r = 0; r < 10; ++r)
    for (int k = 0; k < 10; ++k) {
      const bool ring = r == 0 || r == 9 || k == 0 || k == 9;
      // Ring elements get 0xEE, a value that the interior formula, at most 8 * 16 + 8 = 136,
      // cannot produce. A ring element reaching the plane is therefore recognisable.
      window[10 * r + k] = ring ? 0xEE : static_cast<uint8_t>(r * 16 + k);
    }
  const int x0 = 8, y0 = 4;
  GetParam().fn(window, &plane[y0 * pitch + x0], pitch);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < pitch; ++x) {
      const bool inside = y >= y0 && y < y0 + 8 && x >= x0 && x < x0 + 8;
      // Plane position is mapped back to window position, with 1 added on each axis to step over
      // the ring. For y = 5, x = 10 the expected value is 2 * 16 + 3 = 35, which was written to
      // element (2, 3).
      const int expected = inside ? (y - y0 + 1) * 16 + (x - x0 + 1) : 0x11;
      EXPECT_EQ(plane[y * pitch + x], expected) << y << "," << x;
    }
}

TEST_P(BorderedStore, WritesOnlyItsFootprint) {
  for (bool before : {false, true}) {
    // Unlike the fetch test, the declared area is lines and columns 0 to 7 only, since a store has
    // no business outside the interior.
    GuardedPlane plane(0, 7, 0, 7, 40, before);
    uint8_t window[100];
    for (int i = 0; i < 100; ++i) window[i] = static_cast<uint8_t>(i);
    GetParam().fn(window, plane.origin(), 40);
    // Each window element holds its own index, so the first stored sample is element 10 * 1 + 1 =
    // 11 and the last is 10 * 8 + 8 = 88.
    EXPECT_EQ(plane.at(0, 0), 11);
    EXPECT_EQ(plane.at(7, 7), 88);
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, BorderedStore,
                         testing::Values(Kernel<Put10x10Block_fn>{"C_Put10x10Block", C_Put10x10Block},
                                         Kernel<Put10x10Block_fn>{"PutOne10x10", PutOne10x10}),
                         KernelName<Kernel<Put10x10Block_fn>>);

TEST(BorderedInteriorFetch, CopiesTheBlockAndKeepsTheRing) {
  for (bool before : {false, true}) {
    // This fetch gets a plane without a border, because it is expected to read just the 8x8 block
    // and leave the window's ring as the caller had it.
    GuardedPlane plane(0, 7, 0, 7, 24, before);
    plane.Fill(Pattern);
    uint8_t window[100];
    std::memset(window, 0xEE, sizeof window);
    C_Get8x8to10x10Block(window, plane.origin(), 24);
    for (int r = 0; r < 10; ++r)
      for (int k = 0; k < 10; ++k) {
        const bool ring = r == 0 || r == 9 || k == 0 || k == 9;
        // The conditional evaluates plane.at only for interior elements. Ring positions would ask
        // for line or column -1 or 8, outside the area declared above.
        EXPECT_EQ(window[10 * r + k], ring ? 0xEE : plane.at(r - 1, k - 1)) << r << "," << k;
      }
  }
}

// Addresses are compared, not results, so putting a different kernel into either slot fails here
// even if it stores the same samples. Such a change has to update this test too.
TEST(BorderedSlots, BothStoreSlotsHoldTheOneStoreKernel) {
  EXPECT_EQ(Put10x10Block, &C_Put10x10Block);
  EXPECT_EQ(Put10x10BlockNC, &C_Put10x10Block);
}

// ---------------------------------------------------------------------------
// Bordered macroblock set

TEST(BorderedMacroblock, FetchesFourLumaBlocksAndTwoChromaBlocksAtHalfPitch) {
  // The macro kernels receive only the luma pitch. The chroma planes are laid out at half of it,
  // so a kernel that used the full pitch for them would pick up the wrong lines.
  const int pitch = 48, cpitch = pitch / 2;
  std::vector<uint8_t> y(pitch * 40), u(cpitch * 20), v(cpitch * 20);
  for (size_t i = 0; i < y.size(); ++i) y[i] = Pattern(static_cast<int>(i / pitch), static_cast<int>(i % pitch));
  for (size_t i = 0; i < u.size(); ++i) {
    // At any index the two chroma samples differ by 2i + 1, an odd number that cannot be a
    // multiple of 256. Swapping U and V therefore shows at every element.
    u[i] = static_cast<uint8_t>(i * 3 + 1);
    v[i] = static_cast<uint8_t>(i * 5 + 2);
  }
  const int lx = 16, ly = 16, cx = 8, cy = 8;
  uint8_t w[6][100];
  C_Get10x10Macro(w[0], w[1], w[2], w[3], w[4], w[5], &y[ly * pitch + lx], &u[cy * cpitch + cx], &v[cy * cpitch + cx],
                  pitch);
  // Table order must follow the argument order of the call: luma top left, top right, bottom left,
  // bottom right, then U and V. Each entry carries its own pitch so that one loop can check both
  // plane sizes.
  struct Block {
    const std::vector<uint8_t>* plane;
    int pitch, x0, y0;
  } blocks[6] = {{&y, pitch, lx, ly},     {&y, pitch, lx + 8, ly},  {&y, pitch, lx, ly + 8},
                 {&y, pitch, lx + 8, ly + 8}, {&u, cpitch, cx, cy}, {&v, cpitch, cx, cy}};
  for (int b = 0; b < 6; ++b)
    for (int r = 0; r < 10; ++r)
      for (int k = 0; k < 10; ++k)
        EXPECT_EQ(w[b][10 * r + k],
                  (*blocks[b].plane)[(blocks[b].y0 + r - 1) * blocks[b].pitch + blocks[b].x0 + k - 1])
            << "block " << b << " element " << r << "," << k;
}

TEST(BorderedMacroblock, StoresSixInteriorsAndNothingElse) {
  const int pitch = 48, cpitch = pitch / 2;
  std::vector<uint8_t> y(pitch * 40, 0x11), u(cpitch * 20, 0x22), v(cpitch * 20, 0x33);
  uint8_t w[6][100];
  // The largest value is 5 * 40 + 9 + 27 = 236, so the cast loses nothing. The 40 per block
  // offsets the six windows from each other, and the different weights of row and column expose a
  // transposed copy.
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 100; ++i) w[b][i] = static_cast<uint8_t>(b * 40 + i % 10 + (i / 10) * 3);
  const int lx = 16, ly = 16, cx = 8, cy = 8;
  C_Put10x10Macro(w[0], w[1], w[2], w[3], w[4], w[5], &y[ly * pitch + lx], &u[cy * cpitch + cx], &v[cy * cpitch + cx],
                  pitch);
  // Block coordinates run from 0 to 7 and the window has a ring, hence the 1 added to both row and
  // column.
  auto interior = [&](int b, int r, int k) { return w[b][10 * (r + 1) + k + 1]; };
  for (int yy = 0; yy < 40; ++yy)
    for (int x = 0; x < pitch; ++x) {
      const int r = yy - ly, k = x - lx;
      int expected = 0x11;
      // The quotients choose the block and the remainders the sample in it. For r = 9, k = 3 this
      // gives block 1 * 2 + 0 = 2, the bottom left one, at row 1, column 3. Samples outside the
      // 16x16 area keep the background value.
      if (r >= 0 && r < 16 && k >= 0 && k < 16) expected = interior((r / 8) * 2 + k / 8, r % 8, k % 8);
      EXPECT_EQ(y[yy * pitch + x], expected) << yy << "," << x;
    }
  for (int yy = 0; yy < 20; ++yy)
    for (int x = 0; x < cpitch; ++x) {
      const int r = yy - cy, k = x - cx;
      const bool inside = r >= 0 && r < 8 && k >= 0 && k < 8;
      EXPECT_EQ(u[yy * cpitch + x], inside ? interior(4, r, k) : 0x22) << yy << "," << x;
      EXPECT_EQ(v[yy * cpitch + x], inside ? interior(5, r, k) : 0x33) << yy << "," << x;
    }
}

// ---------------------------------------------------------------------------
// 8x8 byte blocks

TEST(ByteBlock, GetAndPutMoveEightLinesOfEight) {
  // Pitch 8 is the packed case, where each line starts right after the previous one; the wider
  // pitches leave a gap that the kernels have to step over.
  for (int pitch : {8, 24, 40}) {
    for (bool before : {false, true}) {
      GuardedPlane src(0, 7, 0, 7, pitch, before);
      src.Fill(Pattern);
      GuardBuffer block(64, before);
      C_Get8x8Block(src.origin(), block.data(), pitch);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(block.data()[i], src.at(i / 8, i % 8)) << "pitch " << pitch << " " << i;

      GuardedPlane dst(0, 7, 0, 7, pitch, before);
      dst.Fill([](int, int) { return 0x5A; });
      // The values run from 200 down to 137 and so never equal the 0x5A background, which makes a
      // sample that was not stored visible.
      for (int i = 0; i < 64; ++i) block.data()[i] = static_cast<uint8_t>(200 - i);
      C_Put8x8Block(dst.origin(), block.data(), pitch);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(dst.at(i / 8, i % 8), 200 - i) << "pitch " << pitch << " " << i;
      if (pitch > 8) {
        EXPECT_EQ(dst.at(0, 8), 0x5A) << "wrote past the block's columns";
      }
    }
  }
}

TEST(ByteBlock, InterlacedStoreSplitsEvenAndOddLines) {
  // A and B a field apart: block lines 0, 2, 4, 6 go to A's lines, 1, 3, 5, 7
  // to B's. With B = A + pitch and a doubled pitch this is a plain store.
  const int pitch = 16;
  uint8_t block[64];
  // Values 1 to 64 are distinct and non-zero, so a line that was missed or sent to the wrong field
  // cannot pass for the zero background.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> a(pitch * 4, 0), b(pitch * 4, 0);
  C_PutInterlaced_Intra(a.data(), b.data(), block, pitch);
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(a[k * pitch + c], block[8 * (2 * k) + c]);
      EXPECT_EQ(b[k * pitch + c], block[8 * (2 * k + 1) + c]);
      EXPECT_EQ(a[k * pitch + 8 + c], 0);
    }
  std::vector<uint8_t> frame(pitch * 8, 0);
  C_PutInterlaced_Intra(frame.data(), frame.data() + pitch, block, 2 * pitch);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(frame[(i / 8) * pitch + i % 8], block[i]);
}

// ---------------------------------------------------------------------------
// Widening and residual formation

class Widen : public testing::TestWithParam<Kernel<Get8x8toShort_fn>> {};

TEST_P(Widen, SamplesBecomeUnsignedValues) {
  for (bool before : {false, true}) {
    GuardedPlane src(0, 7, 0, 7, 32, before);
    // 128..255 would turn negative if widened as signed bytes.
    src.Fill([](int line, int col) { return (line * 8 + col) * 4 + 3; });
    GuardBuffer out(128, before);
    GetParam().fn(src.origin(), ValueBlock(out), 32);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ValueBlock(out)[i], i * 4 + 3) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, Widen,
                         testing::Values(Kernel<Get8x8toShort_fn>{"C_Get8x8toShort", C_Get8x8toShort}),
                         KernelName<Kernel<Get8x8toShort_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, Widen,
                         testing::Values(Kernel<Get8x8toShort_fn>{"SSE2_Get8x8toShort", SSE2_Get8x8toShort}),
                         KernelName<Kernel<Get8x8toShort_fn>>);

class ResidualForm : public testing::TestWithParam<Kernel<Get8x8Residual_fn>> {};

// The difference is kept in 16 bits without clamping. For -32768 - 1 the exact result, -32769,
// wraps to 32767. The other rows fit, including -300, which shows that the result is not limited
// to the range of a byte difference.
TEST_P(ResidualForm, SourceMinusPredictionModulo16Bits) {
  struct Case {
    int16_t source;
    uint8_t pred;
    int16_t expected;
  } cases[] = {
      {0, 255, -255}, {255, 0, 255}, {100, 40, 60}, {-32768, 1, 32767}, {32767, 0, 32767},
      {-32768, 0, -32768}, {-100, 200, -300}, {77, 77, 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (bool before : {false, true}) {
    GuardedPlane pred(0, 7, 0, 7, 24, before);
    GuardBuffer source(128, before), residual(128, before);
    for (int i = 0; i < 64; ++i) {
      // Adding i / 8 moves the table on by one per line. With eight cases and eight columns, a
      // plain i % n would keep each case in a single column; this way each one visits every
      // column. The check below must use the same index.
      ValueBlock(source)[i] = cases[(i + i / 8) % n].source;
      pred.at(i / 8, i % 8) = cases[(i + i / 8) % n].pred;
    }
    GetParam().fn(ValueBlock(source), pred.origin(), ValueBlock(residual), 24);
    for (int i = 0; i < 64; ++i) {
      const Case& c = cases[(i + i / 8) % n];
      EXPECT_EQ(ValueBlock(residual)[i], c.expected) << c.source << " - " << int{c.pred} << " at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ResidualForm,
                         testing::Values(Kernel<Get8x8Residual_fn>{"C_Get8x8Residual", C_Get8x8Residual}),
                         KernelName<Kernel<Get8x8Residual_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, ResidualForm,
                         testing::Values(Kernel<Get8x8Residual_fn>{"SSE2_Get8x8Residual", SSE2_Get8x8Residual}),
                         KernelName<Kernel<Get8x8Residual_fn>>);

// The second line is subtracted from the first. 32767 - (-1) wraps to -32768, and so does 0 -
// (-32768), whose exact result of 32768 is one too large for 16 bits.
TEST(SubLine, DifferencesWrapAt16Bits) {
  const int16_t a[8] = {5, 0, -32768, 32767, 100, -1, 0, 7};
  const int16_t b[8] = {3, 1, 1, -1, 100, 1, -32768, -7};
  const int16_t expected[8] = {2, -1, 32767, -32768, 0, -2, -32768, 14};
  int16_t out[8];
  C_SubLine(out, a, b);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// ---------------------------------------------------------------------------
// Residual addition with clamping

struct ClampCase {
  uint8_t sample;
  int16_t residual;
  uint8_t expected;
};
// Ordinary sums, sums that land exactly on 0 or 255, and the residual extremes are all present.
// The entry {254, 32767} is the demanding one: 33021 does not fit a signed 16-bit value, and an
// addition that wrapped would turn negative and clamp to 0 instead of 255.
const ClampCase kAddCases[] = {
    {200, 300, 255}, {100, -300, 0}, {10, 5, 15},    {255, 1, 255},      {0, -1, 0},     {128, 127, 255},
    {128, -128, 0},  {17, 0, 17},    {0, 384, 255},  {255, -512, 0},     {0, 32767, 255}, {255, -32768, 0},
    {1, -32768, 0},  {254, 32767, 255}, {50, -50, 0}, {205, 50, 255},
};
constexpr int kAddCount = sizeof kAddCases / sizeof kAddCases[0];

class ResidualAdd : public testing::TestWithParam<Kernel<Add8x8Residual_fn>> {};

TEST_P(ResidualAdd, ClampsEverySumToAByte) {
  for (int pitch : {8, 40}) {
    for (bool before : {false, true}) {
      GuardedPlane plane(0, 7, 0, 7, pitch, before);
      // The background is written first because the loop below sets only the 64 block samples;
      // column 8 needs a known value for the final check.
      plane.Fill([](int, int) { return 0x5A; });
      GuardBuffer residual(128, before);
      for (int i = 0; i < 64; ++i) {
        // Since 5 and 16 share no factor, any 16 consecutive positions use all 16 cases. Changing
        // the table to a multiple of 5 entries would leave most of them untested.
        const ClampCase& c = kAddCases[(i * 5) % kAddCount];
        plane.at(i / 8, i % 8) = c.sample;
        ValueBlock(residual)[i] = c.residual;
      }
      GetParam().fn(plane.origin(), ValueBlock(residual), pitch);
      for (int i = 0; i < 64; ++i) {
        // The addition is done in place, so the original sample is gone by now. The case is found
        // again by the same index, which must match the one used for filling.
        const ClampCase& c = kAddCases[(i * 5) % kAddCount];
        EXPECT_EQ(plane.at(i / 8, i % 8), c.expected)
            << int{c.sample} << " + " << c.residual << " at " << i << ", pitch " << pitch;
      }
      if (pitch > 8) {
        EXPECT_EQ(plane.at(3, 8), 0x5A);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ResidualAdd,
                         testing::Values(Kernel<Add8x8Residual_fn>{"C_Add8x8Residual", C_Add8x8Residual}),
                         KernelName<Kernel<Add8x8Residual_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, ResidualAdd,
                         testing::Values(Kernel<Add8x8Residual_fn>{"SSE2_Add8x8Residual", SSE2_Add8x8Residual}),
                         KernelName<Kernel<Add8x8Residual_fn>>);

TEST(ResidualAddLine, ClampsLikeTheBlockKernel) {
  for (int start = 0; start < kAddCount; start += 8) {
    uint8_t samples[8];
    int16_t residual[8];
    for (int i = 0; i < 8; ++i) {
      // The modulo lets the last group wrap to the start of the table, so a table whose length is
      // not a multiple of 8 would still be read within bounds.
      samples[i] = kAddCases[(start + i) % kAddCount].sample;
      residual[i] = kAddCases[(start + i) % kAddCount].residual;
    }
    c_add_res(samples, residual);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(samples[i], kAddCases[(start + i) % kAddCount].expected);
  }
}

TEST(ResidualAddInterlaced, AddsEvenLinesBelowAAndOddLinesBelowB) {
  const int pitch = 16;
  int16_t residual[64];
  for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>((i / 8) * 40 - 100 + (i % 8));
  std::vector<uint8_t> a(pitch * 4, 100), b(pitch * 4, 50);
  C_AddResidualInterlaced(a.data(), b.data(), residual, pitch);
  auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(a[k * pitch + c], clamp(100 + residual[8 * (2 * k) + c])) << k << "," << c;
      EXPECT_EQ(b[k * pitch + c], clamp(50 + residual[8 * (2 * k + 1) + c])) << k << "," << c;
      EXPECT_EQ(a[k * pitch + 8 + c], 100);
    }

  // B one line below A with a doubled pitch: the same as a plain 8-line add.
  std::vector<uint8_t> frame(pitch * 8), plain(pitch * 8);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = plain[i] = static_cast<uint8_t>(i * 7);
  C_AddResidualInterlaced(frame.data(), frame.data() + pitch, residual, 2 * pitch);
  C_Add8x8Residual(plain.data(), residual, pitch);
  EXPECT_EQ(frame, plain);
}

// ---------------------------------------------------------------------------
// Value blocks

class ValueClear : public testing::TestWithParam<Kernel<Clear64Short_fn>> {};

TEST_P(ValueClear, ZeroesExactly64Values) {
  for (bool before : {false, true}) {
    GuardBuffer block(128, before);
    // Values -1 to -64 have no zero byte in either half, so even a value that was only half
    // cleared is noticed.
    for (int i = 0; i < 64; ++i) ValueBlock(block)[i] = static_cast<int16_t>(-1 - i);
    GetParam().fn(ValueBlock(block));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ValueBlock(block)[i], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ValueClear,
                         testing::Values(Kernel<Clear64Short_fn>{"C_Clear64Short", C_Clear64Short}),
                         KernelName<Kernel<Clear64Short_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, ValueClear,
                         testing::Values(Kernel<Clear64Short_fn>{"SSE2_Clear64Short", SSE2_Clear64Short}),
                         KernelName<Kernel<Clear64Short_fn>>);

class ValueCopy : public testing::TestWithParam<Kernel<Copy64Short_fn>> {};

TEST_P(ValueCopy, CopiesExactly64Values) {
  for (bool before : {false, true}) {
    GuardBuffer src(128, before), dst(128, before);
    for (int i = 0; i < 64; ++i) {
      // Steps of 1031 spread 64 distinct values from -32768 to 32185 without overflow. None of
      // them is 0, so an element that was not copied differs from the cleared destination.
      ValueBlock(src)[i] = static_cast<int16_t>(i * 1031 - 32768);
      ValueBlock(dst)[i] = 0;
    }
    GetParam().fn(ValueBlock(dst), ValueBlock(src));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ValueBlock(dst)[i], static_cast<int16_t>(i * 1031 - 32768)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, ValueCopy,
                         testing::Values(Kernel<Copy64Short_fn>{"C_Copy64Short", C_Copy64Short}),
                         KernelName<Kernel<Copy64Short_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, ValueCopy,
                         testing::Values(Kernel<Copy64Short_fn>{"SSE2_Copy64Short", SSE2_Copy64Short}),
                         KernelName<Kernel<Copy64Short_fn>>);

TEST(GrayBlock, AddsMidGreyAndClamps) {
  const struct {
    int16_t source, expected;
  } cases[] = {{0, 128}, {-1, 127}, {-128, 0}, {-129, 0}, {127, 255}, {128, 255},
               {-200, 0}, {200, 255}, {32767, 255}, {-32768, 0}, {50, 178}, {-50, 78}};
  int16_t src[64], dst[64];
  // The literal 12 is the number of table rows and must change with them, here and in the check.
  // For 32767 the sum of 32895 exceeds 16 bits, so the kernel has to clamp before it narrows.
  for (int i = 0; i < 64; ++i) src[i] = cases[i % 12].source;
  C_MakeGrayBlock(dst, src);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], cases[i % 12].expected) << "source " << src[i];
}

TEST(LumaCompensate, SubtractsTheBlockLevelOrMidGrey) {
  const struct {
    int16_t value;
    int32_t flag;
    int32_t level;
  } cases[] = {
      {100, 0, 97},   // (6400 + 31) >> 6 = 100, minus 3
      {100, 1, 128},  // any non-zero flag: mid-grey
      {100, -7, 128},
      {-1, 0, -4},    // (-64 + 31) >> 6 = -1 (arithmetic), minus 3
      {0, 0, -3},
      {255, 0, 252},
  };
  for (const auto& c : cases) {
    int16_t src[64], dst[64];
    // In a flat block the sum is 64 times the value, so the mean is exact and the expected levels
    // follow from the table. Each output is then the same difference, for example 100 - 97 = 3.
    for (int16_t& v : src) v = c.value;
    EXPECT_EQ(C_LumaCompensate(dst, src, c.flag), c.level) << c.value << " flag " << c.flag;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], c.value - c.level);
  }
  // The level rounds the mean: 63 values of 0 and one of 33 sum to 33,
  // (33 + 31) >> 6 = 1; one of 32 gives (32 + 31) >> 6 = 0.
  int16_t src[64] = {}, dst[64];
  // The single raised value sits away from the block's start, so the level depends on the sum
  // reaching it. A level of 1 - 3 = -2 is subtracted from every value, giving 33 + 2 = 35 there
  // and 2 elsewhere.
  src[17] = 33;
  EXPECT_EQ(C_LumaCompensate(dst, src, 0), -2);
  EXPECT_EQ(dst[17], 35);
  EXPECT_EQ(dst[0], 2);
  src[17] = 32;
  EXPECT_EQ(C_LumaCompensate(dst, src, 0), -3);
}

// ---------------------------------------------------------------------------
// Frame and field kernels

// Line k of the upper block holds k^2 * (column + 1), line k of the lower
// block (8 + k)^2 * (column + 1): every line and column differs.
void FillSquares(int16_t* upper, int16_t* lower) {
  // Squares make the gap between neighbouring lines grow, so the difference reveals which pair was
  // taken: A0-A1 is -1, A2-A3 is 4 - 9 = -5, B0-B1 is 64 - 81 = -17. The largest value, 225 * 8 =
  // 1800, leaves 16 bits far from overflowing.
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 8; ++c) {
      upper[8 * k + c] = static_cast<int16_t>(k * k * (c + 1));
      lower[8 * k + c] = static_cast<int16_t>((8 + k) * (8 + k) * (c + 1));
    }
}

// The expected lines travel with the kernel because the two kinds of difference share a signature
// but order their output differently. One set of test bodies can then serve both.
struct FieldDiffCase {
  const char* name;
  InterlaceDiff_fn fn;
  int line_diff[8];  // output line k of FillSquares, times (column + 1)
  int wrap_out[8];   // output line k when line 0 is -32768 and the others 32767
};

// googletest finds this overload by argument-dependent lookup and prints the kernel's name in
// messages; otherwise it would fall back to a dump of the structure's bytes.
void PrintTo(const FieldDiffCase& c, std::ostream* os) { *os << c.name; }

class FieldDiff : public testing::TestWithParam<FieldDiffCase> {};

TEST_P(FieldDiff, PairsTheDocumentedLines) {
  for (bool before : {false, true}) {
    GuardBuffer a(128, before), b(128, before), out(128, before);
    FillSquares(ValueBlock(a), ValueBlock(b));
    GetParam().fn(ValueBlock(out), ValueBlock(a), ValueBlock(b));
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < 8; ++c)
        EXPECT_EQ(ValueBlock(out)[8 * k + c], GetParam().line_diff[k] * (c + 1)) << k << "," << c;
  }
}

// Each column holds one constant across both blocks, so any pairing of lines cancels whatever the
// output order. Starting the output at 99 makes a value that was not written stand out from a true
// zero.
TEST_P(FieldDiff, OutputOfAConstantColumnPairIsZero) {
  alignas(16) int16_t a[64], b[64], out[64];
  for (int i = 0; i < 64; ++i) a[i] = b[i] = static_cast<int16_t>(i % 8 * 1000 - 4000);
  for (int16_t& v : out) v = 99;
  GetParam().fn(out, a, b);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_P(FieldDiff, DifferencesWrapAt16Bits) {
  alignas(16) int16_t a[64], b[64], out[64];
  for (int i = 0; i < 64; ++i) a[i] = b[i] = i < 8 ? -32768 : 32767;
  GetParam().fn(out, a, b);  // -32768 - 32767 = 1 modulo 2^16
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], GetParam().wrap_out[i / 8]) << i;
}

// InterlaceDiff: A0-A1, B0-B1, A2-A3, B2-B3, ...; ProgressiveDiff: A0-A2,
// A4-A6, B0-B2, B4-B6, A1-A3, A5-A7, B1-B3, B5-B7.
INSTANTIATE_TEST_SUITE_P(
    Portable, FieldDiff,
    testing::Values(FieldDiffCase{"C_InterlaceDiff",
                                  C_InterlaceDiff,
                                  {-1, -17, -5, -21, -9, -25, -13, -29},
                                  {1, 1, 0, 0, 0, 0, 0, 0}},
                    FieldDiffCase{"C_ProgressiveDiff",
                                  C_ProgressiveDiff,
                                  {-4, -20, -36, -52, -8, -24, -40, -56},
                                  {1, 0, 1, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<FieldDiffCase>& info) { return std::string(info.param.name); });
// The expected rows repeat the portable ones, as both forms must agree in line order and wrapping.
// Edit the two lists together.
INSTANTIATE_TEST_SUITE_P(
    SSE2, FieldDiff,
    testing::Values(FieldDiffCase{"SSE2_InterlaceDiff",
                                  SSE2_InterlaceDiff,
                                  {-1, -17, -5, -21, -9, -25, -13, -29},
                                  {1, 1, 0, 0, 0, 0, 0, 0}},
                    FieldDiffCase{"SSE2_ProgressiveDiff",
                                  SSE2_ProgressiveDiff,
                                  {-4, -20, -36, -52, -8, -24, -40, -56},
                                  {1, 0, 1, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<FieldDiffCase>& info) { return std::string(info.param.name); });

class Fields : public testing::TestWithParam<Kernel<MakeProgressive_fn>> {};

TEST_P(Fields, SplitsTheSixteenLinePairIntoEvenAndOddFields) {
  for (bool before : {false, true}) {
    GuardBuffer a(128, before), b(128, before);
    for (int i = 0; i < 64; ++i) {
      ValueBlock(a)[i] = static_cast<int16_t>((i / 8) * 16 + i % 8);
      ValueBlock(b)[i] = static_cast<int16_t>((8 + i / 8) * 16 + i % 8);
    }
    GetParam().fn(ValueBlock(a), ValueBlock(b));
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(ValueBlock(a)[8 * k + c], (2 * k) * 16 + c) << "A line " << k;
        EXPECT_EQ(ValueBlock(b)[8 * k + c], (2 * k + 1) * 16 + c) << "B line " << k;
      }
  }
}

TEST_P(Fields, WorksOnAdjacentBlocks) {
  // B directly after A, the way callers keep a column's two blocks.
  alignas(16) int16_t pair[128];
  // Each line holds just its number, 0 to 15, so checking a single column is enough to tell which
  // source line arrived.
  for (int i = 0; i < 128; ++i) pair[i] = static_cast<int16_t>(i / 8);
  GetParam().fn(pair, pair + 64);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(pair[8 * k + 3], 2 * k);
    EXPECT_EQ(pair[64 + 8 * k + 3], 2 * k + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, Fields,
                         testing::Values(Kernel<MakeProgressive_fn>{"C_MakeProgressive", C_MakeProgressive}),
                         KernelName<Kernel<MakeProgressive_fn>>);
INSTANTIATE_TEST_SUITE_P(SSE2, Fields,
                         testing::Values(Kernel<MakeProgressive_fn>{"SSE2_MakeProgressive", SSE2_MakeProgressive}),
                         KernelName<Kernel<MakeProgressive_fn>>);

// ---------------------------------------------------------------------------
// Byte fill

TEST(ByteFill, FillsExactlyCountBytesWithTheLowByte) {
  // The fill value is an int, of which only the low byte counts: 0x1234 fills with 0x34 and -1
  // with 0xFF. Counts of 1, 7 and 100 cover lengths that are not multiples of 8.
  const struct {
    int32_t value, count;
    uint8_t expected;
  } cases[] = {{0, 64, 0}, {128, 1, 128}, {0x1234, 100, 0x34}, {-1, 7, 0xFF}, {255, 4096, 255}};
  for (const auto& c : cases) {
    for (bool before : {false, true}) {
      // The buffer is exactly as long as the count, leaving no slack for a fill that rounds its
      // length up. The return value is checked as well, since it must be the destination, as with
      // the standard memset.
      GuardBuffer buf(static_cast<size_t>(c.count), before);
      EXPECT_EQ(C_memset(buf.data(), c.value, c.count), buf.data());
      // ASSERT stops at the first wrong byte, so a broken 4096-byte fill reports once instead of
      // thousands of times.
      for (int i = 0; i < c.count; ++i) ASSERT_EQ(buf.data()[i], c.expected) << c.value << " at " << i;
    }
  }
  // A count of 0 touches nothing: the buffer's only byte is beyond it.
  GuardBuffer one(1);
  one.data()[0] = 9;
  EXPECT_EQ(C_memset(one.data() + 1, 0, 0), one.data() + 1);
  EXPECT_EQ(one.data()[0], 9);
}

}  // namespace
