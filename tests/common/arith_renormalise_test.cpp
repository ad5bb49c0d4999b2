// The binary coder renormalises a run of doublings at a time. Checked here
// against a coder that doubles the interval once per step (the plain form of
// the same arithmetic): after every decision both hold the same range, low
// end, bit counter, input byte and stream position, and they write and read
// the same bytes. Skewed contexts make long runs of doublings that cross byte
// boundaries, and the decoder is also run on random bytes, which drive it
// through intervals an encoder would never leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "Lib/common/arith_binary.h"
#include "Lib/common/section_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One doubling per step.
struct StepCoder {
  int32_t range;
  uint32_t low;
  int32_t bitCounter;
  int32_t inputByte;
  uint32_t value;
};

void StepEncode(StepCoder* c, SectionBuffer* out, uint32_t bit, uint32_t n0, uint32_t n1) {
  int32_t lps;
  const int32_t r = zorl::arith::LpsWidth(c->range, n0, n1, &lps);
  if (static_cast<int32_t>(bit != 0) == lps) {
    c->low += static_cast<uint32_t>(c->range - r);
    c->range = r;
  } else {
    c->range -= r;
  }
  while (c->range < 128) {
    c->range <<= 1;
    c->low <<= 1;
    if (c->bitCounter == -1) {
      c->bitCounter = -8;
      SectionStoreByte(out, out->BytePos, c->low >> 24);
      ++out->BytePos;
      c->low &= 0xFFFFFFu;
      if (0xFFFFFFu - c->low < static_cast<uint32_t>(c->range)) c->range = static_cast<int32_t>(0xFFFFFFu - c->low);
    } else {
      ++c->bitCounter;
    }
  }
}

uint32_t StepDecode(StepCoder* c, SectionReader* in, uint32_t n0, uint32_t n1) {
  int32_t lps;
  const int32_t r = zorl::arith::LpsWidth(c->range, n0, n1, &lps);
  const uint32_t t = c->low + static_cast<uint32_t>(c->range - r);
  uint32_t bit;
  if (c->value >= t) {
    bit = static_cast<uint32_t>(lps);
    c->low = t;
    c->range = r;
  } else {
    bit = static_cast<uint32_t>(1 - lps);
    c->range -= r;
  }
  while (c->range < 128) {
    c->range <<= 1;
    c->low <<= 1;
    c->value = (c->value << 1) | ((static_cast<uint32_t>(c->inputByte) >> (-1 - c->bitCounter)) & 1u);
    if (c->bitCounter == -1) {
      c->bitCounter = -8;
      c->low &= 0xFFFFFFu;
      c->value &= 0xFFFFFFu;
      c->inputByte = static_cast<int32_t>(SectionNextByte(in));
      if (0xFFFFFFu - c->low < static_cast<uint32_t>(c->range)) c->range = static_cast<int32_t>(0xFFFFFFu - c->low);
    } else {
      ++c->bitCounter;
    }
  }
  return bit;
}

// A decoder's record and its input's position against the one-doubling
// model's.
testing::AssertionResult MatchesStep(const AC_CoderState& s, const SectionReader& in, const StepCoder& ref,
                                     const SectionReader& refIn) {
  if (s.Range != ref.range) return testing::AssertionFailure() << "range " << s.Range << ", model " << ref.range;
  if (s.Low != ref.low) return testing::AssertionFailure() << "low " << s.Low << ", model " << ref.low;
  if (s.CodeValue != ref.value) return testing::AssertionFailure() << "value " << s.CodeValue << ", model " << ref.value;
  if (s.BitCounter != ref.bitCounter) {
    return testing::AssertionFailure() << "bit counter " << s.BitCounter << ", model " << ref.bitCounter;
  }
  if (s.InputByte != ref.inputByte) {
    return testing::AssertionFailure() << "input byte " << s.InputByte << ", model " << ref.inputByte;
  }
  if (in.BytePos != refIn.BytePos) {
    return testing::AssertionFailure() << "byte position " << in.BytePos << ", model " << refIn.BytePos;
  }
  return testing::AssertionSuccess();
}

StepCoder StepOf(const AC_CoderState& s) { return {s.Range, s.Low, s.BitCounter, s.InputByte, s.CodeValue}; }

// Contexts from nearly certain to even, so runs of one to seven doublings
// all occur, many of them across a byte boundary.
struct Mix {
  const char* name;
  double skew;  // chance that a decision follows its context's favourite
  int contexts;
};
constexpr Mix kMixes[] = {{"even", 0.5, 64}, {"skewed", 0.97, 16}, {"nearly certain", 0.999, 4}, {"mixed", 0.8, 1024}};

TEST(ArithRenormalise, EncoderMatchesOneDoublingPerStep) {
  for (const Mix& mix : kMixes) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << mix.name << " seed " << seed);
      std::mt19937 rng(seed);
      std::bernoulli_distribution follow(mix.skew);
      constexpr int kDecisions = 20000;
      Bytes fast(kDecisions + 16, 0), step(kDecisions + 16, 0);
      SectionBuffer fastOut = MakeSectionBuffer(fast);
      SectionBuffer stepOut = MakeSectionBuffer(step);
      AC_CoderState coder;
      AC_Init_Coder(&coder, &fastOut);
      StepCoder ref = StepOf(coder);
      std::vector<uint16_t> counts(kACContexts, 0);
      for (int i = 0; i < kDecisions; ++i) {
        const int context = static_cast<int>(rng() % static_cast<uint32_t>(mix.contexts));
        const uint32_t bit = follow(rng) ? (context & 1) : 1 - (context & 1);
        const uint32_t w = counts[context];
        StepEncode(&ref, &stepOut, bit, w >> 8, w & 0xFF);
        counts[context] = zorl::arith::AdaptWord(w, bit);
        AC_Code_Bit(&coder, static_cast<int32_t>(bit), context);
        ASSERT_EQ(coder.Range, ref.range) << "decision " << i;
        ASSERT_EQ(coder.Low, ref.low) << "decision " << i;
        ASSERT_EQ(coder.BitCounter, ref.bitCounter) << "decision " << i;
        ASSERT_EQ(fastOut.BytePos, stepOut.BytePos) << "decision " << i;
      }
      EXPECT_GT(fastOut.BytePos, 0);
      EXPECT_EQ(fast, step);
    }
  }
}

TEST(ArithRenormalise, DecoderMatchesOneDoublingPerStepOnAnyBytes) {
  for (const Mix& mix : kMixes) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << mix.name << " seed " << seed);
      std::mt19937 rng(seed * 7919u);
      // Random bytes, then a run of 0xFF and one of zeros: the two ends of
      // the interval.
      Bytes input(3000);
      for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
      input.insert(input.end(), 200, 0xFF);
      input.insert(input.end(), 200, 0x00);
      SectionReader fastIn = MakeSectionReader(input);
      SectionReader stepIn = MakeSectionReader(input);
      AC_CoderState decoder;
      AC_Init_Decoder(&decoder, &fastIn);
      stepIn.BytePos = fastIn.BytePos;
      StepCoder ref = StepOf(decoder);
      std::vector<uint16_t> counts(kACContexts, 0);
      for (int i = 0; i < 30000; ++i) {
        const int context = static_cast<int>(rng() % static_cast<uint32_t>(mix.contexts));
        const uint32_t w = counts[context];
        const uint32_t expected = StepDecode(&ref, &stepIn, w >> 8, w & 0xFF);
        counts[context] = zorl::arith::AdaptWord(w, expected);
        ASSERT_EQ(static_cast<uint32_t>(AC_Decode_Bit(&decoder, context)), expected) << "decision " << i;
        ASSERT_TRUE(MatchesStep(decoder, fastIn, ref, stepIn)) << "decision " << i;
      }
    }
  }
}

// The callers that decode runs of decisions keep the decoder in a
// DecisionReader: the record must hold, whenever a reader ends, exactly what
// single AC_Decode_Bit steps leave in it. Runs of random length (some empty)
// alternate between a reader and single steps, on two records at once, with
// counts from contexts and given directly.
TEST(ArithRenormalise, DecisionReadersLeaveTheRecordOfSingleSteps) {
  for (const Mix& mix : kMixes) {
    SCOPED_TRACE(mix.name);
    std::mt19937 rng(4099);
    Bytes input(4000);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    SectionReader inA = MakeSectionReader(input), inB = MakeSectionReader(input);
    SectionReader stepIn = MakeSectionReader(input);
    AC_CoderState a, b;
    AC_Init_Decoder(&a, &inA);
    AC_Init_Decoder(&b, &inB);
    stepIn.BytePos = inA.BytePos;
    StepCoder ref = StepOf(a);
    std::vector<uint16_t> counts(kACContexts, 0);
    std::vector<uint8_t> n0(256, 0), n1(256, 0);
    int decisions = 0;
    for (int run = 0; run < 1500; ++run) {
      const int length = static_cast<int>(rng() % 40);
      const bool useReader = run % 2 == 0;
      const bool direct = run % 3 == 0;  // WithCounts instead of Bit
      std::vector<uint32_t> got;
      {
        // Readers only for the runs that use them: a record is not touched
        // by anything else while a reader works on it.
        std::optional<zorl::arith::DecisionReader> oa, ob;
        if (useReader) {
          oa.emplace(&a);
          ob.emplace(&b);
        }
        std::mt19937 pick(static_cast<uint32_t>(run));
        for (int i = 0; i < length; ++i) {
          const int context = static_cast<int>(pick() % static_cast<uint32_t>(mix.contexts));
          if (direct) {
            const uint32_t index = static_cast<uint32_t>(context) & 0xFF;
            uint32_t bit, other;
            if (useReader) {
              bit = oa->WithCounts(n0[index], n1[index]);
              other = ob->WithCounts(n0[index], n1[index]);
            } else {
              bit = zorl::arith::DecodeWithCounts(&a, n0[index], n1[index]);
              other = zorl::arith::DecodeWithCounts(&b, n0[index], n1[index]);
            }
            ASSERT_EQ(bit, other);
            const uint32_t expected = StepDecode(&ref, &stepIn, n0[index], n1[index]);
            ASSERT_EQ(bit, expected) << "decision " << decisions;
            zorl::arith::AdaptCounts(&n0[index], &n1[index], bit);
          } else {
            const uint32_t w = counts[static_cast<size_t>(context)];
            const uint32_t expected = StepDecode(&ref, &stepIn, w >> 8, w & 0xFF);
            counts[static_cast<size_t>(context)] = zorl::arith::AdaptWord(w, expected);
            const uint32_t bit = useReader ? oa->Bit(context) : static_cast<uint32_t>(AC_Decode_Bit(&a, context));
            const uint32_t other = useReader ? ob->Bit(context) : static_cast<uint32_t>(AC_Decode_Bit(&b, context));
            ASSERT_EQ(bit, expected) << "decision " << decisions;
            ASSERT_EQ(other, expected) << "decision " << decisions;
          }
          ++decisions;
        }
      }
      ASSERT_TRUE(MatchesStep(a, inA, ref, stepIn)) << "run " << run;
      ASSERT_EQ(std::memcmp(a.Contexts, b.Contexts, sizeof(a.Contexts)), 0) << "run " << run;
      ASSERT_EQ(b.Range, a.Range);
      ASSERT_EQ(b.CodeValue, a.CodeValue);
      ASSERT_EQ(inB.BytePos, inA.BytePos);
    }
    EXPECT_GT(inA.BytePos, 200);  // many byte boundaries crossed inside and outside readers
  }
}

// The byte boundary clamps the range to the room left above the low end
// (room = 0xFFFFFF - L, L masked) when the room is smaller. Scaled to the
// boundary, L and the range end in at least as many zero bits as doublings
// were due in the byte, so room - range is one less than a multiple of
// 2^due: never 0, and one above the range only with one doubling due. Low
// ends that close to the top are too rare for the random runs above to land
// on, so the decoder's record is set up here one decision before each of
// them (delta = room - range at the boundary) and every reader form is
// compared with the plain steps for that decision and a few after it.
struct BoundaryCase {
  const char* name;
  int32_t due;      // doublings left in the byte before the decision, 1..8
  int32_t range;    // R before the decision
  uint32_t n0, n1;  // the decision's counts
  bool lpsTaken;    // the less probable part is decoded
  int32_t delta;    // room - range, with both scaled to the boundary
};
constexpr BoundaryCase kBoundaryCases[] = {
    {"one due, less probable, room one above", 1, 128, 250, 1, true, 1},
    {"one due, less probable, room one below", 1, 128, 250, 1, true, -1},
    {"one due, less probable, room three above", 1, 128, 250, 1, true, 3},
    {"one due, less probable, room three below", 1, 128, 250, 1, true, -3},
    {"one due, less probable, room 1 (width 2)", 1, 128, 250, 1, true, 1 - 4},
    {"one due, more probable, room one above", 1, 130, 10, 10, false, 1},
    {"one due, more probable, room one below", 1, 130, 10, 10, false, -1},
    {"one due, more probable, room three above", 1, 130, 10, 10, false, 3},
    {"one due, favouring 1, room one above", 1, 200, 3, 90, true, 1},
    {"one due, favouring 1, room one below", 1, 200, 3, 90, true, -1},
    {"two due, room one below", 2, 128, 250, 1, true, -1},
    {"two due, room three above", 2, 128, 250, 1, true, 3},
    {"six due, room one below", 6, 128, 250, 1, true, -1},
    {"six due, room 63 above", 6, 128, 250, 1, true, 63},
};

enum class ReaderForm { kWithCounts, kBit, kEvenBit };

// One case in one form; a failure ends only this case.
void CheckBoundaryCase(const BoundaryCase& c, ReaderForm form) {
  int32_t lps;
  const int32_t r = zorl::arith::LpsWidth(c.range, c.n0, c.n1, &lps);
  const int32_t after = c.lpsTaken ? r : c.range - r;
  const uint32_t scaledRange = static_cast<uint32_t>(after) << c.due;
  ASSERT_LT(scaledRange, 256u);  // the decision reaches the boundary
  ASSERT_GE(static_cast<int32_t>(scaledRange) + c.delta, 1);  // the room is never 0
  const uint32_t low24 = 0xFFFFFFu - scaledRange - static_cast<uint32_t>(c.delta);
  ASSERT_EQ(low24 & ((1u << c.due) - 1u), 0u);  // a low end the doublings can make
  const uint32_t lowAfter = low24 >> c.due;
  const uint32_t low = c.lpsTaken ? lowAfter - static_cast<uint32_t>(c.range - r) : lowAfter;
  const Bytes input = {0x3C, 0xFF, 0x00, 0x81, 0x7E, 0xC3, 0x18, 0xE7};
  SectionReader in = MakeSectionReader(input);
  SectionReader stepIn = MakeSectionReader(input);
  AC_CoderState s;
  std::memset(&s, 0, sizeof(s));
  s.Range = c.range;
  s.Low = low;
  s.BitCounter = -c.due;
  s.InputByte = 0xA5;
  s.CodeValue = c.lpsTaken ? lowAfter : low;  // inside the part decoded
  s.In = &in;
  StepCoder ref = StepOf(s);
  constexpr int kContext = 77;
  for (int i = 0; i < 12; ++i) {
    const uint32_t expected = StepDecode(&ref, &stepIn, c.n0, c.n1);
    if (i == 0) {
      ASSERT_EQ(expected, static_cast<uint32_t>(c.lpsTaken ? lps : 1 - lps));
    }
    uint32_t bit;
    s.Contexts[kContext] = static_cast<uint16_t>(c.n0 << 8 | c.n1);
    if (form == ReaderForm::kWithCounts) {
      bit = zorl::arith::DecodeWithCounts(&s, c.n0, c.n1);
    } else if (form == ReaderForm::kBit) {
      bit = static_cast<uint32_t>(AC_Decode_Bit(&s, kContext));
    } else {
      zorl::arith::DecisionReader reader(&s);
      bit = reader.EvenBit(kContext);
    }
    ASSERT_EQ(bit, expected) << "decision " << i;
    ASSERT_TRUE(MatchesStep(s, in, ref, stepIn)) << "decision " << i;
  }
}

TEST(ArithRenormalise, ByteBoundaryClampNearTheRange) {
  for (const BoundaryCase& c : kBoundaryCases) {
    for (const ReaderForm form : {ReaderForm::kWithCounts, ReaderForm::kBit, ReaderForm::kEvenBit}) {
      SCOPED_TRACE(testing::Message() << c.name << ", form " << static_cast<int>(form));
      CheckBoundaryCase(c, form);
    }
  }
}

}  // namespace
