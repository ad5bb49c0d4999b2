// The HD decompressor bundles' OpenMP slice loop against a serial decode of
// the same slices by linked decoders of this program's own HD build, with
// 1, 2 and 4 OpenMP threads: I, P, R and S slices, 2, 3 and 4 slices,
// 4:2:0 (ZHH3) and 4:2:2 (ZHX3). The samples come from
// make_hd_slice_streams. The thread-sanitizer stage runs this program built
// with LLVM's OpenMP run time, whose Archer tool tells the sanitizer what
// the run time's barriers order (libgomp's are invisible to it).
#include <gtest/gtest.h>
#include <omp.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/frame_format.h"
#include "tests/components/support/serial_slices.h"

namespace {

using namespace zorl::test;

std::vector<Frame> ReadSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const Frame bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Frame> samples;
  for (size_t pos = 0; pos + 4 <= bytes.size();) {
    const size_t n = bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 | size_t{bytes[pos + 3]} << 24;
    if (n > bytes.size() - pos - 4) {
      ADD_FAILURE() << path << ": cut at byte " << pos;
      break;
    }
    samples.emplace_back(bytes.begin() + std::ptrdiff_t(pos + 4), bytes.begin() + std::ptrdiff_t(pos + 4 + n));
    pos += 4 + n;
  }
  return samples;
}

// The slices of a SlicedFrame (count, "ZOR", CodecFrames back to back).
std::vector<Frame> SlicesOf(const Frame& sample) {
  std::vector<Frame> slices;
  size_t pos = 4;
  for (int i = 0; i < sample[0] && pos + 4 <= sample.size(); ++i) {
    const size_t len = 4 + (sample[pos] | sample[pos + 1] << 8 | sample[pos + 2] << 16 | size_t{sample[pos + 3]} << 24);
    if (len > sample.size() - pos) break;
    slices.emplace_back(sample.begin() + std::ptrdiff_t(pos), sample.begin() + std::ptrdiff_t(pos + len));
    pos += len;
  }
  return slices;
}

TEST(HDParallelSlices, ParallelLoopEqualsTheSerialDecode) {
  struct Row {
    const char* file;
    OSType codecType;
    int32_t chroma;
    OSType format;
  };
  const Row rows[] = {
      {"420_2_slices.zss", kZHH3, 0, kYuvs}, {"420_3_slices.zss", kZHH3, 0, k2vuy},
      {"420_4_slices.zss", kZHH3, 0, kYuvs}, {"422_2_slices.zss", kZHX3, 1, k2vuy},
      {"422_3_slices.zss", kZHX3, 1, kYuvs}, {"422_4_slices.zss", kZHX3, 1, k2vuy},
  };
  const int saved = omp_get_max_threads();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::vector<Frame> samples = ReadSamples(std::string(HD_SLICE_STREAMS) + "/" + row.file);
    ASSERT_FALSE(samples.empty()) << "made by make_hd_slice_streams";
    SlicedStream s;
    s.samples = samples;
    for (const Frame& sample : samples) s.slices.push_back(SlicesOf(sample));
    ASSERT_EQ(s.slices[0].size(), size_t(samples[0][0]));
    for (const Frame& slice : s.slices[0]) {
      int32_t type = 0, w = 0, h = 0, flag = 0;
      ASSERT_GT(CodecReadHeader(std::span<const uint8_t>(slice).subspan(4), &type, &w, &h, &flag), 0);
      s.width = w;
      s.heights.push_back(h);
    }
    // Every kind of slice is there: I, P, R and S type codes.
    bool seen[4] = {};
    for (const auto& sample : s.slices)
      for (const Frame& slice : sample) seen[slice[6] >> 6] = true;
    EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);

    const int32_t H = s.codedHeight(), rowBytes = s.width * 2;
    const auto expected = SerialPictures(s, row.chroma, FormatCodeOf(row.format), H, rowBytes, H);
    for (int threads : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      omp_set_num_threads(threads);
      DecompressorSession c(row.codecType);
      ASSERT_EQ(c.Preflight(int16_t(s.width), int16_t(H), &samples[0]), noErr);
      Destination dest(rowBytes, H);
      for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(c.Draw(samples[i], dest, row.format), noErr);
        ASSERT_EQ(dest.Picture(), expected[i]) << "sample " << i;
        EXPECT_TRUE(dest.GuardIntact());
      }
    }
  }
  omp_set_num_threads(saved);
}

}  // namespace
