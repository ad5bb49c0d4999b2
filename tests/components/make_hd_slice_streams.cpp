// Writes the sliced sample sequences that hd_parallel_slices_test plays:
// I, P, R and S slices (mixed within a sample too), 2, 3 and 4 slices,
// 4:2:0 and 4:2:2, each slice coded by its own library encoder. They are
// made once by the plain build (the HD decoder build that plays them has no
// encoder) and copied to the thread-sanitizer build like the recordings.
// File: each sample as a 4-byte little-endian length and its bytes.
#include <fstream>
#include <string>

#include "tests/components/support/sliced_stream.h"

namespace {

using namespace zorl::test;

TEST(HDSliceStreams, Written) {
  const std::vector<std::string>& types = kParallelSliceTypes;
  struct Case {
    int32_t chroma;
    std::vector<int32_t> heights;
  };
  const Case cases[] = {
      {0, {144, 144}}, {0, {96, 96, 96}}, {0, {64, 80, 64, 80}},
      {1, {144, 144}}, {1, {96, 96, 96}}, {1, {64, 80, 64, 80}},
  };
  ASSERT_EQ(std::system(("mkdir -p '" + std::string(HD_SLICE_STREAMS) + "'").c_str()), 0);
  for (const Case& k : cases) {
    const SlicedStream s = MakeSlicedStream(352, k.heights, k.chroma, SpreadOverSlices(types, k.heights.size()));
    ASSERT_EQ(s.samples.size(), types.size());
    const std::string name = std::string(HD_SLICE_STREAMS) + "/" + (k.chroma ? "422" : "420") + "_" +
                             std::to_string(k.heights.size()) + "_slices.zss";
    std::ofstream f(name, std::ios::binary);
    for (const Frame& sample : s.samples) {
      const uint32_t n = uint32_t(sample.size());
      const char len[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
      f.write(len, 4);
      f.write(reinterpret_cast<const char*>(sample.data()), std::streamsize(sample.size()));
    }
    ASSERT_TRUE(f.good()) << name;
  }
}

}  // namespace
