// The U and V pair fetches give each plane the bytes of the single-plane
// kernel of the same entry, and touch nothing around the two blocks: the
// portable pair forms and the dispatch table that the prediction calls.
#include "Lib/common/chroma_pair_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/halfpel_kernels.h"
#include "Lib/common/kernel_slots.h"

namespace chroma_pair_kernels_test {

namespace {

class ProcessState : public testing::Environment {
 public:
  void SetUp() override { ZorlInitCommonProcessState(); }
};
[[maybe_unused]] testing::Environment* const kProcessState = testing::AddGlobalTestEnvironment(new ProcessState);

using Single = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

struct PairCase {
  const char* name;
  ChromaPairFetch_fn (*pair)();  // read when the case runs: the tables are filled by then
  Single (*single)();
  int size;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// The source rows and columns a block may read around it (one above and
// left), plus slack on every side so that a stray access lands in bytes the
// test compares.
constexpr int kMargin = 4;

class ChromaPairFetch : public testing::TestWithParam<PairCase> {};

TEST_P(ChromaPairFetch, EachPlaneAsTheSingleKernel) {
  const PairCase& c = GetParam();
  const int n = c.size;
  std::mt19937 rng(n * 131 + 7);
  struct Layout {
    int srcPitch, dstPitch;
  };
  // Tight, odd and wide pitches, and destinations narrower or wider than
  // the source.
  const Layout layouts[] = {{n + 2 * kMargin, n}, {n + 2 * kMargin + 1, 3 * n + 1}, {64, 16}, {37, n + 5}};
  // Random bytes, then the extremes that a sum or a rounding overflows on.
  const int fills[] = {-1, 0, 255, 254, 128};
  for (const Layout& l : layouts) {
    for (int fill : fills) {
      const int srcLines = n + 2 * kMargin;
      std::vector<uint8_t> srcU(static_cast<size_t>(l.srcPitch) * srcLines);
      std::vector<uint8_t> srcV(srcU.size());
      for (size_t i = 0; i < srcU.size(); ++i) {
        srcU[i] = static_cast<uint8_t>(fill < 0 ? rng() : (i % 3 == 0 ? 255 - fill : fill));
        srcV[i] = static_cast<uint8_t>(fill < 0 ? rng() : (i % 5 == 0 ? fill : 255 - fill));
      }
      const size_t dstBytes = static_cast<size_t>(l.dstPitch) * (n + 2) + 8;
      std::vector<uint8_t> wantU(dstBytes), wantV(dstBytes);
      for (auto& b : wantU) b = static_cast<uint8_t>(rng());
      for (auto& b : wantV) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> gotU = wantU, gotV = wantV;
      const size_t at = static_cast<size_t>(kMargin) * l.srcPitch + kMargin;
      const size_t to = static_cast<size_t>(l.dstPitch) + 4;
      c.single()(srcU.data() + at, wantU.data() + to, l.srcPitch, l.dstPitch);
      c.single()(srcV.data() + at, wantV.data() + to, l.srcPitch, l.dstPitch);
      c.pair()(srcU.data() + at, srcV.data() + at, gotU.data() + to, gotV.data() + to, l.srcPitch, l.dstPitch);
      EXPECT_EQ(gotU, wantU) << "U, source pitch " << l.srcPitch << " destination pitch " << l.dstPitch << " fill "
                             << fill;
      EXPECT_EQ(gotV, wantV) << "V, source pitch " << l.srcPitch << " destination pitch " << l.dstPitch << " fill "
                             << fill;
    }
  }
}

void Copy4x4(const uint8_t* src, uint8_t* dst, int32_t srcPitch, int32_t dstPitch) {
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) dst[r * dstPitch + k] = src[r * srcPitch + k];
  }
}

#define ZORL_FIXED(pairFn, singleFn, size) \
  PairCase { #pairFn, [] { return &pairFn; }, [] { return Single{&singleFn}; }, size }
#define ZORL_TABLE(entry, size, pairTable, singleTable)                                            \
  PairCase {                                                                                       \
    #pairTable "[" #entry "]", [] { return pairTable[entry]; }, [] { return singleTable[entry]; }, \
        size                                                                                       \
  }

INSTANTIATE_TEST_SUITE_P(
    PortableForms, ChromaPairFetch,
    testing::Values(ZORL_FIXED(C_GetChromaPair4x4_x, C_GetInter4x4_x, 4),
                    ZORL_FIXED(C_GetChromaPair4x4_y, C_GetInter4x4_y, 4),
                    ZORL_FIXED(C_GetChromaPair4x4_x_y, C_GetInter4x4_x_y, 4),
                    ZORL_FIXED(C_CopyChromaPair4x4, Copy4x4, 4)));

INSTANTIATE_TEST_SUITE_P(DispatchTables, ChromaPairFetch,
                         testing::Values(ZORL_TABLE(0, 4, getChromaPair4x4, getBlock4x4),
                                         ZORL_TABLE(1, 4, getChromaPair4x4, getBlock4x4),
                                         ZORL_TABLE(2, 4, getChromaPair4x4, getBlock4x4),
                                         ZORL_TABLE(3, 4, getChromaPair4x4, getBlock4x4)));

#undef ZORL_FIXED
#undef ZORL_TABLE

}  // namespace

}  // namespace chroma_pair_kernels_test
