// Two linked slices of one picture decoding P frames on two threads, as the
// HD decompressor and the receiver's slice threads run them. A slice below
// of 64 lines has only 32 lines of 4:2:0 chroma, fewer than the 62 that the
// predicted-frame rule reads, so the slice above must reflect its own lines
// instead of reading into that slice's bottom margin while the slice's own
// padder rewrites it. (Run under ThreadSanitizer as well.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/decoder/decompress_frame.h"
#include "Lib/encoder/motion_field_encode.h"
#include "tests/support/decoder_instance.h"
#include "tests/support/frame_builder.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::DecoderInstance;
using Bytes = std::vector<uint8_t>;

constexpr int W = 64, H = 64;

// A P frame of zero vectors and an empty residual.
Bytes ZeroMotionPFrame(_CodecInstanceStruct* inst) {
  CodecResetVectors(inst);
  Bytes motion(1 << 16);
  const int32_t n = StoreMV(inst, motion, 0);
  EXPECT_GT(n, 0);
  motion.resize(static_cast<size_t>(n > 0 ? n : 0));
  Bytes body = motion;
  zorl::test::Append(body, Bytes{0x01, 0x80, 0x00, 0x00});  // section 1, scan length 0
  const uint16_t word = zorl::test::HeaderWord(zorl::test::kCodeP, zorl::test::ResolutionIndexOf(W),
                                               zorl::test::ResolutionIndexOf(H));
  return zorl::test::BuildFrame(word, {zorl::test::SectionSpec{0, body}}).bytes;
}

// Line -i of a plane is line i and line h - 1 + i is line h - 1 - i.
void ExpectBottomReflected(const uint8_t* plane, int width, int height, const char* what) {
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(std::memcmp(plane + static_cast<ptrdiff_t>(height - 1 + i) * width,
                          plane + static_cast<ptrdiff_t>(height - 1 - i) * width, static_cast<size_t>(width)),
              0)
        << what << " line " << height - 1 + i;
  }
}

TEST(SliceThreads, ShortSliceBelowIsReflectedWhileBothSlicesDecode) {
  ZorlInitCommonProcessState();
  DecoderInstance top(W, H, kChroma420), bottom(W, H, kChroma420);
  ASSERT_TRUE(top.ok() && bottom.ok());
  top->NextSlice = bottom.get();
  bottom->PrevSlice = top.get();
  top->VideoOutFormat = bottom->VideoOutFormat = kVideoOutNone;
  std::mt19937 rng(5);
  for (_CodecInstanceStruct* s : {top.get(), bottom.get()}) {
    for (int i = 0; i < W * H; ++i) s->RefY[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < W * H / 4; ++i) {
      s->RefU[i] = static_cast<uint8_t>(rng());
      s->RefV[i] = static_cast<uint8_t>(rng());
    }
  }
  const Bytes frame = ZeroMotionPFrame(top.get());
  ASSERT_FALSE(frame.empty());

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    uint8_t* const topRef[3] = {top->RefY, top->RefU, top->RefV};
    int32_t used[2] = {0, 0};
    std::thread a([&] { used[0] = CodecDecompressFrame(top.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0); });
    std::thread b([&] { used[1] = CodecDecompressFrame(bottom.get(), frame, 0, nullptr, nullptr, nullptr, 0, 0); });
    a.join();
    b.join();
    ASSERT_EQ(used[0], static_cast<int32_t>(frame.size()));
    ASSERT_EQ(used[1], static_cast<int32_t>(frame.size()));
    // The top slice's reference A was padded below by reflection.
    ExpectBottomReflected(topRef[0], W, H, "Y");
    ExpectBottomReflected(topRef[1], W / 2, H / 2, "U");
    ExpectBottomReflected(topRef[2], W / 2, H / 2, "V");
    // The caller rotates linked slices once the picture is complete.
    CodecSwapFramesDecoder(top.get());
    CodecSwapFramesDecoder(bottom.get());
  }
}

}  // namespace
