// Colour converters: planar to packed 4:2:2 output (YUY2, UYVY, the
// quasi-interlaced YUY2 output), packed 4:2:2 and RGB input to 4:2:0, 4:2:2
// and quasi-interlaced planes, the single-line UYVY kernel and the YUY2 to
// UYVY byte swap.
//
// Widths from 16 to 1,920 (fixed ones, random ones, odd ones and a few
// beyond 4,096), buffers at alignments 0, 4 and 8 and one placed so that
// the last source byte touches the guard page, planes equal to, larger and
// smaller than the picture. Where a form differs on purpose from its twin
// (the mean chroma of the 4:2:0 inputs, the margin fills), the check
// builds what the difference documents and compares with that.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/common/lookup_tables.h"
#include "Lib/convert/sse2_fallback.h"
#include "Lib/x86/convert_sse2.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"
#include "tests/checkasm/placements.h"
#include "Lib/convert/packed_10bit.h"
#include "Platform/cpu_features.h"

namespace zorl::checkasm {
namespace {

using platform::kCpuSSE2;

constexpr int kAligns[] = {0, 4, 8, -1};  // -1: the last byte touches the guard
constexpr Guard kSides[] = {Guard::kAfter, Guard::kBefore};

// The alignment at which a footprint of `span` bytes from its origin ends
// right before the guard page (the area's slack then lies before it).
int TightAlign(long span) { return static_cast<int>(-span & 15); }

// The widths of one check: fixed ones, random ones in 16..1920 and odd ones.
std::vector<int> Widths(bool beyond4096 = false) {
  std::vector<int> w = {16, 32, 48, 64, 720, 1920, 2, 6, 18, 24, 40, 17, 33, 719, 1917, 1};
  std::uniform_int_distribution<int> any(16, 1920);
  for (int i = 0; i < 6; ++i) w.push_back(any(Rng()));
  for (int i = 0; i < 3; ++i) w.push_back(any(Rng()) & ~15);
  if (beyond4096) w.insert(w.end(), {4096, 4112, 4928});
  return w;
}

// An input argument: `lines` rows of `bytes` bytes at `pitch`, random.
struct Source {
  GuardedArea area;
  Source(int lines, int bytes, int pitch, int align, Guard guard, Fill fill)
      : area(0, lines - 1, 0, bytes - 1, pitch,
             align >= 0 ? align : TightAlign(static_cast<long>(lines - 1) * pitch + bytes), guard) {
    area.FillBytes(Rng(), fill);
  }
  uint8_t* p() { return area.origin(); }
};

// Two copies of one output argument: the portable kernel writes into ref,
// the form into got; both start alike, and `before` keeps that start.
struct Out {
  GuardedArea ref, got;
  std::vector<uint8_t> before;
  Out(int lines, int bytes, int pitch, int align, Guard guard)
      : ref(0, lines - 1, 0, bytes - 1, pitch, align, guard), got(0, lines - 1, 0, bytes - 1, pitch, align, guard) {
    ref.FillBytes(Rng(), Fill::kRandom);
    got.CopyFrom(ref);
    before = got.Snapshot();
  }
  bool Untouched(const char* what) {
    if (const int n = got.Canaries(before)) {
      fail("%s: %d bytes written outside what the kernel may write", what, n);
      return false;
    }
    return true;
  }
};

// Selects a slot's installed form, or, when `form` is given, a form that no
// slot receives against the portable kernel given.
template <typename F>
bool SelectForm(SlotRef<F> slot, F* portable, F* form, const char* name, F** ref, F** got) {
  const bool selected = form != nullptr ? CheckUnslotted(AsAnyKernel<F>(portable), Pending<F>(form, name, kCpuSSE2), name)
                                        : CheckFuncTyped<F>(slot, PendingForm{}, slot.name);
  if (!selected) return false;
  *ref = reinterpret_cast<F*>(RefKernel());
  *got = reinterpret_cast<F*>(NewKernel());
  return true;
}

// ---- planar to packed ----

void CheckOutputs() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
               int32_t);
  struct Kernel {
    SlotRef<func_type> slot;
    bool chroma420;
    bool quasi;
    // A form no slot receives, checked against the slot's portable kernel.
    func_type* portable = nullptr;
    func_type* form = nullptr;
    const char* name = nullptr;
  };
  const Kernel kKernels[] = {
      {CHECKASM_SLOT(YUV420ToYUY2), true, false},
      {CHECKASM_SLOT(YUV422ToYUY2), false, false},
      {CHECKASM_SLOT(YUV422ToUYVY), false, false},
      {CHECKASM_SLOT(YUV420ToYUY2_Quasi), true, true},
      {CHECKASM_SLOT(YUV422ToYUY2), false, false, C_YUV422ToYUY2, SSE2_YUV422ToYUY2_ua, "YUV422ToYUY2_ua"},
      {CHECKASM_SLOT(YUV422ToUYVY), false, false, C_YUV422ToUYVY, SSE2_YUV422ToUYVY_ua, "YUV422ToUYVY_ua"},
  };
  // (rows, srcRows): equal, odd, a destination shorter than the planes
  // (1,080 of 1,088 lines) and planes shorter than the destination.
  constexpr int kRows[][2] = {{4, 4}, {3, 3}, {2, 4}, {4, 2}, {1, 1}};
  for (const Kernel& k : kKernels) {
    if (!SelectForm(k.slot, k.portable, k.form, k.name, &func_ref, &func_new)) continue;
    int it = 0;
    for (int w : Widths(true)) {
      for (int align : kAligns) {
        const int rowsCase = it % 5;
        const int rows = kRows[rowsCase][0], srcRows = kRows[rowsCase][1];
        const int lines = std::min(rows, srcRows);
        const int srcPitch = (w + 1 + (it % 3) * 8) & ~1;  // even, at least w, sometimes with slack
        const int cLines = k.chroma420 ? (srcRows + 1) / 2 : srcRows;
        const Guard side = kSides[it % 2];
        const Fill fill = it % 7 == 3 ? Fill::kExtremes : Fill::kRandom;
        ++it;
        Source y(srcRows, w, srcPitch, align, side, fill);
        Source u(cLines, std::max(w / 2, 1), srcPitch / 2, align, Other(side), fill);
        Source v(cLines, std::max(w / 2, 1), srcPitch / 2, align, side, fill);
        const int bytes = std::max(w / 2 * 4, 1);
        const int dstPitch = bytes + ((it % 4) == 1 ? 4 : (it % 4) == 2 ? 16 : 0);
        Out dst(lines, bytes, dstPitch, std::max(align, 0), Other(side));
        call_ref(y.p(), u.p(), v.p(), dst.ref.origin(), srcPitch, srcRows, w, rows, dstPitch);
        call_new(y.p(), u.p(), v.p(), dst.got.origin(), srcPitch, srcRows, w, rows, dstPitch);
        if (!checkasm_check_pixel(k.slot.name, dst.ref.origin(), dstPitch, dst.got.origin(), dstPitch, bytes, lines) ||
            !dst.Untouched(k.slot.name)) {
          fail("width %d rows %d srcRows %d srcPitch %d dstPitch %d alignment %d", w, rows, srcRows, srcPitch,
               dstPitch, align);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    if (Benching()) {
      const int W = 1920, H = 1080;
      Source y(H, W, W, 0, Guard::kAfter, Fill::kRandom);
      Source u(H, W / 2, W / 2, 0, Guard::kAfter, Fill::kRandom);
      Source v(H, W / 2, W / 2, 0, Guard::kAfter, Fill::kRandom);
      GuardedArea dst(0, H - 1, 0, 2 * W - 1, 2 * W, 0, Guard::kAfter);
      bench_new(y.p(), u.p(), v.p(), dst.origin(), W, H, W, H, 2 * W);
    }
  }
  report("planar_to_packed");
}

// ---- packed and RGB to planes ----

enum class Diff {
  kNone,          // the same bytes as the portable kernel
  kMean420,       // 4:2:0 chroma the mean of both lines; no margin fill
  kMean420By32,   // kMean420 in whole blocks of 32 pixels per line
  kFillInequal,   // whole-plane fill when planes and picture differ
  kFillConverted  // whole-plane fill when the converted width or the height differ from the planes
};

enum class Layout { kUYVY, kYUY2, kARGB, kBGR };

int BytesPerPixel(Layout l) { return l == Layout::kARGB ? 4 : l == Layout::kBGR ? 3 : 2; }

struct InputCase {
  int planeW, planeH, width, height, srcPitch;
};

// A plane as plain bytes, rows of `w` at pitch w.
using Plane = std::vector<uint8_t>;

Plane Read(GuardedArea& a, int rows, int w) {
  Plane out(static_cast<size_t>(rows) * w);
  for (int r = 0; r < rows; ++r) std::memcpy(&out[static_cast<size_t>(r) * w], &a.at(r, 0), w);
  return out;
}

struct Planes {
  Plane y, u, v;
};

// Rows [0, rows) and columns [0, cols) of `from` over `to` (pitch w).
void Overlay(Plane& to, const Plane& from, int w, int rows, int cols) {
  for (int r = 0; r < rows; ++r) std::memcpy(&to[static_cast<size_t>(r) * w], &from[static_cast<size_t>(r) * w], cols);
}

// What a form that differs on purpose writes, built from the planes before
// the call, what the portable kernel wrote and the source.
Planes ExpectedPlanes(Diff diff, Layout layout, bool chroma420, const InputCase& c, const Planes& init,
                      const Planes& ref, const uint8_t* src) {
  if (diff == Diff::kNone) return ref;
  const int w = std::min(c.width, c.planeW) & (diff == Diff::kMean420By32 ? ~31 : ~0);
  const int h = std::min(c.height, c.planeH);
  const int cw = c.planeW / 2;
  if (diff == Diff::kMean420 || diff == Diff::kMean420By32) {
    // No margin fill; line pairs only; luma as the portable kernel makes it,
    // chroma the rounded mean of the pair's two lines.
    Planes e = init;
    Overlay(e.y, ref.y, c.planeW, h / 2 * 2, w & ~1);
    const int uOff = layout == Layout::kUYVY ? 0 : 1;
    for (int k = 0; k < h / 2; ++k) {
      const uint8_t* s0 = src + static_cast<ptrdiff_t>(2 * k) * c.srcPitch;
      const uint8_t* s1 = s0 + c.srcPitch;
      for (int j = 0; j < w / 2; ++j) {
        e.u[static_cast<size_t>(k) * cw + j] = static_cast<uint8_t>((s0[4 * j + uOff] + s1[4 * j + uOff] + 1) >> 1);
        e.v[static_cast<size_t>(k) * cw + j] =
            static_cast<uint8_t>((s0[4 * j + uOff + 2] + s1[4 * j + uOff + 2] + 1) >> 1);
      }
    }
    return e;
  }
  const bool fill = diff == Diff::kFillInequal ? (c.planeW != c.width || c.planeH != c.height)
                                               : ((w & ~1) != c.planeW || c.planeH != c.height);
  Planes e = init;
  if (fill) {
    std::fill(e.y.begin(), e.y.end(), 0);
    std::fill(e.u.begin(), e.u.end(), 128);
    std::fill(e.v.begin(), e.v.end(), 128);
  }
  const int cRows = chroma420 ? h / 2 : h;
  if (diff == Diff::kFillInequal) {
    Overlay(e.y, ref.y, c.planeW, h, w & ~1);
    Overlay(e.u, ref.u, cw, cRows, w / 2);
    Overlay(e.v, ref.v, cw, cRows, w / 2);
  } else {
    // The portable kernel's whole rows: the picture and its right margin.
    Overlay(e.y, ref.y, c.planeW, h, c.planeW);
    Overlay(e.u, ref.u, cw, cRows, cw);
    Overlay(e.v, ref.v, cw, cRows, cw);
  }
  return e;
}

void CheckInputs() {
  declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
  struct Kernel {
    SlotRef<func_type> slot;
    Layout layout;
    bool chroma420;
    Diff diff;
    func_type* portable = nullptr;
    func_type* form = nullptr;
    const char* name = nullptr;
  };
  const Kernel kKernels[] = {
      {CHECKASM_SLOT(UYVYToYUV420), Layout::kUYVY, true, Diff::kMean420},
      {CHECKASM_SLOT(YUY2ToYUV420), Layout::kYUY2, true, Diff::kMean420},
      {CHECKASM_SLOT(UYVYToYUV420_Quasi), Layout::kUYVY, true, Diff::kNone},
      {CHECKASM_SLOT(UYVYToYUV422), Layout::kUYVY, false, Diff::kFillInequal},
      {CHECKASM_SLOT(YUY2ToYUV422), Layout::kYUY2, false, Diff::kFillInequal},
      {CHECKASM_SLOT(RGB32ToYUV422), Layout::kARGB, false, Diff::kFillConverted},
      {CHECKASM_SLOT(BMP24ToYUV422), Layout::kBGR, false, Diff::kNone},
      {CHECKASM_SLOT(UYVYToYUV420), Layout::kUYVY, true, Diff::kMean420By32, C_UYVYToYUV420, SSE2_AMD_UYVYToYUV420,
       "AMD_UYVYToYUV420"},
      {CHECKASM_SLOT(UYVYToYUV422), Layout::kUYVY, false, Diff::kFillInequal, C_UYVYToYUV422, SSE2_UYVYToYUV422_ua,
       "UYVYToYUV422_ua"},
      {CHECKASM_SLOT(YUY2ToYUV422), Layout::kYUY2, false, Diff::kFillInequal, C_YUY2ToYUV422, SSE2_YUY2ToYUV422_ua,
       "YUY2ToYUV422_ua"},
  };
  for (const Kernel& k : kKernels) {
    if (!SelectForm(k.slot, k.portable, k.form, k.name, &func_ref, &func_new)) continue;
    const int bpp = BytesPerPixel(k.layout);
    int it = 0;
    for (int width : Widths()) {
      for (int align : kAligns) {
        const int height = 1 + it % 5;
        const int evenW = (width + 1) & ~1, evenH = (height + 1) & ~1;
        // Planes the picture's size (rounded to even), larger, and smaller.
        const int shape = it % 3;
        const int planeW = shape == 0 ? evenW : shape == 1 ? evenW + 16 : std::max(2, evenW - 4);
        const int planeH = shape == 0 ? evenH : shape == 1 ? evenH + 2 : std::max(2, evenH - 2);
        const int srcPitch = width * bpp + (it % 4 == 1 ? 12 : it % 4 == 2 ? 16 : 0);
        const Guard side = kSides[it % 2];
        ++it;
        Source src(height, width * bpp, srcPitch, align, side, it % 7 == 3 ? Fill::kExtremes : Fill::kRandom);
        const int cw = planeW / 2, cRows = k.chroma420 ? planeH / 2 : planeH;
        const int outAlign = std::max(align, 0);
        Out y(planeH, planeW, planeW, outAlign, Other(side));
        Out u(cRows, cw, cw, outAlign, side);
        Out v(cRows, cw, cw, outAlign, Other(side));
        const Planes init{Read(y.ref, planeH, planeW), Read(u.ref, cRows, cw), Read(v.ref, cRows, cw)};
        call_ref(src.p(), y.ref.origin(), u.ref.origin(), v.ref.origin(), planeW, planeH, width, height, srcPitch);
        call_new(src.p(), y.got.origin(), u.got.origin(), v.got.origin(), planeW, planeH, width, height, srcPitch);
        const Planes ref{Read(y.ref, planeH, planeW), Read(u.ref, cRows, cw), Read(v.ref, cRows, cw)};
        // Calls the table hands to the portable twin give its bytes.
        const bool portable = k.form == nullptr && k.slot.index == kSlot_UYVYToYUV420 &&
                              zorl::convert::UYVYToYUV420NeedsPortable(src.p(), width);
        const InputCase c{planeW, planeH, width, height, srcPitch};
        const Planes e = ExpectedPlanes(portable ? Diff::kNone : k.diff, k.layout, k.chroma420, c, init, ref, src.p());
        const bool same = checkasm_check_pixel("Y", e.y.data(), planeW, &y.got.at(0, 0), planeW, planeW, planeH) &&
                          checkasm_check_pixel("U", e.u.data(), cw, &u.got.at(0, 0), cw, cw, cRows) &&
                          checkasm_check_pixel("V", e.v.data(), cw, &v.got.at(0, 0), cw, cw, cRows) &&
                          y.Untouched("Y") && u.Untouched("U") && v.Untouched("V");
        if (!same) {
          fail("planes %dx%d picture %dx%d srcPitch %d alignment %d", planeW, planeH, width, height, srcPitch, align);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    if (Benching()) {
      const int W = 1920, H = 1080;
      Source src(H, W * bpp, W * bpp, 0, Guard::kAfter, Fill::kRandom);
      const int cRows = k.chroma420 ? H / 2 : H;
      GuardedArea y(0, H - 1, 0, W - 1, W, 0, Guard::kAfter);
      GuardedArea u(0, cRows - 1, 0, W / 2 - 1, W / 2, 0, Guard::kAfter);
      GuardedArea v(0, cRows - 1, 0, W / 2 - 1, W / 2, 0, Guard::kAfter);
      bench_new(src.p(), y.origin(), u.origin(), v.origin(), W, H, W, H, W * bpp);
    }
  }
  report("packed_to_planar");
}

void CheckLine() {
  declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(UYVYToYUV420_line), "UYVYToYUV420_line")) {
    int it = 0;
    for (int count : Widths(true)) {
      for (int align : kAligns) {
        const bool chroma = it % 3 != 2;
        const Guard side = kSides[it % 2];
        // Each pointer at its own alignment, so that every one of them
        // alone sends the call to the portable kernel.
        const int a[4] = {align, (align + 4 * (it % 3)) & 15, align, (it % 5 == 4) ? 8 : std::max(align, 0)};
        ++it;
        const int pairs = std::max(count / 2, 1);
        Source src(1, std::max(count * 2, 1), std::max(count * 2, 1), a[0], side, Fill::kRandom);
        Out y(1, std::max(count, 1), std::max(count, 1), a[1] < 0 ? 0 : a[1], Other(side));
        Out u(1, pairs, pairs, std::max(a[2], 0), side);
        Out v(1, pairs, pairs, a[3], Other(side));
        call_ref(src.p(), y.ref.origin(), chroma ? u.ref.origin() : nullptr, chroma ? v.ref.origin() : nullptr, count);
        call_new(src.p(), y.got.origin(), chroma ? u.got.origin() : nullptr, chroma ? v.got.origin() : nullptr, count);
        if (!y.ref.SameBytes(y.got) || !u.ref.SameBytes(u.got) || !v.ref.SameBytes(v.got) || !y.Untouched("Y") ||
            !u.Untouched("U") || !v.Untouched("V")) {
          checkasm_check_pixel("Y", y.ref.origin(), 0, y.got.origin(), 0, std::max(count, 1), 1);
          fail("count %d chroma %d alignments %d %d %d %d", count, chroma, a[0], a[1], a[2], a[3]);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    if (Benching()) {
      Source src(1, 3840, 3840, 0, Guard::kAfter, Fill::kRandom);
      GuardedArea y = GuardedArea::Contiguous(1920, Guard::kAfter);
      GuardedArea u = GuardedArea::Contiguous(960, Guard::kAfter), v = GuardedArea::Contiguous(960, Guard::kAfter);
      bench_new(src.p(), y.origin(), u.origin(), v.origin(), 1920);
    }
  }
  report("line");
}

// No slot receives the SSE2 two-line kernel; it is checked against the
// portable kernel of the two-line slot.
// Two YUY2 lines to 4:2:0 with the mean chroma (its form has no portable
// twin).
void ModelYUY2Line420(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pitch, int32_t count) {
  for (int32_t j = 0; j < count / 2; ++j) {
    const uint8_t* a = s + 4 * j;
    const uint8_t* b = a + pitch;
    y[2 * j] = a[0], y[2 * j + 1] = a[2], y[count + 2 * j] = b[0], y[count + 2 * j + 1] = b[2];
    u[j] = static_cast<uint8_t>((a[1] + b[1] + 1) >> 1);
    v[j] = static_cast<uint8_t>((a[3] + b[3] + 1) >> 1);
  }
}

void CheckLinePair() {
  declare_func(void, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t);
  for (int member = 0; member < 2; ++member) {
    const bool selected =
        member == 0 ? check_func_replaced(CHECKASM_SLOT(UYVYToYUV420_line420), SSE2_UYVYToYUV420_line420,
                                          platform::kCpuSSE2, "UYVYToYUV420_line420")
                    : check_func_unslotted(ModelYUY2Line420, SSE2_YUY2ToYUV420_line420, kCpuSSE2, "YUY2ToYUV420_line420");
    if (!selected) continue;
    int it = 0;
    for (int count : Widths()) {
      for (int align : kAligns) {
        const Guard side = kSides[it % 2];
        const int srcPitch = 2 * count + (it % 3) * 4;
        ++it;
        const int pairs = std::max(count / 2, 1);
        Source src(2, std::max(2 * count, 1), srcPitch, align, side, Fill::kRandom);
        Out y(1, std::max(2 * count, 1), std::max(2 * count, 1), std::max(align, 0), Other(side));
        Out u(1, pairs, pairs, std::max(align, 0), side);
        Out v(1, pairs, pairs, std::max(align, 0), Other(side));
        call_ref(src.p(), y.ref.origin(), u.ref.origin(), v.ref.origin(), srcPitch, count);
        call_new(src.p(), y.got.origin(), u.got.origin(), v.got.origin(), srcPitch, count);
        if (!checkasm_check_pixel("Y", y.ref.origin(), 0, y.got.origin(), 0, std::max(2 * count, 1), 1) ||
            !checkasm_check_pixel("U", u.ref.origin(), 0, u.got.origin(), 0, pairs, 1) ||
            !checkasm_check_pixel("V", v.ref.origin(), 0, v.got.origin(), 0, pairs, 1) || !y.Untouched("Y") ||
            !u.Untouched("U") || !v.Untouched("V")) {
          fail("count %d srcPitch %d alignment %d", count, srcPitch, align);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    if (Benching()) {
      Source src(2, 3840, 3840, 0, Guard::kAfter, Fill::kRandom);
      GuardedArea y = GuardedArea::Contiguous(3840, Guard::kAfter);
      GuardedArea u = GuardedArea::Contiguous(960, Guard::kAfter), v = GuardedArea::Contiguous(960, Guard::kAfter);
      bench_new(src.p(), y.origin(), u.origin(), v.origin(), 3840, 1920);
    }
  }
  report("line_pair");
}

void CheckByteSwap() {
  declare_func(void, const uint8_t*, uint8_t*, int32_t);
  if (check_func(CHECKASM_SLOT(YUY2ToUYVY), "YUY2ToUYVY")) {
    int it = 0;
    for (int w : Widths()) {
      for (int align : kAligns) {
        const int bytes = it % 2 ? 2 * w : w;  // odd counts too
        const Guard side = kSides[it % 2];
        ++it;
        Source src(1, bytes, bytes, align, side, Fill::kRandom);
        Out dst(1, bytes, bytes, std::max(align, 0), Other(side));
        call_ref(src.p(), dst.ref.origin(), bytes);
        call_new(src.p(), dst.got.origin(), bytes);
        if (!checkasm_check_pixel("YUY2ToUYVY", dst.ref.origin(), bytes, dst.got.origin(), bytes, bytes, 1) ||
            !dst.Untouched("YUY2ToUYVY")) {
          fail("byteCount %d alignment %d", bytes, align);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    if (Benching()) {
      const int n = 1920 * 1080 * 2;
      Source src(1, n, n, 0, Guard::kAfter, Fill::kRandom);
      GuardedArea dst = GuardedArea::Contiguous(n, Guard::kAfter);
      bench_new(src.p(), dst.origin(), n);
    }
  }
  report("byte_swap");
}

// ---- planes to 10-bit packed CrYCbY ----

// The placement of the two forms whose planes are `width` long: line l of a
// pair at pair x (line bytes + dstPitch) + (l & 1) x dstPitch, packed as the
// portable kernel packs one line.
template <bool k420>
void ModelPairPlaced(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t, int32_t srcRows,
                     int32_t width, int32_t rows, int32_t dstPitch) {
  const ptrdiff_t step = CrYCbYLineBytes(width) + static_cast<ptrdiff_t>(dstPitch);
  for (int32_t l = 0; l < std::min(rows, srcRows); ++l) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(k420 ? l / 2 : l) * (width / 2);
    PackCrYCbYLine(y + static_cast<ptrdiff_t>(l) * width, u + c, v + c, dst + (l / 2) * step + (l & 1) * dstPitch,
                   width);
  }
}

void CheckCrYCbY() {
  declare_func(void, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t,
               int32_t);
  struct Member {
    func_type* model;
    func_type* form;
    const char* name;
    bool chroma420;
    bool placed;  // planes `width` long, pairs placed one after the other
  };
  const Member members[] = {
      {C_YUV420ToCrYCbY, SSE2_YUV420ToCrYCbY, "YUV420ToCrYCbY", true, false},
      {ModelPairPlaced<true>, SSE2_YUV420ToCrYCbY_1, "YUV420ToCrYCbY_1", true, true},
      {ModelPairPlaced<false>, SSE2_YUV422ToCrYCbY, "YUV422ToCrYCbY", false, true},
  };
  for (const Member& m : members) {
    if (!CheckUnslotted(AsAnyKernel<func_type>(m.model), Pending<func_type>(m.form, m.name, kCpuSSE2), m.name)) continue;
    func_ref = reinterpret_cast<func_type*>(RefKernel());
    func_new = reinterpret_cast<func_type*>(NewKernel());
    int it = 0;
    for (int w : {48, 96, 720, 1920, 6, 12, 50, 95, 97, 144, 1, 2, 5, 7, 721}) {
      for (int align : kAligns) {
        const int rows = 1 + it % 4;
        const int srcPitch = m.placed ? w : ((w + 1) & ~1) + (it % 3) * 16;
        const int cLines = m.chroma420 ? (rows + 1) / 2 : rows;
        const int lineBytes = CrYCbYLineBytes(w);
        const int dstPitch = lineBytes + (it % 3 == 1 ? 16 : it % 3 == 2 ? 4 : 0);
        const Guard side = kSides[it % 2];
        const Fill fill = it % 5 == 2 ? Fill::kExtremes : Fill::kRandom;
        ++it;
        Source y(rows, w, srcPitch, align, side, fill);
        Source u(cLines, std::max(w / 2, 1), std::max(srcPitch / 2, 1), align, Other(side), fill);
        Source v(cLines, std::max(w / 2, 1), std::max(srcPitch / 2, 1), align, side, fill);
        // The whole span the lines may reach, compared byte for byte, so
        // the gaps between placed lines count as canaries too.
        const int pairs = (rows + 1) / 2;
        const int span = m.placed ? (pairs - 1) * (lineBytes + dstPitch) + (rows % 2 ? lineBytes : dstPitch + lineBytes)
                                  : (rows - 1) * dstPitch + lineBytes;
        Out dst(1, span, span, std::max(align, 0), Other(side));
        call_ref(y.p(), u.p(), v.p(), dst.ref.origin(), srcPitch, rows, w, rows, dstPitch);
        call_new(y.p(), u.p(), v.p(), dst.got.origin(), srcPitch, rows, w, rows, dstPitch);
        if (!checkasm_check_pixel(m.name, dst.ref.origin(), span, dst.got.origin(), span, span, 1) ||
            !dst.Untouched(m.name)) {
          fail("width %d rows %d srcPitch %d dstPitch %d alignment %d", w, rows, srcPitch, dstPitch, align);
          break;
        }
      }
      if (CurrentFailed()) break;
    }
    // White (Y 235, U = V 128): words 0 and 2 hold 512, 940, 512, words 1 and 3
    // 940, 512, 940, bits 30-31 zero.
    if (!CurrentFailed()) {
      std::vector<uint8_t> yy(96, 235), cc(48, 128), out(256);
      call_new(yy.data(), cc.data(), cc.data(), out.data(), 48, 1, 48, 1, 128);
      const uint32_t even = 512u | 940u << 10 | 512u << 20, odd = 940u | 512u << 10 | 940u << 20;
      for (int i = 0; i < 32; ++i) {
        uint32_t word;
        std::memcpy(&word, &out[4 * i], 4);
        if (word != (i % 2 ? odd : even)) {
          fail("white-level word %d is 0x%08x, not 0x%08x", i, word, i % 2 ? odd : even);
          break;
        }
      }
    }
    if (Benching()) {
      const int W = 1920, H = 1080;
      Source y(H, W, W, 0, Guard::kAfter, Fill::kRandom);
      Source u(H, W / 2, W / 2, 0, Guard::kAfter, Fill::kRandom);
      Source v(H, W / 2, W / 2, 0, Guard::kAfter, Fill::kRandom);
      GuardedArea dst(0, 0, 0, H * 5120 - 1, H * 5120, 0, Guard::kAfter);
      bench_new(y.p(), u.p(), v.p(), dst.origin(), W, H, W, H, 5120);
    }
  }
  report("crycby");
}

}  // namespace

void CheckColourConvert() {
  CheckOutputs();
  CheckInputs();
  CheckLine();
  CheckLinePair();
  CheckByteSwap();
  CheckCrYCbY();
}

}  // namespace zorl::checkasm
