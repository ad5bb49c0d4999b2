// The motion field's decisions as laid out for the section coders: each
// value's bin words against the decisions the field's coding defines.

#include "Lib/encoder/motion_field_bins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Lib/common/block_measures.h"

namespace motion_field_bins_test {

using namespace zorl::motion_field;

constexpr uint16_t kUntouched = 0xA5A5;

uint16_t Word(int bit, int context) { return static_cast<uint16_t>(bit << 15 | (context & 1023)); }

// The gamma decisions of |v| + 1 in class b, one by one.
std::vector<uint16_t> GammaWords(int32_t v, int32_t b) {
  const int64_t m = (v < 0 ? -static_cast<int64_t>(v) : v) + 1;
  int k = 0;
  while ((m >> (k + 1)) != 0) ++k;
  std::vector<uint16_t> words;
  for (int i = 0; i < k; ++i) words.push_back(Word(0, 16 * b + i));
  words.push_back(Word(1, 16 * b + k));
  for (int i = 0; i < k; ++i) words.push_back(Word(static_cast<int>((m >> i) & 1), 512 + i));
  return words;
}

TEST(MotionFieldBins, MagnitudesAreTheGammaDecisions) {
  // Both sides of the short form's limit (|v| + 1 = 15, 16), the extremes
  // of a 16-bit component's difference, and every class.
  const int32_t values[] = {0, 1, -1, 2, -3, 6, -7, 13, 14, -14, 15, -15, 16, 100, -4095, 8191, -8191, 65535, -65535};
  for (int32_t b = 0; b < 8; ++b) {
    for (int32_t v : values) {
      SCOPED_TRACE("value " + std::to_string(v) + " class " + std::to_string(b));
      const std::vector<uint16_t> expected = GammaWords(v, b);
      const size_t room = std::max<size_t>(kShortMagnitudeStore, kMostMagnitudeBins);
      // Words before the value's place stand for an earlier value's.
      std::vector<uint16_t> out(3 + room + 4, kUntouched);
      uint16_t* end = PutMagnitude(out.data() + 3, v, b);
      ASSERT_EQ(end - (out.data() + 3), static_cast<std::ptrdiff_t>(expected.size()));
      EXPECT_EQ(std::vector<uint16_t>(out.begin() + 3, out.begin() + 3 + static_cast<std::ptrdiff_t>(expected.size())),
                expected);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], kUntouched) << "word before the value";
      for (size_t i = 3 + room; i < out.size(); ++i) EXPECT_EQ(out[i], kUntouched) << "word past the room";
    }
  }
}

TEST(MotionFieldBins, ValuesFollowOneAnotherWithoutGaps) {
  // The short form stores more words than it keeps: the next value's
  // words must replace them.
  const int32_t values[] = {5, 0, -14, 300, 1, -2, 0, 7};
  std::vector<uint16_t> out(std::size(values) * kMostMagnitudeBins + kShortMagnitudeStore, kUntouched);
  std::vector<uint16_t> expected;
  uint16_t* at = out.data();
  for (int32_t v : values) {
    at = PutMagnitude(at, v, 3);
    const std::vector<uint16_t> words = GammaWords(v, 3);
    expected.insert(expected.end(), words.begin(), words.end());
  }
  EXPECT_EQ(std::vector<uint16_t>(out.data(), at), expected);
}

struct SignCase {
  int32_t v, b;
  int32_t count;
  uint16_t word;
};

TEST(MotionFieldBins, SignsOnlyOfNonZeroValues) {
  const SignCase cases[] = {
      {0, 3, 0, 0}, {1, 3, 1, Word(0, 3)}, {-1, 3, 1, Word(1, 3)}, {-65535, 7, 1, Word(1, 7)}, {65535, 0, 1, Word(0, 0)},
  };
  for (const SignCase& c : cases) {
    uint16_t out[2] = {kUntouched, kUntouched};
    const uint16_t* end = PutSign(out, c.v, c.b);
    EXPECT_EQ(end - out, c.count) << c.v;
    if (c.count != 0) {
      EXPECT_EQ(out[0], c.word) << c.v;
    }
    EXPECT_EQ(out[1], kUntouched) << c.v;
  }
}

struct ModeCase {
  uint32_t mode;
  int32_t context;
  std::vector<uint16_t> words;
};

TEST(MotionFieldBins, ModesAndTheirContexts) {
  const ModeCase cases[] = {
      {1, 200, {Word(0, 200)}},
      {0, 200, {Word(1, 200), Word(0, 201)}},
      {2, 200, {Word(1, 200), Word(1, 201), Word(0, 202)}},
      {3, 200, {Word(1, 200), Word(1, 201), Word(1, 202)}},
      // Contexts wrap at 1024, as the coder takes them.
      {3, 1023, {Word(1, 1023), Word(1, 0), Word(1, 1)}},
      {0, 1023 + 2 * 1024, {Word(1, 1023), Word(0, 0)}},
  };
  for (const ModeCase& c : cases) {
    uint16_t out[3] = {kUntouched, kUntouched, kUntouched};
    uint16_t* end = PutMode(out, c.context, c.mode);
    EXPECT_EQ(std::vector<uint16_t>(out, end), c.words) << "mode " << c.mode << " context " << c.context;
  }
}

TEST(MotionFieldBins, PredictionWithoutBranchIsTheRoundedMean) {
  // Every sum of two components in the field's range and beyond, and the
  // 16-bit extremes.
  for (int32_t s = -2 * 8192; s <= 3 * 8192; ++s) {
    const int32_t a = s / 2, b = s - s / 2;
    ASSERT_EQ(PredictWithoutBranch(a, b), AverageBiasedComponents(a, b)) << a << " + " << b;
  }
  const int32_t edges[] = {-32768, -32767, -1, 0, 1, 4095, 4096, 4097, 8191, 8192, 32767};
  for (int32_t a : edges) {
    for (int32_t b : edges) EXPECT_EQ(PredictWithoutBranch(a, b), AverageBiasedComponents(a, b)) << a << " + " << b;
  }
}

}  // namespace motion_field_bins_test
