// Every coded size of the resolution table must initialise in a pool of
// exactly its memory figure, in every configuration of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#if !defined(ZORL_DECODER_ONLY)
#include "Lib/encoder/compressor_setup.h"
#endif

// Its own names, apart from the files compiled in the same unit.
namespace pool_budget_test {

namespace {

#if defined(ZORL_CONFIG_RECEIVER)
constexpr int64_t kLastWorkPlanes = 10;
#elif defined(ZORL_CONFIG_DECODER_SD)
constexpr int64_t kLastWorkPlanes = 2;
#else
constexpr int64_t kLastWorkPlanes = 4;
#endif
#if defined(ZORL_DECODER_ONLY)
constexpr int64_t kDescriptorBytes = 8, kMotionRecordBytes = 16;
#else
constexpr int64_t kDescriptorBytes = 16, kMotionRecordBytes = 64;
#endif

// Pool block of a request: (n + 128) rounded down to a multiple of 128.
int64_t G(int64_t n) { return (n + 128) / 128 * 128; }

// Every value of the table that a frame can code (multiples of 16).
std::vector<int32_t> CodedDimensions() {
  std::vector<int32_t> out;
  for (int i = 0; i < 64; ++i) {
    const int32_t v = GetZOR_Resolution(i);
    if (v % 16 == 0 && FindZOR_Resolution(v, 0) == v) out.push_back(v);
  }
  return out;
}

// What a decoder instance of W x H takes, worked out from the list of its
// buffers: the record, descriptor and motion areas, block map, 32 border
// buffers, the 61 small buffers and the block byte map, five 128-byte
// buffers, three pictures between their margins, the work buffer, the two
// model areas, three matrices, the refresh map and the last work buffer;
// plus the pool header and the heap's alignment gap.
int64_t DecoderTakes(int64_t W, int64_t H, int32_t chroma) {
  const int64_t P = W * H, C = chroma == 1 ? P / 2 : P / 4, M = 2 * C / H * 64, N = (P + 4 * C) / 64;
  int64_t t = static_cast<int64_t>(sizeof(CodecMemoryPool)) + 1024 + G(sizeof(_CodecInstanceStruct));
  t += G(kDescriptorBytes * N) + G(kMotionRecordBytes * P / 64) + G(N);
  for (int64_t len : {H, H / 2, H / 2, H, H / 2, H / 2, W, W / 2, W / 2, W, W / 2, W / 2, H, H, W, W})
    t += 2 * G(48 * len + 2304);  // indices 0-15 and 16-31 follow the same lengths
  t += 43 * G(100) + 16 * G(64) + 2 * G(200) + G(P / 64) + 5 * G(128);
  t += 3 * (2 * G(128 * W) + G(P) + 4 * G(M) + 2 * G(C));
  t += G(2800000) + G(0x8A00) + G(0x8000) + 3 * G(128) + G(W / 16 * (H / 16)) + G(kLastWorkPlanes * P);
  return t;
}

std::string Name(int32_t W, int32_t H, int32_t chroma) {
  return std::to_string(W) + "x" + std::to_string(H) + (chroma ? " 4:2:2" : " 4:2:0");
}

// Initialises one instance in a pool of exactly `figure` bytes. One block
// serves every call, so its pages are touched once.
bool InitialisesIn(int64_t figure, int32_t W, int32_t H, int32_t chroma, bool encoder) {
  static std::vector<std::max_align_t> storage;
  if (figure <= 0) return false;
  const size_t units = static_cast<size_t>(figure) / sizeof(std::max_align_t) + 1;
  if (storage.size() < units) storage.resize(units);
  void* block = storage.data();
  bool ok = CodecInitMemory(block, static_cast<int32_t>(figure)) > 0;
  _CodecInstanceStruct* inst = ok ? CodecCreateInstance(CodecPoolOf(block), chroma) : nullptr;
  ok = inst != nullptr;
#if !defined(ZORL_DECODER_ONLY)
  if (ok && encoder) ok = CodecInitCompressor(inst, W, H) == 1;
#else
  (void)encoder;
#endif
  if (ok && !encoder) ok = CodecInitDecompressor(inst, W, H) == 1;
  if (inst != nullptr) {
    CodecClose(inst);
    CodecDeleteInstance(inst);
  }
  return ok;
}

TEST(PoolBudget, EveryCodedSizeIsCoveredByItsDecoderFigure) {
  const std::vector<int32_t> dims = CodedDimensions();
  ASSERT_GT(dims.size(), 50u);
  for (int32_t chroma : {0, 1}) {
    for (int32_t W : dims) {
      for (int32_t H : dims) {
        const int64_t figure = CodecGetDecompressorMemory(W, H, chroma);
        const int64_t takes = DecoderTakes(W, H, chroma);
        if (takes > INT32_MAX) {
          EXPECT_EQ(figure, 0) << Name(W, H, chroma);
          continue;
        }
        ASSERT_GE(figure, takes) << Name(W, H, chroma);
      }
    }
  }
}

// Short wide and tall narrow pictures are where the 128-line margins
// outgrow the sums; each of them is initialised for real.
TEST(PoolBudget, ExtremeShapesInitialiseInAPoolOfExactlyTheFigure) {
  const std::vector<int32_t> dims = CodedDimensions();
  for (int32_t chroma : {0, 1}) {
    for (int32_t v : dims) {
      for (auto [W, H] : {std::pair{v, 16}, std::pair{16, v}}) {
        SCOPED_TRACE(Name(W, H, chroma));
        EXPECT_TRUE(InitialisesIn(CodecGetDecompressorMemory(W, H, chroma), W, H, chroma, false));
      }
#if !defined(ZORL_DECODER_ONLY)
      // The encoder's sum counts a margin pair per picture: short pictures fit.
      if (chroma == 0) { EXPECT_TRUE(InitialisesIn(CodecGetCompressorMemory(v, 16, 0), v, 16, 0, true)) << v; }
#endif
    }
  }
}

// The case that was found short: the widest picture 16 lines high (4928 x 16
// in 4:2:0 takes 12,042,752 bytes in the full configuration).
TEST(PoolBudget, ShortWidePictureFitsAndTheModelMatchesThePool) {
  const std::vector<int32_t> dims = CodedDimensions();
  const int32_t W = *std::max_element(dims.begin(), dims.end()), H = 16;
  const int64_t figure = CodecGetDecompressorMemory(W, H, 0);
  ASSERT_GE(figure, DecoderTakes(W, H, 0));
  void* block = std::aligned_alloc(1024, static_cast<size_t>((figure + 1023) / 1024 * 1024));
  const int32_t heap = CodecInitMemory(block, static_cast<int32_t>(figure));
  _CodecInstanceStruct* inst = CodecCreateInstance(CodecPoolOf(block), 0);
  ASSERT_EQ(CodecInitDecompressor(inst, W, H), 1);
  // The model counts exactly what the pool handed out, beside the header
  // and alignment gap it allows for.
  const int64_t taken = heap - CodecPoolOf(block)->FreeTotal;
  EXPECT_EQ(taken + static_cast<int64_t>(sizeof(CodecMemoryPool)) + 1024, DecoderTakes(W, H, 0));
  CodecClose(inst);
  CodecDeleteInstance(inst);
  std::free(block);
}

}  // namespace

}  // namespace pool_budget_test
