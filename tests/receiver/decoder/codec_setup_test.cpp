// The decoder instances of each layout: their sizes, their chains, the log
// lines, and the failures that end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Transport/config/config_globals.h"
#include "Receiver/decoder/codec_setup.h"
#include "tests/receiver/decoder/support/decoder_fixture.h"

namespace zorl::test {
namespace {

using namespace zorl::receiver;

// Runs the codec set-up and shutdown over a table of slice layouts and checks what they leave
// behind. Each row goes in through SetLayout and the slice height globals; InitCodec then makes
// the instances, and the test reads them back through SliceInstance, the memory block pointers and
// the captured output. CloseCodec must clear all of it again. Three further tests cover a failed
// allocation, refused picture sizes and the zero flags. They all work on the same globals, so each
// test sets its layout before calling InitCodec.
struct LayoutCase {
  const char* name;
  int w, h, slices, sliceW, sliceH;
  int sliceH7;                        // -1: as the others
  std::vector<std::pair<int, int>> sizes;  // the instances made, by slice
  std::vector<int> chainStarts;            // slices without a previous link
  const char* logLine;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CodecSetupTest : public DecoderFixture, public testing::WithParamInterface<LayoutCase> {};

TEST_P(CodecSetupTest, MakesTheInstancesOfTheLayoutAndChainsThem) {
  const LayoutCase& c = GetParam();
  SetLayout(c.w, c.h, c.slices, c.sliceW, c.sliceH);
  // Zero is a real setting here, which is why -1 marks a row without an override. EightBands2160
  // sets 0 and expects 256 back: seven bands of 272 cover 1904 lines, and 2160 - 1904 = 256.
  if (c.sliceH7 >= 0) SliceH7 = c.sliceH7;
  StdoutCapture out;
  ASSERT_EQ(InitCodec(), 0);
  const std::string printed = out.Finish();
  EXPECT_NE(printed.find(c.logLine), std::string::npos) << printed;

  // The slice settings end as the instances were made: the slice threads
  // compare the two.
  if (c.slices == 8) {
    const int settled[] = {SliceH0, SliceH1, SliceH2, SliceH3, SliceH4, SliceH5, SliceH6, SliceH7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(settled[i], c.sizes[i].second) << "SliceH" << i;
  }
  // Goes over every slot, not just those the layout uses, so an instance made in excess is caught.
  // The continue also keeps c.sizes from being read past its end.
  for (int i = 0; i < kCodecSliceCount; ++i) {
    _CodecInstanceStruct* inst = SliceInstance(i);
    if (i >= static_cast<int>(c.sizes.size())) {
      EXPECT_EQ(inst, nullptr) << "slice " << i;
      continue;
    }
    ASSERT_NE(inst, nullptr) << "slice " << i;
    EXPECT_EQ(inst->Width, c.sizes[i].first) << "slice " << i;
    EXPECT_EQ(inst->Height, c.sizes[i].second) << "slice " << i;
    // Holds for the two-slice row too, although CodecSetZeroFlags gives -2 there when called on
    // its own, as the last test shows.
    EXPECT_EQ(inst->VideoOutFormat, -1);
    EXPECT_FLOAT_EQ(inst->FrameRate, 25.0f);
    EXPECT_EQ(inst->Threads, 0);
    // Each instance lives in a block of its own, sized by the codec's figure.
    void* const blocks[] = {pMemoryBlock, pMemoryBlock1, pMemoryBlock2, pMemoryBlock3,
                            pMemoryBlock4, pMemoryBlock5, pMemoryBlock6, pMemoryBlock7};
    EXPECT_EQ(static_cast<void*>(inst->Pool), blocks[i]);
    // TwoPictures1080 starts chains at 0 and 4, so slices 0 to 3 and 4 to 7 are linked separately.
    const bool starts = std::find(c.chainStarts.begin(), c.chainStarts.end(), i) != c.chainStarts.end();
    if (c.slices == 0) {
      EXPECT_EQ(inst->PrevSlice, nullptr);
      EXPECT_EQ(inst->NextSlice, nullptr);
    } else if (starts) {
      EXPECT_EQ(inst->PrevSlice, nullptr) << "slice " << i;
    } else {
      // Both directions of the link are checked. Every row lists slice 0 as a start, so i - 1
      // never drops below 0.
      EXPECT_EQ(inst->PrevSlice, SliceInstance(i - 1)) << "slice " << i;
      EXPECT_EQ(SliceInstance(i - 1)->NextSlice, inst) << "slice " << i;
    }
  }
  if (!c.sizes.empty() && c.slices != 0) {
    EXPECT_EQ(SliceInstance(static_cast<int>(c.sizes.size()) - 1)->NextSlice, nullptr);
  }

  StdoutCapture closing;
  EXPECT_EQ(CloseCodec(), 0);
  EXPECT_NE(closing.Finish().find("Close video codec...\nvideo codec closed...\n"), std::string::npos);
  for (int i = 0; i < kCodecSliceCount; ++i) EXPECT_EQ(SliceInstance(i), nullptr);
  EXPECT_EQ(pMemoryBlock, nullptr);
  EXPECT_EQ(pMemoryBlock7, nullptr);
}

const std::pair<int, int> k1920x272{1920, 272};
const std::pair<int, int> k3840x272{3840, 272};
const std::pair<int, int> k3840x128{3840, 128};

// The generator at the end turns each row's name into part of the test name, so names must be
// unique and hold only letters, digits or underscores. In UniformBands3840x1080 the heights come
// from the codec, since the row passes 0: seven bands of 128 make 896, and the 184 lines left
// round up to 192, a multiple of 16.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CodecSetupTest,
    testing::Values(
        LayoutCase{"Single", 720, 480, 0, 720, 480, -1, {{720, 480}}, {0},
                   "\nDecoder initialized, picture size=720x480\n"},
        LayoutCase{"TinySingleMadeSixteen", 8, 8, 0, 8, 8, -1, {{16, 16}}, {0},
                   "CodecInitDecompressor ...16x16...Enable2Slice=0 MultipleCPU=0\n"},
        LayoutCase{"TinySliceMadeSixteen", 16, 32, 2, 8, 8, -1, {{16, 16}, {16, 16}}, {0},
                   "CodecInitDecompressor ...16x16...Enable2Slice=2 MultipleCPU=0\n"},
        LayoutCase{"FourSlices1080", 1920, 1080, 4, 1920, 272, -1, {k1920x272, k1920x272, k1920x272, k1920x272}, {0},
                   "\nDecoder initialized, 4 Slices. Picture size=1920x1080  3DMode=0\n"},
        LayoutCase{"EightBands2160", 3840, 2160, 8, 3840, 272, 0,
                   {k3840x272, k3840x272, k3840x272, k3840x272, k3840x272, k3840x272, k3840x272, {3840, 256}},
                   {0}, "\nDecoder initialized, 8 Slices. Picture size=3840x2160  3DMode=0\n"},
        LayoutCase{"TwoPictures1080", 1920, 1080, 8, 1920, 272, -1,
                   {k1920x272, k1920x272, k1920x272, k1920x272, k1920x272, k1920x272, k1920x272, k1920x272},
                   {0, 4}, "\nDecoder initialized, 8 Slices. Picture size=1920x1080  3DMode=1\n"},
        LayoutCase{"UniformBands3840x1080", 3840, 1080, 8, 3840, 0, -1,
                   {k3840x128, k3840x128, k3840x128, k3840x128, k3840x128, k3840x128, k3840x128, {3840, 192}},
                   {0}, "\nDecoder initialized, 8 Slices. Picture size=3840x1080  3DMode=0\n"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(DecoderFixture, AFailedBlockAllocationEndsTheRunWithNothingLeft) {
  SetLayout(1920, 1080, 4, 1920, 272);
  FailCodecBlockAllocationForTest(1);
  StdoutCapture out;
  EXPECT_EQ(InitCodec(), 1);  // the run-failed status start-up ends with
  const std::string printed = out.Finish();
  // Whole megabytes, rounded down by the integer division. The figure comes from the codec's own
  // sizing function, so the test doesn't pin the amount.
  const int mb = CodecGetDecompressorMemory(1920, 272, 0) / 1048576;
  EXPECT_NE(printed.find("Codec Memory Allocation error (size=" + std::to_string(mb) + "MB), 1920x272"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("Decoder initialized"), std::string::npos);
  for (int i = 0; i < kCodecSliceCount; ++i) EXPECT_EQ(SliceInstance(i), nullptr) << "slice " << i;
  EXPECT_EQ(pMemoryBlock, nullptr);
  EXPECT_EQ(pMemoryBlock1, nullptr);
}

TEST_F(DecoderFixture, SidesAbove4096AreRefusedBeforeSizing) {
  // 4112 is the first multiple of 16 above 4096, tried on each side alone. The product of the last
  // pair, 10,000,000,000, would not fit a 32-bit int.
  for (auto [w, h] : {std::pair{4112, 480}, std::pair{720, 4112}, std::pair{100000, 100000}}) {
    SetLayout(w, h, 0, w, h);
    StdoutCapture out;
    EXPECT_EQ(InitCodec(), 1) << w << "x" << h;
    EXPECT_NE(out.Finish().find("Codec picture size refused"), std::string::npos);
    EXPECT_EQ(pCI, nullptr);
  }
}

TEST_F(DecoderFixture, ZeroFlagsFollowTheSliceCount) {
  SetLayout(720, 480, 0, 720, 480);
  ASSERT_EQ(InitCodec(), 0);
  // InitCodec already leaves -1, so another value is stored first to prove that the call resets
  // it.
  pCI->VideoOutFormat = 3;
  CodecSetZeroFlags(pCI);
  EXPECT_EQ(pCI->VideoOutFormat, -1);
  // Only the global changes; the instance is the one made for a single slice. The flag therefore
  // has to follow the setting at the time of the call.
  Enable2Slice = 2;
  CodecSetZeroFlags(pCI);
  EXPECT_EQ(pCI->VideoOutFormat, -2);
}

}  // namespace
}  // namespace zorl::test
