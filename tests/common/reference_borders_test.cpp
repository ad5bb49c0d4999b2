// Reference-plane borders: the padder, its neighbour-slice rules, the
// alternative strip builder and the run copy.
#include "Lib/common/reference_borders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "tests/support/guard_buffer.h"
#include "tests/support/guarded_plane.h"

namespace {

using zorl::test::GuardBuffer;
using zorl::test::GuardedPlane;

// GoogleTest runs a global environment's SetUp once per test run before the first test, so the
// process-wide state is set up before any test calls the padder or swaps a kernel slot.
class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initializer achieves
// without a main of its own. GoogleTest takes ownership of the object and deletes it, so the
// pointer must not be freed here.
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

// ---------------------------------------------------------------------------
// Test pictures

// A plane whose accessible lines are exactly first..last (a guard page sits
// right after the last or right before the first), filled with a pattern
// that differs from line to line and from plane to plane.
struct TestPlane {
  // The plane covers columns 0 to width - 1 with a stride equal to width, so its lines lie back to
  // back in memory. Snapshot and the W * H copies in the tests rely on that. In the pattern the
  // line factor 13 is odd, so once stored as bytes two lines of a plane match only if they are a
  // multiple of 256 lines apart.
  TestPlane(int width, int height, int first, int last, int seed, bool guard_before)
      : width(width), height(height), first(first), last(last),
        area(std::make_unique<GuardedPlane>(first, last, 0, width - 1, width, guard_before)) {
    area->Fill([seed](int line, int col) { return seed * 59 + line * 13 + col * 7 + 3; });
  }
  uint8_t* origin() { return area->origin(); }
  const uint8_t* line(int l) { return &area->at(l, 0); }
  // Copies the border lines along with the picture, so comparing two snapshots also shows a change
  // in the borders.
  std::vector<uint8_t> Snapshot() {
    return std::vector<uint8_t>(line(first), line(first) + static_cast<size_t>(last - first + 1) * width);
  }
  // The other pointer must have a full width of bytes behind it; a line of a narrower plane is not
  // enough.
  bool LineEquals(int l, const uint8_t* other) { return std::memcmp(line(l), other, width) == 0; }

  // The height is the nominal picture height and is independent of first and last: a plane may
  // hold border lines beyond it or only a part of it.
  int width, height, first, last;
  std::unique_ptr<GuardedPlane> area;
};

struct TestPicture {
  std::unique_ptr<TestPlane> y, u, v;
};

// Planes with exactly the 31 border lines above and below.
TestPicture PaddablePicture(int W, int H, int chroma, int seed, bool guard_before) {
  // An unknown chroma code yields 0 x 0 here, and a plane of that size could not show whether the
  // padder wrongly touched it.
  ChromaGeometry c = BorderChromaGeometry(chroma, W, H);
  if (c.width == 0) c = {W / 2, H / 2};  // planes exist; the padder must leave them alone
  TestPicture p;
  // The three planes use seeds seed, seed + 1 and seed + 2, so pictures whose seeds are at least 3
  // apart have no plane seed in common.
  p.y = std::make_unique<TestPlane>(W, H, -kBorderLines, H + kBorderLines - 1, seed, guard_before);
  p.u = std::make_unique<TestPlane>(c.width, c.height, -kBorderLines, c.height + kBorderLines - 1, seed + 1,
                                    guard_before);
  p.v = std::make_unique<TestPlane>(c.width, c.height, -kBorderLines, c.height + kBorderLines - 1, seed + 2,
                                    guard_before);
  return p;
}

// A slice's own reference A reaches the padder as call arguments (see Pad); these fields matter
// when the slice is the neighbour that lends lines.
void UseAsReferenceA(_CodecInstanceStruct& inst, TestPicture& p) {
  inst.RefY = p.y->origin();
  inst.RefU = p.u->origin();
  inst.RefV = p.v->origin();
}
// Reference B has no argument in the padder call. It is found through these fields, both for the
// slice being padded and for a neighbour, so they must be set before Pad.
void UseAsReferenceB(_CodecInstanceStruct& inst, TestPicture& p) {
  inst.PrevY = p.y->origin();
  inst.PrevU = p.u->origin();
  inst.PrevV = p.v->origin();
}

// Calls through the dispatched entry rather than the C_ function. One input pointer serves for all
// three input planes; with the default null the pointers already recorded in the instance are
// kept.
void Pad(_CodecInstanceStruct& inst, TestPicture& a, const uint8_t* inY = nullptr) {
  ConstructAppraximationInit(&inst, a.y->origin(), a.u->origin(), a.v->origin(), inY, inY, inY);
}

// Line -i equals line i and line h - 1 + i equals line h - 1 - i.
void ExpectMirrored(TestPlane& p, const char* what) {
  for (int i = 1; i <= kBorderLines; ++i) {
    EXPECT_TRUE(p.LineEquals(-i, p.line(i))) << what << ": line " << -i;
    EXPECT_TRUE(p.LineEquals(p.height - 1 + i, p.line(p.height - 1 - i))) << what << ": line " << p.height - 1 + i;
  }
}

// Indexed by chroma code, so the order must follow the codes 0 to 4. Code 4 serves as the unknown
// one.
const char* kChromaNames[] = {"420", "422", "411", "444", "other"};

// ---------------------------------------------------------------------------
// A single picture: reflection

class MirrorBorders : public testing::TestWithParam<int> {};

// Reference A goes in as arguments and reference B through the instance, and one call must pad
// both. No neighbour slices are linked, so both sides fall back to reflection.
TEST_P(MirrorBorders, ReflectsBothReferencesAboutTheirFirstAndLastLines) {
  const int chroma = GetParam();
  // Every plane at least 32 lines high, so that the reflections of the top
  // and the bottom do not reach each other (see ShortPlanesMirrorOnlyTheirOwnLines).
  const int W = 32, H = 64;
  // Running with the guard page on each side in turn catches stray accesses both before the first
  // border line and after the last.
  for (bool before : {false, true}) {
    TestPicture a = PaddablePicture(W, H, chroma, 1, before);
    TestPicture b = PaddablePicture(W, H, chroma, 5, before);
    const std::vector<uint8_t> a_u = a.u->Snapshot(), b_v = b.v->Snapshot();
    const std::vector<uint8_t> a_picture(a.y->line(0), a.y->line(0) + W * H);
    _CodecInstanceStruct inst{};
    inst.Width = W;
    inst.Height = H;
    inst.ChromaFormat = chroma;
    UseAsReferenceB(inst, b);
    Pad(inst, a);

    // The outermost lines: line -1 is line 1, line -31 line 31, line H line
    // H - 2, line H + 30 line H - 32.
    EXPECT_TRUE(a.y->LineEquals(-1, a.y->line(1)));
    EXPECT_TRUE(a.y->LineEquals(-31, a.y->line(31)));
    EXPECT_TRUE(a.y->LineEquals(H, a.y->line(H - 2)));
    EXPECT_TRUE(a.y->LineEquals(H + 30, a.y->line(H - 32)));
    ExpectMirrored(*a.y, "A luma");
    ExpectMirrored(*b.y, "B luma");
    // Codes 0 to 3 have chroma geometry. For code 4 luma is still padded, while the chroma planes
    // must come back byte for byte.
    if (chroma <= 3) {
      ExpectMirrored(*a.u, "A U");
      ExpectMirrored(*a.v, "A V");
      ExpectMirrored(*b.u, "B U");
      ExpectMirrored(*b.v, "B V");
    } else {
      EXPECT_EQ(a.u->Snapshot(), a_u) << "an unknown chroma code has no chroma lines to pad";
      EXPECT_EQ(b.v->Snapshot(), b_v);
    }
    EXPECT_EQ(std::vector<uint8_t>(a.y->line(0), a.y->line(0) + W * H), a_picture) << "the picture itself changed";
    // The padder marks the borders as ready; ConstructAppraximationInitB reads this flag to choose
    // its path and leaves it at 0.
    EXPECT_EQ(inst.BordersReady, 1);
  }
}

// The expected table is indexed by chroma code. Only code 0 halves the height; codes 0 and 1 halve
// the width and code 2 quarters it, so 32 becomes 8.
TEST_P(MirrorBorders, ChromaPlanesFollowTheChromaCode) {
  const struct {
    int32_t cw, ch;
  } expected[] = {{16, 24}, {16, 48}, {8, 48}, {32, 48}, {0, 0}};  // for 32 x 48
  const ChromaGeometry c = BorderChromaGeometry(GetParam(), 32, 48);
  EXPECT_EQ(c.width, expected[GetParam()].cw);
  EXPECT_EQ(c.height, expected[GetParam()].ch);
}

// The generated suffix becomes part of the test name, which may contain only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(EveryChromaCode, MirrorBorders, testing::Values(0, 1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& info) { return std::string(kChromaNames[info.param]); });

// Covers the pointers the padder leaves in the instance: the reference A planes it was given
// always become PredSource, while the input planes replace CurInput only when they are passed.
TEST(Borders, RecordsThePlanesItWasGiven) {
  TestPicture a = PaddablePicture(32, 48, 0, 1, false);
  TestPicture b = PaddablePicture(32, 48, 0, 3, false);
  _CodecInstanceStruct inst{};
  inst.Width = 32;
  inst.Height = 48;
  UseAsReferenceB(inst, b);
  // These bytes only supply three distinct addresses to compare; they are far too short to be a
  // plane.
  const uint8_t marker[3] = {1, 2, 3};
  inst.CurInputY = marker;
  inst.CurInputU = marker + 1;
  inst.CurInputV = marker + 2;
  Pad(inst, a);  // no input planes: the recorded ones stay
  EXPECT_EQ(inst.PredSourceY, a.y->origin());
  EXPECT_EQ(inst.PredSourceU, a.u->origin());
  EXPECT_EQ(inst.PredSourceV, a.v->origin());
  EXPECT_EQ(inst.CurInputY, marker);
  EXPECT_EQ(inst.CurInputU, marker + 1);
  EXPECT_EQ(inst.CurInputV, marker + 2);

  // The second call passes input planes, so the markers must be replaced. Picture b now serves as
  // reference A as well as B, which means the same planes are padded twice.
  TestPicture in = PaddablePicture(32, 48, 0, 7, false);
  ConstructAppraximationInit(&inst, b.y->origin(), b.u->origin(), b.v->origin(), in.y->origin(), in.u->origin(),
                             in.v->origin());
  EXPECT_EQ(inst.PredSourceY, b.y->origin());
  EXPECT_EQ(inst.CurInputY, in.y->origin());
  EXPECT_EQ(inst.CurInputU, in.u->origin());
  EXPECT_EQ(inst.CurInputV, in.v->origin());
}

// The picture line a border line shows, found by walking from line 0 one
// line at a time and turning back at the first and last lines.
int WalkedMirror(int line, int height) {
  int pos = 0, dir = line < 0 ? -1 : 1;
  for (int step = 0; step < (line < 0 ? -line : line); ++step) {
    if (height == 1) break;
    if (pos + dir < 0 || pos + dir >= height) dir = -dir;
    pos += dir;
  }
  return pos;
}

// Planes shorter than the border: every border line is a picture line,
// mirrored back and forth, whatever the border held before. The planes
// reach exactly the 31 border lines (a guard page on either side).
TEST(Borders, ShortPlanesMirrorOnlyTheirOwnLines) {
  const struct {
    int W, H, chroma;
  } cases[] = {{32, 16, kChroma420}, {32, 16, kChroma422}, {16, 2, kChroma444},
               {16, 1, kChroma422},  {32, 31, kChroma420}, {48, 32, kChroma411}};
  for (const auto& k : cases) {
    for (bool before : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.W << " x " << k.H << " chroma " << k.chroma << (before ? " guard before" : ""));
      // Holds A's padded luma from both runs. They start with different border bytes, so equal
      // results show that no old border content was taken for picture content.
      std::vector<uint8_t> padded[2];
      for (int run = 0; run < 2; ++run) {
        TestPicture a = PaddablePicture(k.W, k.H, k.chroma, 1, before);
        TestPicture b = PaddablePicture(k.W, k.H, k.chroma, 3, before);
        // Different border contents in the two runs; the same picture lines.
        for (TestPlane* p : {a.y.get(), a.u.get(), a.v.get()})
          for (int l = -kBorderLines; l < 0; ++l) {
            // With l running from -31 to -1, this fills the lines above the picture and the next
            // call fills lines height to height + 30. It goes through the area because line()
            // returns a const pointer.
            std::memset(p->area->origin() + static_cast<std::ptrdiff_t>(l) * p->width, 17 + 40 * run, p->width);
            std::memset(p->area->origin() + static_cast<std::ptrdiff_t>(p->height + kBorderLines + l) * p->width,
                        99 + 40 * run, p->width);
          }
        // The picture lines are saved before padding, so the expected borders cannot be taken from
        // data the padder has altered. The plane order here must match the checking loop below,
        // which picks the copies by position.
        std::vector<std::vector<uint8_t>> picture;
        for (TestPlane* p : {a.y.get(), a.u.get(), a.v.get(), b.y.get(), b.u.get(), b.v.get()})
          picture.emplace_back(p->line(0), p->line(0) + static_cast<size_t>(p->width) * p->height);
        _CodecInstanceStruct inst{};
        inst.Width = k.W;
        inst.Height = k.H;
        inst.ChromaFormat = k.chroma;
        UseAsReferenceB(inst, b);
        Pad(inst, a);
        int n = 0;
        for (TestPlane* p : {a.y.get(), a.u.get(), a.v.get(), b.y.get(), b.u.get(), b.v.get()}) {
          // The index is advanced here, so the failure messages count the planes from 1 to 6.
          const uint8_t* own = picture[size_t(n++)].data();
          for (int i = 1; i <= kBorderLines; ++i) {
            const int above = -i, below = p->height - 1 + i;
            EXPECT_EQ(std::memcmp(p->line(above), own + WalkedMirror(above, p->height) * p->width, p->width), 0)
                << "plane " << n << " line " << above;
            EXPECT_EQ(std::memcmp(p->line(below), own + WalkedMirror(below, p->height) * p->width, p->width), 0)
                << "plane " << n << " line " << below;
          }
          // The picture lines are sources only and must survive padding.
          EXPECT_EQ(std::memcmp(p->line(0), own, static_cast<size_t>(p->width) * p->height), 0) << "plane " << n;
        }
        padded[run] = a.y->Snapshot();
      }
      EXPECT_EQ(padded[0], padded[1]);
    }
  }
}

// Shows that the padder copies each border line with one call through the replaceable kernel, so a
// faster copy installed in the slot serves all of them.
TEST(Borders, EveryLineGoesThroughTheRunCopySlot) {
  // The counters are static because the lambda must convert to a plain function pointer and
  // therefore cannot capture. Statics outlive the test, hence the reset before each use.
  static int calls;
  static int32_t last_count;
  calls = 0;
  // The slot is shared by the whole process. The wrapper counts and then does the real copy, so
  // padding still works while it is installed.
  zorl::SetKernelSlot(zorl::kSlot_Copy_pixels, zorl::AsAnyKernel(+[](uint8_t* d, const uint8_t* s, int32_t n) {
                        ++calls;
                        last_count = n;
                        C_Copy_pixels(d, s, n);
                      }));
  TestPicture a = PaddablePicture(32, 48, 0, 1, false);
  TestPicture b = PaddablePicture(32, 48, 0, 3, false);
  _CodecInstanceStruct inst{};
  inst.Width = 32;
  inst.Height = 48;
  UseAsReferenceB(inst, b);
  Pad(inst, a);
  // Put back before the checks, since later tests would otherwise run through the counting
  // wrapper.
  zorl::SetKernelSlot(zorl::kSlot_Copy_pixels, zorl::AsAnyKernel(&C_Copy_pixels));
  // That is 372 calls: 31 lines on each of two sides, for six planes.
  EXPECT_EQ(calls, 2 * 3 * 2 * kBorderLines);  // two pictures, three planes, above and below
  EXPECT_EQ(last_count, 16);                   // the last copy is a line of reference B's V plane
}

// ---------------------------------------------------------------------------
// Linked slices

// Which line of the slice below fills chroma line ch + k of this slice.
int PFrameChromaLine(int chroma, int k) {
  switch (chroma) {
    case 0:
    case 1: return 2 * k + 1;  // a step of the luma width: every other line
    case 2: return 4 * k + 3;
    default: return k;
  }
}

struct SliceCase {
  int chroma;
  bool refresh;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SliceCase& c, std::ostream* os) { *os << kChromaNames[c.chroma] << (c.refresh ? " R" : " P"); }

class LinkedSlices : public testing::TestWithParam<SliceCase> {};

// With usable slices on both sides nothing is reflected: the border continues with the neighbours'
// real lines. Each neighbour plane is cut to the lines that may be read, so going past the end
// that has the guard page faults.
TEST_P(LinkedSlices, PadFromTheNeighboursRealLines) {
  const int chroma = GetParam().chroma;
  const bool refresh = GetParam().refresh;
  // Tall enough for every rule: 4:1:1 P frames read chroma line 123.
  const int W = 32, H = 128;
  const ChromaGeometry c = BorderChromaGeometry(chroma, W, H);
  const int last_p_line = PFrameChromaLine(chroma, kBorderLines - 1);
  for (bool before : {false, true}) {
    // The slice being padded, with its two references.
    TestPicture a = PaddablePicture(W, H, chroma, 1, before);
    // None of the eighteen planes in this test shares a seed with another, which helps to expose a
    // line taken from the wrong reference or component.
    TestPicture b = PaddablePicture(W, H, chroma, 4, before);
    // The slice above lends only its last 31 lines, the slice below only the
    // lines the rules name: each neighbour plane holds exactly those.
    TestPicture above_a{std::make_unique<TestPlane>(W, H, H - 31, H - 1, 10, before),
                        std::make_unique<TestPlane>(c.width, c.height, c.height - 31, c.height - 1, 11, before),
                        std::make_unique<TestPlane>(c.width, c.height, c.height - 31, c.height - 1, 12, before)};
    TestPicture above_b{std::make_unique<TestPlane>(W, H, H - 31, H - 1, 13, before),
                        std::make_unique<TestPlane>(c.width, c.height, c.height - 31, c.height - 1, 14, before),
                        std::make_unique<TestPlane>(c.width, c.height, c.height - 31, c.height - 1, 15, before)};
    const int a_first = refresh ? 0 : PFrameChromaLine(chroma, 0);
    const int a_last = refresh ? 30 : last_p_line;
    TestPicture below_a{std::make_unique<TestPlane>(W, H, 0, 30, 20, before),
                        std::make_unique<TestPlane>(c.width, c.height, a_first, a_last, 21, before),
                        std::make_unique<TestPlane>(c.width, c.height, a_first, a_last, 22, before)};
    TestPicture below_b{std::make_unique<TestPlane>(W, H, 0, 30, 23, before),
                        std::make_unique<TestPlane>(c.width, c.height, 0, 30, 24, before),
                        std::make_unique<TestPlane>(c.width, c.height, 0, 30, 25, before)};

    _CodecInstanceStruct up{}, self{}, down{};
    for (_CodecInstanceStruct* s : {&up, &self, &down}) {
      s->Width = W;
      s->Height = H;
      s->ChromaFormat = chroma;
    }
    UseAsReferenceA(up, above_a);
    UseAsReferenceB(up, above_b);
    UseAsReferenceA(down, below_a);
    UseAsReferenceB(down, below_b);
    UseAsReferenceA(self, a);
    UseAsReferenceB(self, b);
    self.PrevSlice = &up;
    self.NextSlice = &down;
    // The mode is set on the slice being padded; the neighbours keep 0 in both cases.
    self.RefreshMode = refresh ? 1 : 0;
    Pad(self, a);

    for (int i = 0; i < kBorderLines; ++i) {
      EXPECT_TRUE(a.y->LineEquals(-1 - i, above_a.y->line(H - 1 - i))) << "A luma above " << i;
      EXPECT_TRUE(a.u->LineEquals(-1 - i, above_a.u->line(c.height - 1 - i))) << "A U above " << i;
      EXPECT_TRUE(a.v->LineEquals(-1 - i, above_a.v->line(c.height - 1 - i))) << "A V above " << i;
      EXPECT_TRUE(b.y->LineEquals(-1 - i, above_b.y->line(H - 1 - i))) << "B luma above " << i;
      EXPECT_TRUE(b.u->LineEquals(-1 - i, above_b.u->line(c.height - 1 - i))) << "B U above " << i;
      EXPECT_TRUE(b.v->LineEquals(-1 - i, above_b.v->line(c.height - 1 - i))) << "B V above " << i;

      const int k = i;
      // Applies to A's U and V only; luma and both chroma planes of B are compared with line k.
      const int chroma_line = refresh ? k : PFrameChromaLine(chroma, k);
      EXPECT_TRUE(a.y->LineEquals(H + k, below_a.y->line(k))) << "A luma below " << k;
      EXPECT_TRUE(a.u->LineEquals(c.height + k, below_a.u->line(chroma_line))) << "A U below " << k;
      EXPECT_TRUE(a.v->LineEquals(c.height + k, below_a.v->line(chroma_line))) << "A V below " << k;
      EXPECT_TRUE(b.y->LineEquals(H + k, below_b.y->line(k))) << "B luma below " << k;
      EXPECT_TRUE(b.u->LineEquals(c.height + k, below_b.u->line(k))) << "B U below " << k;
      EXPECT_TRUE(b.v->LineEquals(c.height + k, below_b.v->line(k))) << "B V below " << k;
    }
  }
}

// P: 4:2:0 chroma line ch takes line 1 of the slice below and ch + 30 its
// line 61; R: lines 0 and 30. Reference B takes lines 0 to 30 either way.
INSTANTIATE_TEST_SUITE_P(PAndRChromaRules, LinkedSlices,
                         testing::Values(SliceCase{0, false}, SliceCase{0, true}, SliceCase{1, false},
                                         SliceCase{1, true}, SliceCase{2, false}, SliceCase{2, true},
                                         SliceCase{3, false}, SliceCase{3, true}),
                         [](const testing::TestParamInfo<SliceCase>& info) {
                           return std::string("chroma") + kChromaNames[info.param.chroma] +
                                  (info.param.refresh ? "_R" : "_P");
                         });

TEST(LinkedSlices, FourTwoZeroPFrameTakesEveryOtherChromaLine) {
  // The rule above, spelled out for 4:2:0 with planes whose
  // lines carry their own number.
  const int W = 32, H = 64;
  // The height is passed as 0 because neither the fill nor line() uses it. The highest line, 70,
  // gives the value 170, which still fits in a byte, so each sample names its line without
  // wrapping.
  auto numbered = [](int width, int first, int last) {
    auto p = std::make_unique<TestPlane>(width, 0, first, last, 0, false);
    p->area->Fill([](int line, int) { return line + 100; });
    return p;
  };
  TestPicture a = PaddablePicture(W, H, 0, 1, false), b = PaddablePicture(W, H, 0, 2, false);
  TestPicture below{numbered(W, 0, 40), numbered(W / 2, 0, 70), numbered(W / 2, 0, 70)};
  TestPicture below_b{numbered(W, 0, 40), numbered(W / 2, 0, 70), numbered(W / 2, 0, 70)};
  _CodecInstanceStruct self{}, down{};
  self.Width = down.Width = W;
  self.Height = H;
  down.Height = 2 * H;  // chroma line 61 is one of its lines
  UseAsReferenceA(down, below);
  UseAsReferenceB(down, below_b);
  UseAsReferenceB(self, b);
  self.NextSlice = &down;
  // The second pass pads the same picture again, so it must overwrite the border lines left by the
  // first.
  for (int refresh : {0, 1}) {
    self.RefreshMode = refresh;
    Pad(self, a);
    EXPECT_EQ(a.u->line(32)[0], refresh ? 100 : 101);
    EXPECT_EQ(a.u->line(32 + 30)[5], refresh ? 130 : 161);
    EXPECT_EQ(a.v->line(32 + 30)[15], refresh ? 130 : 161);
    EXPECT_EQ(b.u->line(32)[0], 100);
    EXPECT_EQ(b.u->line(32 + 30)[0], 130);
  }
}

// One pairing of neighbours with the expected decision. Heights and widths are those of luma; the
// chroma planes have half of each. Lending from above is one decision for both references, but
// below it is decided for each reference separately, because A of a P frame reaches further down
// the chroma plane.
struct NeighbourCase {
  const char* name;
  int above_height, below_height;
  int above_width, below_width;
  bool lends_above;
  bool lends_below_a;  // reference A of a P frame: 4:2:0 chroma lines 1 to 61
  bool lends_below_b;  // reference B: lines 0 to 30
};

void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << c.name; }

class NeighbourFallback : public testing::TestWithParam<NeighbourCase> {};

// The two sides are independent: a slice that cannot lend makes only its own side fall back to
// reflection, and the other side still takes real lines.
TEST_P(NeighbourFallback, ReflectsOnTheSideWhoseNeighbourCannotLend) {
  const NeighbourCase& nc = GetParam();
  const int W = 32, H = 64;
  TestPicture a = PaddablePicture(W, H, 0, 1, false), b = PaddablePicture(W, H, 0, 2, false);
  // Neighbour planes with room for whatever a wrong reading would touch.
  auto plane = [](int width, int height, int seed) {
    // Unlike in LinkedSlices these planes are generous, so a wrong decision shows up as a failed
    // comparison instead of a fault.
    return std::make_unique<TestPlane>(width, height, -kBorderLines, height + 64, seed, false);
  };
  TestPicture above{plane(nc.above_width, nc.above_height, 10), plane(nc.above_width / 2, nc.above_height / 2, 11),
                    plane(nc.above_width / 2, nc.above_height / 2, 12)};
  TestPicture below{plane(nc.below_width, nc.below_height, 20), plane(nc.below_width / 2, nc.below_height / 2, 21),
                    plane(nc.below_width / 2, nc.below_height / 2, 22)};
  _CodecInstanceStruct up{}, self{}, down{};
  up.Width = nc.above_width;
  up.Height = nc.above_height;
  down.Width = nc.below_width;
  down.Height = nc.below_height;
  self.Width = W;
  self.Height = H;
  for (_CodecInstanceStruct* s : {&up, &down}) s->ChromaFormat = 0;
  // Both references of a neighbour are the same picture, so the expected lines for A and B differ
  // only in which chroma line is lent.
  UseAsReferenceA(up, above);
  UseAsReferenceB(up, above);
  UseAsReferenceA(down, below);
  UseAsReferenceB(down, below);
  UseAsReferenceB(self, b);
  self.PrevSlice = &up;
  self.NextSlice = &down;
  Pad(self, a);
  for (TestPicture* p : {&a, &b}) {
    const bool lends_below = p == &a ? nc.lends_below_a : nc.lends_below_b;
    const int ch = H / 2;
    for (int i = 1; i <= kBorderLines; ++i) {
      // The neighbours hold one picture as both of their references.
      const uint8_t* top = nc.lends_above ? above.y->line(nc.above_height - i) : p->y->line(i);
      const uint8_t* bottom = lends_below ? below.y->line(i - 1) : p->y->line(H - 1 - i);
      EXPECT_TRUE(p->y->LineEquals(-i, top)) << "line " << -i;
      EXPECT_TRUE(p->y->LineEquals(H - 1 + i, bottom)) << "line " << H - 1 + i;
      const uint8_t* top_u = nc.lends_above ? above.u->line(nc.above_height / 2 - i) : p->u->line(i);
      EXPECT_TRUE(p->u->LineEquals(-i, top_u)) << "U line " << -i;
      const int lent = p == &a ? 2 * (i - 1) + 1 : i - 1;
      const uint8_t* bottom_u = lends_below ? below.u->line(lent) : p->u->line(ch - 1 - i);
      EXPECT_TRUE(p->u->LineEquals(ch - 1 + i, bottom_u)) << "U line " << ch - 1 + i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourFallback,
    testing::Values(NeighbourCase{"BothAtLeast128", 128, 128, 32, 32, true, true, true},
                    NeighbourCase{"Above63", 63, 128, 32, 32, false, true, true},
                    NeighbourCase{"Below48", 64, 48, 32, 32, true, false, false},
                    NeighbourCase{"Both16", 16, 16, 32, 32, false, false, false},
                    // A taller slice above lends its own last 31 lines.
                    NeighbourCase{"TallerAbove", 96, 64, 32, 32, true, false, true},
                    // A slice below of 64 to 123 lines lacks 4:2:0 chroma
                    // line 61 for reference A, but has lines 0 to 30 for B.
                    NeighbourCase{"Below64", 64, 64, 32, 32, true, false, true},
                    NeighbourCase{"Below120", 64, 120, 32, 32, true, false, true},
                    NeighbourCase{"Below124", 64, 124, 32, 32, true, true, true},
                    // Lines of another width do not continue this slice's lines.
                    NeighbourCase{"OtherWidth", 64, 64, 64, 16, false, false, false}),
    [](const testing::TestParamInfo<NeighbourCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Alternative border builder

TEST(AlternativeBuilder, PadsThroughTheSlotWhenBordersAreNotReady) {
  static int calls;
  calls = 0;
  // The wrapper forwards to the portable padder, so the test can verify both that the builder went
  // through the slot and that the planes were really padded.
  zorl::SetKernelSlot(zorl::kSlot_ConstructAppraximationInit,
                      zorl::AsAnyKernel(+[](_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v,
                                            const uint8_t* iy, const uint8_t* iu, const uint8_t* iv) {
                        ++calls;
                        C_ConstructAppraximationInit(inst, y, u, v, iy, iu, iv);
                      }));
  TestPicture a = PaddablePicture(32, 64, 0, 1, false), b = PaddablePicture(32, 64, 0, 2, false);
  _CodecInstanceStruct inst{};
  inst.Width = 32;
  inst.Height = 64;
  UseAsReferenceB(inst, b);
  // This flag selects the path: 0 pads the first three planes as usual, 1 builds strips from the
  // second three.
  inst.BordersReady = 0;
  C_ConstructAppraximationInitB(&inst, a.y->origin(), a.u->origin(), a.v->origin(), b.y->origin(), b.u->origin(),
                                b.v->origin(), nullptr, nullptr, nullptr);
  zorl::SetKernelSlot(zorl::kSlot_ConstructAppraximationInit, zorl::AsAnyKernel(&C_ConstructAppraximationInit));
  EXPECT_EQ(calls, 1);
  // The padder itself sets the flag to 1, so 0 here means the builder clears it again after
  // padding.
  EXPECT_EQ(inst.BordersReady, 0);
  // The alternative sources are recorded only on the strip path.
  EXPECT_EQ(inst.AltSourceY, nullptr);
  ExpectMirrored(*a.y, "luma");
  ExpectMirrored(*a.u, "U");
}

// Border buffer bytes: 48 x (len + 48).
size_t StripBytes(int len) { return static_cast<size_t>(48) * (len + 48); }

// Each strip straddles one picture edge, with 24 samples outside and 24 inside. Left and right
// strips have height + 48 rows of 48 bytes, top and bottom strips 48 rows of width + 48 bytes, so
// one size formula fits both shapes. Outside samples repeat the edge; they are not mirrored as in
// the padder.
TEST(AlternativeBuilder, BuildsEdgeExtendedStripsWhenBordersAreReady) {
  // 32 lines: chroma planes of 16 lines, fewer than a strip's 24, whose
  // strips repeat their edge lines rather than read past the plane.
  const struct {
    // Height 48 gives chroma planes of exactly 24 lines, just enough for the inner half of a
    // strip.
    int H, chroma;
  } cases[] = {{48, 0}, {48, 3}, {32, 0}, {32, 3}};
  for (const auto& k : cases) {
    const int H = k.H, chroma = k.chroma;
    for (bool before : {false, true}) {
      SCOPED_TRACE(testing::Message() << "height " << H << " chroma " << chroma << (before ? " guard before" : ""));
      const int W = 64;
      // Chroma planes are read as W/2 x H/2 whatever the format.
      TestPlane y(W, H, 0, H - 1, 1, before), u(W / 2, H / 2, 0, H / 2 - 1, 2, before),
          v(W / 2, H / 2, 0, H / 2 - 1, 3, before);
      TestPicture pad = PaddablePicture(W, H, chroma, 7, false);
      // On this path the first three planes must be left alone; the snapshot, taken with its
      // borders, proves it for luma.
      const std::vector<uint8_t> untouched = pad.y->Snapshot();
      _CodecInstanceStruct inst{};
      inst.Width = W;
      inst.Height = H;
      inst.ChromaFormat = chroma;
      std::vector<std::unique_ptr<GuardBuffer>> buffers;
      // The order must match the consecutive buffer indices from kBorderLumaLeft on: six left and
      // right strips sized by plane height, then six top and bottom strips sized by plane width,
      // each group running luma, chroma, chroma. For luma at H = 48 a side strip takes 48 * 96 =
      // 4608 bytes.
      const int lens[12] = {H, H / 2, H / 2, H, H / 2, H / 2, W, W / 2, W / 2, W, W / 2, W / 2};
      for (int i = 0; i < 12; ++i) {
        buffers.push_back(std::make_unique<GuardBuffer>(StripBytes(lens[i]), before));
        // A filler value makes samples the builder failed to write stand out in the comparison.
        std::memset(buffers.back()->data(), 0xEE, buffers.back()->size());
        inst.BorderBuffers[kBorderLumaLeft + i] = buffers.back()->data();
      }
      inst.BordersReady = 1;
      C_ConstructAppraximationInitB(&inst, pad.y->origin(), pad.u->origin(), pad.v->origin(), y.origin(), u.origin(),
                                    v.origin(), nullptr, nullptr, nullptr);
      // Building the strips uses up the ready flag, so the next call takes the padding path unless
      // the padder has run again.
      EXPECT_EQ(inst.BordersReady, 0);
      EXPECT_EQ(inst.AltSourceY, y.origin());
      EXPECT_EQ(inst.AltSourceU, u.origin());
      EXPECT_EQ(inst.AltSourceV, v.origin());
      EXPECT_EQ(pad.y->Snapshot(), untouched) << "the planes given for padding are not padded";

      const struct {
        TestPlane* plane;
        int left, right, top, bottom;
      } sets[3] = {{&y, kBorderLumaLeft, kBorderLumaRight, kBorderLumaTop, kBorderLumaBottom},
                   {&u, kBorderULeft, kBorderURight, kBorderUTop, kBorderUBottom},
                   {&v, kBorderVLeft, kBorderVRight, kBorderVTop, kBorderVBottom}};
      for (const auto& s : sets) {
        TestPlane& p = *s.plane;
        // L is the row length of the top and bottom strips; the side strips use 48.
        const int pw = p.width, ph = p.height, L = pw + 48;
        // The sample a strip position repeats: clamped into the picture.
        auto sample = [&](int line, int col) {
          // Clamping line and column separately also defines the corners: a position above and to
          // the left of the picture repeats sample (0, 0).
          line = line < 0 ? 0 : (line >= ph ? ph - 1 : line);
          col = col < 0 ? 0 : (col >= pw ? pw - 1 : col);
          return p.line(line)[col];
        };
        const uint8_t* top = inst.BorderBuffers[s.top];
        const uint8_t* bottom = inst.BorderBuffers[s.bottom];
        for (int row = 0; row < 48; ++row)
          for (int x = 0; x < L; ++x) {
            ASSERT_EQ(top[row * L + x], sample(row - 24, x - 24)) << "top strip " << row << "," << x;
            ASSERT_EQ(bottom[row * L + x], sample(ph - 24 + row, x - 24)) << "bottom strip " << row << "," << x;
          }
        const uint8_t* left = inst.BorderBuffers[s.left];
        const uint8_t* right = inst.BorderBuffers[s.right];
        for (int row = 0; row < ph + 48; ++row)
          for (int x = 0; x < 48; ++x) {
            ASSERT_EQ(left[row * 48 + x], sample(row - 24, x - 24)) << "left strip " << row << "," << x;
            ASSERT_EQ(right[row * 48 + x], sample(row - 24, pw - 24 + x)) << "right strip " << row << "," << x;
          }
      }
    }
  }
}

TEST(AlternativeBuilder, SkipsStripsWhoseBufferIsMissing) {
  // A pool too small for the border buffers leaves entries null.
  TestPlane y(32, 32, 0, 31, 1, false), u(16, 16, 0, 15, 2, false), v(16, 16, 0, 15, 3, false);
  // Value initialization leaves all buffer entries null; only the left luma strip gets memory
  // below.
  _CodecInstanceStruct inst{};
  inst.Width = 32;
  inst.Height = 32;
  std::vector<uint8_t> left(StripBytes(32), 0xEE);
  inst.BorderBuffers[kBorderLumaLeft] = left.data();
  inst.BordersReady = 1;
  C_ConstructAppraximationInitB(&inst, y.origin(), u.origin(), v.origin(), y.origin(), u.origin(), v.origin(),
                                nullptr, nullptr, nullptr);
  EXPECT_EQ(left[24 * 48], y.line(0)[0]);
  EXPECT_EQ(left[24 * 48 + 47], y.line(0)[23]);
  // The flag is cleared even though eleven strips were skipped.
  EXPECT_EQ(inst.BordersReady, 0);
}

// ---------------------------------------------------------------------------
// Run copies

struct RunCopyKernel {
  // Also used as the test name suffix, so it may hold only letters, digits and underscores. A
  // further kernel is covered by adding it to an instantiation of this suite.
  const char* name;
  Copy_pixels_fn fn;
};

void PrintTo(const RunCopyKernel& k, std::ostream* os) { *os << k.name; }

class RunCopy : public testing::TestWithParam<RunCopyKernel> {};

// The counts include 0, which must write nothing, small runs, values on both sides of 64, and a
// long run of 1920 bytes.
TEST_P(RunCopy, CopiesExactlyItsCount) {
  for (int count : {0, 1, 2, 3, 4, 5, 7, 16, 31, 63, 64, 65, 100, 1920}) {
    // One extra byte in front shifts both runs off their aligned start and leaves dst[0] as a
    // sentinel against writing too early. For count 0 the pointers passed are one past the end and
    // must not be accessed.
    GuardBuffer src(static_cast<size_t>(count) + 1), dst(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
      src.data()[i] = static_cast<uint8_t>(i * 3 + 1);
      dst.data()[i] = 0xEE;
    }
    // Guarded right after the count: a longer copy faults.
    GetParam().fn(dst.data() + 1, src.data() + 1, count);
    EXPECT_EQ(dst.data()[0], 0xEE);
    for (int i = 1; i <= count; ++i) ASSERT_EQ(dst.data()[i], static_cast<uint8_t>(i * 3 + 1)) << count << " " << i;
    // Both ends aligned to 16 bytes, as whole plane lines often are.
    GuardBuffer aligned_src(static_cast<size_t>(count), true), aligned_dst(static_cast<size_t>(count), true);
    // A falling pattern, unlike the rising one above. With the guard in front, this second copy
    // also faults if it touches bytes before the start.
    for (int i = 0; i < count; ++i) aligned_src.data()[i] = static_cast<uint8_t>(255 - i);
    GetParam().fn(aligned_dst.data(), aligned_src.data(), count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(aligned_dst.data()[i], static_cast<uint8_t>(255 - i)) << count;
  }
}

// The kernel must behave like memmove. For {2, 0, 6} a simple ascending byte loop would reread
// bytes it had just written and give 0101010189 instead of 0101234589.
TEST_P(RunCopy, OverlappingRunsComeOutRight) {
  const struct {
    int dst, src, count;
    const char* expected;
  } cases[] = {
      {2, 0, 6, "0101234589"},  // forwards over its own source
      {0, 2, 6, "2345676789"},  // backwards
      {1, 0, 9, "0012345678"},
      {0, 1, 9, "1234567899"},
      {3, 3, 4, "0123456789"},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case because the copy works in place. The eleventh byte is the terminator
    // the string comparison needs.
    char text[11] = "0123456789";
    GetParam().fn(reinterpret_cast<uint8_t*>(text) + c.dst, reinterpret_cast<const uint8_t*>(text) + c.src, c.count);
    EXPECT_STREQ(text, c.expected) << c.dst << " <- " << c.src << " x " << c.count;
  }
}

INSTANTIATE_TEST_SUITE_P(Portable, RunCopy, testing::Values(RunCopyKernel{"C_Copy_pixels", C_Copy_pixels}),
                         [](const testing::TestParamInfo<RunCopyKernel>& info) { return std::string(info.param.name); });

// Each destination is exactly as long as its run, and the guard is tried on both sides, so a
// kernel that writes in larger blocks than its size faults.
TEST(FixedRuns, CopyAndSetTheirSizeExactly) {
  for (bool before : {false, true}) {
    GuardBuffer src(48, before), d24(24, before), d48(48, before), s24(24, before);
    for (int i = 0; i < 48; ++i) src.data()[i] = static_cast<uint8_t>(i + 1);
    C_Copy_pixels24(d24.data(), src.data());
    C_Copy_pixels48(d48.data(), src.data());
    C_Set_pixels24(s24.data(), 0x1A7);  // the low byte
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(d24.data()[i], i + 1);
      EXPECT_EQ(s24.data()[i], 0xA7);
    }
    for (int i = 0; i < 48; ++i) EXPECT_EQ(d48.data()[i], i + 1);
  }
}

// The entry points are replaceable pointers, so this also fails if an earlier test left its
// counting wrapper installed.
TEST(BorderSlots, HoldThePortableKernels) {
  EXPECT_EQ(ConstructAppraximationInit, &C_ConstructAppraximationInit);
  EXPECT_EQ(ConstructAppraximationInitB, &C_ConstructAppraximationInitB);
}

}  // namespace
