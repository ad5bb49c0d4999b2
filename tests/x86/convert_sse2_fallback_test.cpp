// The SSE2 colour converters as the dispatch installs them: which slots
// receive them, which calls through a slot they hand to their portable
// twins (and which they keep), and the faults their own loops must not
// have (wide coded widths, destinations shorter than the planes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/lookup_tables.h"
#include "Lib/x86/convert_sse2.h"
#include "Platform/cpu_features.h"
#include "tests/support/guard_buffer.h"

// Its own names, apart from the files compiled in the same unit.
namespace convert_sse2_fallback_test {

namespace {

using zorl::AsAnyKernel;
using zorl::KernelSlotValue;
using zorl::convert::Sse2FallbackCount;
using zorl::platform::kCpuSSE;
using zorl::platform::kCpuSSE2;

// Random bytes in a 16-byte aligned buffer, handed out at an offset.
struct Bytes {
  // The 64 spare bytes cover both the alignment step, which skips at most 15, and the small
  // offsets given to at(): from base at least n + 49 bytes remain, so a buffer of n bytes may
  // start up to 49 in.
  std::vector<uint8_t> store;
  // Points into store, so a copied Bytes would still point into the original's storage; the tests
  // only build them in place.
  uint8_t* base;
  // The same seed gives the same bytes. Tests use this to start a result buffer and its expected
  // twin from identical contents, so comparing whole stores also shows any byte written outside
  // the intended area.
  Bytes(size_t n, uint32_t seed) : store(n + 64) {
    std::mt19937 rng(seed);
    for (uint8_t& b : store) b = static_cast<uint8_t>(rng());
    // Rounds the address up to a multiple of 16: a remainder of 4 adds 12, and the outer mask
    // turns 16 into 0 when the storage is already aligned.
    base = store.data() + ((16 - (reinterpret_cast<uintptr_t>(store.data()) & 15)) & 15);
  }
  uint8_t* at(int offset) { return base + offset; }
};

// Runs each test with the slots filled for exactly SSE and SSE2, whatever else the processor
// offers, and restores the earlier feature mask afterwards.
class ConvertSse2Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    ClipTableInit();
    CodecInitCPUDependentPointers();
    // Must come before the skip below: gtest still runs TearDown for a skipped test, which would
    // otherwise put the mask back to 0 for the tests that follow.
    saved_ = zorl::platform::CpuFeatures();
    if (!(zorl::platform::DetectCpuFeatures() & kCpuSSE2)) GTEST_SKIP() << "the processor has no SSE2";
    zorl::ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2);
  }
  void TearDown() override { zorl::ResetKernelDispatchForTest(saved_); }
  unsigned saved_ = 0;
};

TEST_F(ConvertSse2Dispatch, SlotsReceiveTheSse2FormsOnlyWithSse2) {
  // One slot with the two kernels it may hold. The flag is false for a slot that a decoder-only
  // build leaves on its portable kernel.
  struct Row {
    int slot;
    zorl::AnyKernel sse2;
    zorl::AnyKernel portable;
    bool decoderBuildsToo;
  };
  const Row rows[] = {
      {zorl::kSlot_YUV420ToYUY2, AsAnyKernel(&SSE2_YUV420ToYUY2), AsAnyKernel(&C_YUV420ToYUY2), true},
      {zorl::kSlot_YUV422ToYUY2, AsAnyKernel(&SSE2_YUV422ToYUY2), AsAnyKernel(&C_YUV422ToYUY2), true},
      {zorl::kSlot_YUV422ToUYVY, AsAnyKernel(&SSE2_YUV422ToUYVY), AsAnyKernel(&C_YUV422ToUYVY), true},
      {zorl::kSlot_YUV420ToYUY2_Quasi, AsAnyKernel(&SSE2_YUV420ToYUY2_Quasi), AsAnyKernel(&C_YUV420ToYUY2_Quasi),
       true},
      {zorl::kSlot_UYVYToYUV420, AsAnyKernel(&SSE2_UYVYToYUV420), AsAnyKernel(&C_UYVYToYUV420), true},
      {zorl::kSlot_UYVYToYUV420_line, AsAnyKernel(&SSE2_UYVYToYUV420_line), AsAnyKernel(&C_UYVYToYUV420_line), true},
      {zorl::kSlot_UYVYToYUV420_Quasi, AsAnyKernel(&SSE2_UYVYToYUV420_Quasi), AsAnyKernel(&C_UYVYToYUV420_Quasi),
       true},
      {zorl::kSlot_UYVYToYUV422, AsAnyKernel(&SSE2_UYVYToYUV422), AsAnyKernel(&C_UYVYToYUV422), true},
      {zorl::kSlot_YUY2ToYUV422, AsAnyKernel(&SSE2_YUY2ToYUV422), AsAnyKernel(&C_YUY2ToYUV422), true},
      {zorl::kSlot_YUY2ToYUV420, AsAnyKernel(&SSE2_YUY2ToYUV420), AsAnyKernel(&C_YUY2ToYUV420), true},
      {zorl::kSlot_RGB32ToYUV422, AsAnyKernel(&SSE2_RGB32ToYUV422), AsAnyKernel(&C_RGB32ToYUV422), true},
      {zorl::kSlot_BMP24ToYUV422, AsAnyKernel(&SSE2_BMP24ToYUV422), AsAnyKernel(&C_BMP24ToYUV422), true},
      // The byte swap is the compressor's alone.
      {zorl::kSlot_YUY2ToUYVY, AsAnyKernel(&SSE2_YUY2ToUYVY), AsAnyKernel(&C_YUY2ToUYVY), false},
  };
  for (const Row& r : rows) {
    const bool installed = r.decoderBuildsToo || !zorl::kDecoderOnlyDispatch;
    EXPECT_EQ(KernelSlotValue(r.slot), installed ? r.sse2 : r.portable) << zorl::KernelSlotName(r.slot);
  }
  // SSE alone is not enough for this group, so the same rows must now all hold their portable
  // kernels, whichever build this is.
  zorl::ResetKernelDispatchForTest(kCpuSSE);
  for (const Row& r : rows) EXPECT_EQ(KernelSlotValue(r.slot), r.portable) << zorl::KernelSlotName(r.slot);
  // The portable and scaled-only slots never receive a form of this group.
  zorl::ResetKernelDispatchForTest(kCpuSSE | kCpuSSE2);
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_YUV420ToUYVY), AsAnyKernel(&C_YUV420ToUYVY));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_BMP24ToYUV420), AsAnyKernel(&C_BMP24ToYUV420));
  EXPECT_EQ(KernelSlotValue(zorl::kSlot_RGB32ToYUV420), AsAnyKernel(&C_RGB32ToYUV420));
}

// ---- the fallback table, one call through the slot per case ----

struct OutputCase {
  const char* what;
  int slot;
  // Added to a 16-byte aligned base. Both 4 and 8 are used, since 8 shows that 8-byte alignment
  // does not satisfy a 16-byte condition.
  int dstOffset;
  int width;
  bool portable;  // the table sends this call to the portable twin
};

// An even count, so at 4:2:0 the lines pair up into three whole chroma rows.
constexpr int kLines = 6;

// Reads the slot variable at the time of the call, so it returns whatever the last dispatch reset
// installed. A slot not listed falls to the Quasi kernel; a new slot in the cases needs its own
// label here and in OutputPortable.
YUV420ToYUY2_fn OutputSlot(int slot) {
  switch (slot) {
    case zorl::kSlot_YUV420ToYUY2: return YUV420ToYUY2;
    case zorl::kSlot_YUV422ToYUY2: return YUV422ToYUY2;
    case zorl::kSlot_YUV422ToUYVY: return YUV422ToUYVY;
    default: return YUV420ToYUY2_Quasi;
  }
}
// Names the portable kernels directly, so the expected bytes do not depend on the feature mask in
// force.
YUV420ToYUY2_fn OutputPortable(int slot) {
  switch (slot) {
    case zorl::kSlot_YUV420ToYUY2: return C_YUV420ToYUY2;
    case zorl::kSlot_YUV422ToYUY2: return C_YUV422ToYUY2;
    case zorl::kSlot_YUV422ToUYVY: return C_YUV422ToUYVY;
    default: return C_YUV420ToYUY2_Quasi;
  }
}

TEST_F(ConvertSse2Dispatch, OutputFallbacksFollowTheTable) {
  // The widths sit on either side of each condition: 720 is 45 * 16 but not a multiple of 32, 704
  // is 22 * 32, and 712 leaves a remainder of 8 against 16. Thus 720 passes for the 420 kernel and
  // falls back for the UYVY one.
  const OutputCase cases[] = {
      // dst or width not a multiple of 16
      {"420 aligned", zorl::kSlot_YUV420ToYUY2, 0, 720, false},
      {"420 dst +4", zorl::kSlot_YUV420ToYUY2, 4, 720, true},
      {"420 dst +8", zorl::kSlot_YUV420ToYUY2, 8, 720, true},
      {"420 width 712", zorl::kSlot_YUV420ToYUY2, 0, 712, true},
      {"420 odd width", zorl::kSlot_YUV420ToYUY2, 0, 719, true},
      // dst not a multiple of 16; the width is no condition
      {"422 aligned", zorl::kSlot_YUV422ToYUY2, 0, 720, false},
      {"422 width 712", zorl::kSlot_YUV422ToYUY2, 0, 712, false},
      {"422 odd width", zorl::kSlot_YUV422ToYUY2, 0, 719, false},
      {"422 dst +8", zorl::kSlot_YUV422ToYUY2, 8, 720, true},
      // width not a multiple of 32; the destination is no condition
      {"uyvy 704", zorl::kSlot_YUV422ToUYVY, 0, 704, false},
      {"uyvy 704 dst +4", zorl::kSlot_YUV422ToUYVY, 4, 704, false},
      {"uyvy 720", zorl::kSlot_YUV422ToUYVY, 0, 720, true},
      {"uyvy odd width", zorl::kSlot_YUV422ToUYVY, 0, 705, true},
      // dst not a multiple of 16
      {"quasi aligned", zorl::kSlot_YUV420ToYUY2_Quasi, 0, 720, false},
      {"quasi width 712", zorl::kSlot_YUV420ToYUY2_Quasi, 0, 712, false},
      {"quasi dst +4", zorl::kSlot_YUV420ToYUY2_Quasi, 4, 720, true},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rounds an odd width up to even, 719 to 720, so that the last pixel pair has its full set of
    // samples. All three planes get this pitch times the line count, which is more than the
    // subsampled chroma needs.
    const int srcPitch = (c.width + 1) & ~1;
    Bytes y(srcPitch * kLines, 1), u(srcPitch * kLines, 2), v(srcPitch * kLines, 3);
    // 2,944 bytes, a multiple of 16, so each row has the alignment of the first and dstOffset
    // alone decides the case. A row uses at most 1,440 of them, and the rest would show stray
    // writes.
    const int dstPitch = 4 * 736;
    Bytes got(dstPitch * kLines, 4), want(dstPitch * kLines, 4);
    // The counter keeps running across calls, so only the difference around this one call is
    // meaningful.
    const uint64_t before = Sse2FallbackCount(c.slot);
    OutputSlot(c.slot)(y.at(0), u.at(0), v.at(0), got.at(c.dstOffset), srcPitch, kLines, c.width, kLines, dstPitch);
    EXPECT_EQ(Sse2FallbackCount(c.slot) - before, c.portable ? 1u : 0u);
    OutputPortable(c.slot)(y.at(0), u.at(0), v.at(0), want.at(c.dstOffset), srcPitch, kLines, c.width, kLines,
                           dstPitch);
    // Holds for both outcomes: a call that stays in the SSE2 form must give the portable bytes
    // too, including untouched ones between the rows.
    EXPECT_EQ(got.store, want.store);
  }
}

// Calls the SSE2 form by name instead of through its slot. The count still rises, so the alignment
// check lies within the form and protects callers that bypass the dispatch.
TEST_F(ConvertSse2Dispatch, ReceiverDirectCallsFallBackToo) {
  const int w = 720, dstPitch = 1456;
  Bytes y(w * kLines, 1), u(w * kLines, 2), v(w * kLines, 3), got(dstPitch * kLines, 4), want(dstPitch * kLines, 4);
  const uint64_t before = Sse2FallbackCount(zorl::kSlot_YUV422ToYUY2);
  SSE2_YUV422ToYUY2(y.at(0), u.at(0), v.at(0), got.at(8), w, kLines, w, kLines, dstPitch);
  EXPECT_EQ(Sse2FallbackCount(zorl::kSlot_YUV422ToYUY2) - before, 1u);
  C_YUV422ToYUY2(y.at(0), u.at(0), v.at(0), want.at(8), w, kLines, w, kLines, dstPitch);
  EXPECT_EQ(got.store, want.store);
}

// The two kernels derive chroma differently, so the chroma values themselves tell which loop ran,
// independently of the fallback counter.
TEST_F(ConvertSse2Dispatch, UYVYToYUV420FallsBackOnSourceAndWidth) {
  // Upper lines carry U = 0 and V = 200, lower lines U = 100 and V = 50:
  // the portable kernel keeps the upper line's chroma (0, 200), the form's
  // own loop the rounded means (50, 125).
  struct Case {
    const char* what;
    int srcOffset;
    int width;
    bool portable;
  };
  const Case cases[] = {{"aligned", 0, 720, false},
                        {"source +4", 4, 720, true},
                        {"source +8", 8, 720, true},
                        {"width 712", 0, 712, true},
                        {"odd width", 0, 719, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plane size stays at 720 while the converted width varies, so only the width argument
    // changes. The source pitch of 1,472 is 92 * 16, which keeps srcOffset's misalignment the same
    // on every row.
    const int planeW = 720, planeH = 4, srcPitch = 2 * 736;
    Bytes src(srcPitch * planeH, 5);
    for (int l = 0; l < planeH; ++l) {
      uint8_t* row = src.at(c.srcOffset) + l * srcPitch;
      for (int p = 0; p < planeW / 2; ++p) {
        // In UYVY order, byte 0 of each four is U and byte 2 is V; the luma bytes between them
        // stay random. The rounded means are (0 + 100 + 1) >> 1 = 50 and (200 + 50 + 1) >> 1 =
        // 125.
        row[4 * p] = l % 2 ? 100 : 0;
        row[4 * p + 2] = l % 2 ? 50 : 200;
      }
    }
    Bytes y(planeW * planeH, 6), u(planeW * planeH / 4, 7), v(planeW * planeH / 4, 8);
    const uint64_t before = Sse2FallbackCount(zorl::kSlot_UYVYToYUV420);
    UYVYToYUV420(src.at(c.srcOffset), y.at(0), u.at(0), v.at(0), planeW, planeH, c.width, planeH, srcPitch);
    EXPECT_EQ(Sse2FallbackCount(zorl::kSlot_UYVYToYUV420) - before, c.portable ? 1u : 0u);
    EXPECT_EQ(u.at(0)[0], c.portable ? 0 : 50);
    EXPECT_EQ(v.at(0)[0], c.portable ? 200 : 125);
    EXPECT_EQ(u.at(0)[planeW / 2 + 10], c.portable ? 0 : 50);  // second chroma row
  }
}

TEST_F(ConvertSse2Dispatch, LineKernelFallsBackOnAnyMisalignedPointer) {
  struct Case {
    const char* what;
    // Byte offsets from aligned bases. The cases move one pointer at a time, so each of the four
    // is shown to cause the fallback by itself.
    int src, y, u, v;
    bool chroma;
    bool portable;
  };
  const Case cases[] = {{"aligned", 0, 0, 0, 0, true, false},     {"source +4", 4, 0, 0, 0, true, true},
                        {"luma +8", 0, 8, 0, 0, true, true},      {"U +4", 0, 0, 4, 0, true, true},
                        {"V +8", 0, 0, 0, 8, true, true},         {"no chroma", 0, 0, 0, 0, false, false},
                        {"no chroma, luma +4", 0, 4, 0, 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int count = 720;
    Bytes src(2 * count, 9), y(count, 10), u(count / 2, 11), v(count / 2, 12);
    Bytes wy(count, 10), wu(count / 2, 11), wv(count / 2, 12);
    const uint64_t before = Sse2FallbackCount(zorl::kSlot_UYVYToYUV420_line);
    // Null chroma pointers ask for luma only. They do not count as misaligned, but the luma
    // pointer is still checked, as the last case shows.
    UYVYToYUV420_line(src.at(c.src), y.at(c.y), c.chroma ? u.at(c.u) : nullptr, c.chroma ? v.at(c.v) : nullptr, count);
    EXPECT_EQ(Sse2FallbackCount(zorl::kSlot_UYVYToYUV420_line) - before, c.portable ? 1u : 0u);
    C_UYVYToYUV420_line(src.at(c.src), wy.at(c.y), c.chroma ? wu.at(c.u) : nullptr, c.chroma ? wv.at(c.v) : nullptr,
                        count);
    EXPECT_EQ(y.store, wy.store);
    EXPECT_EQ(u.store, wu.store);
    EXPECT_EQ(v.store, wv.store);
  }
}

TEST_F(ConvertSse2Dispatch, BMP24ToYUV422FallsBackOnSourceOnly) {
  struct Case {
    const char* what;
    int srcOffset;
    int width;
    bool portable;
  };
  const Case cases[] = {{"aligned", 0, 720, false}, {"odd width", 0, 719, false}, {"source +4", 4, 720, true},
                        {"source +8", 8, 718, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pitch is 2,176 = 136 * 16, so the source offset applies alike to all rows, and its 16
    // spare bytes leave room for an offset of 8 after 2,160 bytes of pixels.
    const int planeW = 720, planeH = 3, srcPitch = 3 * 720 + 16;
    Bytes src(srcPitch * planeH, 13);
    Bytes y(planeW * planeH, 14), u(planeW * planeH / 2, 15), v(planeW * planeH / 2, 16);
    Bytes wy(planeW * planeH, 14), wu(planeW * planeH / 2, 15), wv(planeW * planeH / 2, 16);
    const uint64_t before = Sse2FallbackCount(zorl::kSlot_BMP24ToYUV422);
    BMP24ToYUV422(src.at(c.srcOffset), y.at(0), u.at(0), v.at(0), planeW, planeH, c.width, planeH, srcPitch);
    EXPECT_EQ(Sse2FallbackCount(zorl::kSlot_BMP24ToYUV422) - before, c.portable ? 1u : 0u);
    C_BMP24ToYUV422(src.at(c.srcOffset), wy.at(0), wu.at(0), wv.at(0), planeW, planeH, c.width, planeH, srcPitch);
    EXPECT_EQ(y.store, wy.store);
    EXPECT_EQ(u.store, wu.store);
    EXPECT_EQ(v.store, wv.store);
  }
}

TEST_F(ConvertSse2Dispatch, FormsWithoutFallbackKeepMisalignedCalls) {
  // No column condition: the form converts misaligned and odd-sized calls
  // itself, with the portable kernel's bytes inside the picture.
  const int planeW = 720, planeH = 4, width = 717, srcPitch = 4 * 720 + 4;
  Bytes src(srcPitch * planeH, 17);
  Bytes y(planeW * planeH, 18), u(planeW * planeH / 2, 19), v(planeW * planeH / 2, 20);
  Bytes wy(planeW * planeH, 18), wu(planeW * planeH / 2, 19), wv(planeW * planeH / 2, 20);
  RGB32ToYUV422(src.at(4), y.at(4), u.at(8), v.at(4), planeW, planeH, width, planeH, srcPitch);
  C_RGB32ToYUV422(src.at(4), wy.at(4), wu.at(8), wv.at(4), planeW, planeH, width, planeH, srcPitch);
  for (int l = 0; l < planeH; ++l) {
    // Compares the full 720-byte plane line, so the three columns beyond the width of 717 must
    // match as well.
    EXPECT_EQ(0, std::memcmp(y.at(4) + l * planeW, wy.at(4) + l * planeW, planeW)) << "line " << l;
    EXPECT_EQ(0, std::memcmp(u.at(8) + l * planeW / 2, wu.at(8) + l * planeW / 2, planeW / 2)) << "line " << l;
  }
}

// ---- faults the forms' own loops must not have ----

TEST_F(ConvertSse2Dispatch, YUV420ToYUY2ConvertsCodedWidthsBeyond4096) {
  // Coded widths reach 4,928: more than a 4,096-pixel line buffer holds.
  const int w = 4928, lines = 4, dstPitch = 2 * w;
  Bytes y(w * lines, 21), u(w * lines / 4, 22), v(w * lines / 4, 23);
  zorl::test::GuardBuffer got(static_cast<size_t>(dstPitch) * lines);
  std::vector<uint8_t> want(static_cast<size_t>(dstPitch) * lines);
  // A misaligned destination would also cause the fallback and leave the SSE2 loop untested. The
  // buffer's size is a multiple of 16, which has to stay so if the dimensions change.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(got.data()) & 15, 0u);
  SSE2_YUV420ToYUY2(y.at(0), u.at(0), v.at(0), got.data(), w, lines, w, lines, dstPitch);
  C_YUV420ToYUY2(y.at(0), u.at(0), v.at(0), want.data(), w, lines, w, lines, dstPitch);
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size()));
}

TEST_F(ConvertSse2Dispatch, YUV420ToYUY2StopsAtTheDestinationsLastRow) {
  // A picture coded at 1,088 lines into a destination of 1,080 rows that
  // ends right before an inaccessible page.
  const int w = 1920, coded = 1088, rows = 1080, dstPitch = 2 * w;
  Bytes y(static_cast<size_t>(w) * coded, 24), u(static_cast<size_t>(w) * coded / 4, 25),
      v(static_cast<size_t>(w) * coded / 4, 26);
  zorl::test::GuardBuffer got(static_cast<size_t>(dstPitch) * rows);
  std::vector<uint8_t> want(static_cast<size_t>(dstPitch) * rows);
  SSE2_YUV420ToYUY2(y.at(0), u.at(0), v.at(0), got.data(), w, coded, w, rows, dstPitch);
  C_YUV420ToYUY2(y.at(0), u.at(0), v.at(0), want.data(), w, coded, w, rows, dstPitch);
  EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size()));
}

TEST_F(ConvertSse2Dispatch, YUY2ToYUV420TakesTheMeanOfBothLines) {
  // Upper lines U = 0, lower lines U = 255: the portable kernel keeps the
  // lower line's 255, the form gives the rounded mean 128.
  const int w = 32, h = 2, srcPitch = 2 * w;
  Bytes src(srcPitch * h, 27);
  for (int p = 0; p < w / 2; ++p) {
    // In YUY2 order U is byte 1 of each four. The form's mean is (0 + 255 + 1) >> 1 = 128, and the
    // 32-pixel line gives 16 such samples.
    src.at(0)[4 * p + 1] = 0;
    src.at(0)[srcPitch + 4 * p + 1] = 255;
  }
  Bytes y(w * h, 28), u(w * h / 4, 29), v(w * h / 4, 30);
  Bytes wy(w * h, 28), wu(w * h / 4, 29), wv(w * h / 4, 30);
  YUY2ToYUV420(src.at(0), y.at(0), u.at(0), v.at(0), w, h, w, h, srcPitch);
  C_YUY2ToYUV420(src.at(0), wy.at(0), wu.at(0), wv.at(0), w, h, w, h, srcPitch);
  for (int p = 0; p < w / 2; ++p) {
    EXPECT_EQ(u.at(0)[p], 128);
    EXPECT_EQ(wu.at(0)[p], 255);
  }
  // Only luma is compared as a whole, because the two kernels combine the chroma of a line pair by
  // different rules.
  EXPECT_EQ(y.store, wy.store);
}

}  // namespace

}  // namespace convert_sse2_fallback_test
