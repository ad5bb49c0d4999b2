// The macroblock parameters of P and I frames: pattern bytes, flag bits,
// quantiser nibbles and intra decisions, against payloads built by hand.
#include "Lib/encoder/block_parameter_coding.h"

#include <gtest/gtest.h>

#include <vector>

#include "Lib/common/codec_instance.h"
#include "tests/support/encoder_instance.h"
#include "tests/support/section_builder.h"

namespace {

using zorl::test::BitPacker;
using zorl::test::Decision;
using zorl::test::EncoderInstance;
using Bytes = std::vector<uint8_t>;

// The bytes written to each of the four output sections, cut to the used length so that they
// compare directly with payloads built by hand.
struct Produced {
  Bytes quant, pattern, flags, intra;
};

// Cuts off the filler behind the written bytes, so a section that received nothing yields an empty
// vector.
Bytes Used(const std::vector<uint8_t>& memory, const SectionBuffer& b) {
  return Bytes(memory.begin(), memory.begin() + SectionUsedBytes(&b));
}

Produced RunEncodeMBP(_CodecInstanceStruct* inst) {
  const size_t P = static_cast<size_t>(inst->Width) * inst->Height;
  // The 0xEE filler differs from zeroed memory, so a result byte that the coder counts as used but
  // never writes is likely to show up in the comparison.
  std::vector<uint8_t> q(3 * P + 5, 0xEE), p(P + 5, 0xEE), f(P + 5, 0xEE), d(P + 5, 0xEE);
  SectionBuffer quant = MakeSectionBuffer(q), pattern = MakeSectionBuffer(p), flags = MakeSectionBuffer(f),
                intra = MakeSectionBuffer(d);
  EXPECT_EQ(EncodeMBP(inst, inst->BlockDescriptorArea, &quant, &pattern, &flags, &intra), 0);
  return {Used(q, quant), Used(p, pattern), Used(f, flags), Used(d, intra)};
}

void Reset(_CodecInstanceStruct* inst) {
  // The first difference covers the Y and U descriptors, the second is the size of U and stands in
  // for V. This relies on the planes lying in the order Y, U, V, with both chroma planes equally
  // large.
  const int32_t n = static_cast<int32_t>(inst->BlockDescV - inst->BlockDescriptorArea) +
                    static_cast<int32_t>(inst->BlockDescV - inst->BlockDescU);
  for (int32_t i = 0; i < n; ++i) {
    inst->BlockDescriptorArea[i] = BlockDescriptor{};
    // Frame order becomes the starting state, so a test only has to mark the blocks that are in
    // field order.
    inst->BlockDescriptorArea[i].FrameOrder = 1;
  }
}

void SetMacroblockQuant(_CodecInstanceStruct* inst, int32_t tl, uint8_t q) {
  // The step of 4 to the lower pair is the number of luma blocks per row, so this helper fits only
  // pictures 32 pixels wide.
  for (int32_t i : {tl, tl + 1, tl + 4, tl + 5}) inst->BlockDescY[i].QuantIndex = q;
}

// 32 x 32, four macroblocks:
//   0: the worked example: q 7, TL intra in frame order, BR inter, V inter,
//      TR in field order;
//   1: nothing coded;
//   2: only chroma: q 5, U intra, V inter (4:2:2: also the lower V, intra);
//   3: half resolution: q 2, TL inter in field order (not sent in 4:2:2).
TEST(EncodeMBP, PFrameMacroblocks) {
  for (int32_t chroma : {kChroma420, kChroma422}) {
    EncoderInstance enc(32, 32, chroma);
    ASSERT_TRUE(enc.ok());
    _CodecInstanceStruct* inst = enc.get();
    inst->FrameType = kFrameP;
    Reset(inst);
    BlockDescriptor* Y = inst->BlockDescY;
    BlockDescriptor* U = inst->BlockDescU;
    BlockDescriptor* V = inst->BlockDescV;
    // Macroblock 2 starts the second macroblock row. With two chroma blocks per row that is index
    // 2 in 4:2:0; in 4:2:2 the first macroblock row takes two chroma rows, so it is index 4 and
    // the lower block is c2 + 2.
    const int32_t c2 = chroma == kChroma422 ? 4 : 2;  // chroma block of macroblock 2
    const int32_t c3 = c2 + 1;
    SetMacroblockQuant(inst, 0, 7);
    Y[0].NonZero = 1;
    Y[0].Intra = 1;
    Y[1].FrameOrder = 0;
    Y[5].NonZero = 1;
    V[0].NonZero = 1;
    V[0].QuantIndex = 7;
    SetMacroblockQuant(inst, 8, 5);
    U[c2].NonZero = 1;
    U[c2].Intra = 1;
    V[c2].NonZero = 1;
    if (chroma == kChroma422) {
      V[c2 + 2].NonZero = 1;
      V[c2 + 2].Intra = 1;
    }
    SetMacroblockQuant(inst, 10, 2);
    for (int32_t i : {10, 11, 14, 15}) Y[i].HalfRes = 1;
    Y[10].NonZero = 1;
    Y[10].FrameOrder = 0;
    Y[14].FrameOrder = 0;
    (void)c3;

    const Produced got = RunEncodeMBP(inst);
    const uint8_t mb2 = chroma == kChroma422 ? 0x83 : 0x03;
    const uint8_t mb3 = chroma == kChroma422 ? 0x20 : 0x60;
    // Bits 5 to 2 stand for the four luma blocks in raster order, bit 1 for U and bit 0 for V.
    // Macroblock 0 codes top left, bottom right and V: 0x20 + 0x04 + 0x01 = 0x25. In 4:2:2 the
    // lower V block adds 0x80.
    EXPECT_EQ(got.pattern, (Bytes{0x25, 0x00, mb2, mb3})) << chroma;
    BitPacker flags;
    for (uint32_t bit : {1, 0, 0, 1}) flags.PutBit(bit);
    EXPECT_EQ(got.flags, flags.bytes()) << chroma;
    // Nibbles fill the low half of a byte first: 7 and 5 make 0x57, then 2 starts the next byte.
    // Macroblock 1 has nothing coded and sends no nibble.
    EXPECT_EQ(got.quant, (Bytes{0x57, 0x02})) << chroma;
    // Each pair is the intra bit and its context, which is the quantiser plus 0 for Y, 128 for U
    // or 256 for V. So V at quantiser 7 uses 263 and U at 5 uses 133. Only coded blocks appear.
    std::vector<Decision> decisions = {{1, 7}, {0, 7}, {0, 263}, {1, 133}, {0, 261}};
    if (chroma == kChroma422) decisions.push_back({1, 261});
    decisions.push_back({0, 2});
    EXPECT_EQ(got.intra, zorl::test::EncodeDecisions(decisions)) << chroma;
  }
}

TEST(EncodeMBP, IFrameSendsThreeBitsAndANibblePerMacroblock) {
  EncoderInstance enc(48, 32);
  ASSERT_TRUE(enc.ok());
  _CodecInstanceStruct* inst = enc.get();
  inst->FrameType = kFrameI;
  Reset(inst);
  const int32_t bpr = 6;
  BitPacker flags, quant;
  for (int32_t mb = 0; mb < 6; ++mb) {
    // Macroblocks are three to a row and two blocks high, so mb 4 begins at block 1 x 12 + 1 x 2 =
    // 14.
    BlockDescriptor* tl = inst->BlockDescY + (mb / 3) * 2 * bpr + (mb % 3) * 2;
    tl->QuantIndex = static_cast<uint8_t>(3 * mb + 1);
    tl->HalfRes = static_cast<uint8_t>(mb % 2);
    tl->FrameOrder = static_cast<uint8_t>(mb % 3 == 0 ? 0 : 1);
    tl[1].FrameOrder = static_cast<uint8_t>(mb < 3 ? 0 : 2);  // non-zero counts as 1
    // The order of these three calls is the order expected in the stream: half resolution, then
    // the frame order of the top left and top right blocks.
    flags.PutBit(mb % 2);
    flags.PutBit(mb % 3 == 0 ? 0 : 1);
    flags.PutBit(mb < 3 ? 0 : 1);
    quant.PutNibble(3 * mb + 1);
  }
  const Produced got = RunEncodeMBP(inst);
  EXPECT_EQ(got.flags, flags.bytes());
  EXPECT_EQ(got.quant, quant.bytes());
  EXPECT_TRUE(got.pattern.empty());
  EXPECT_TRUE(got.intra.empty());
}

}  // namespace
