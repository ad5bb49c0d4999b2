// The small readers of the ZORL4 enumerative code: bounded numbers, bit
// lines with a known number of ones, arrays with a known sum and maximum,
// and the coefficient vectors built from them.
//
// The code nests (a bit line is made of three smaller ones, an array of a
// complement or of two smaller arrays), and how deep it nests is the
// stream's choice, so the nesting runs on explicit stacks rather than on the
// call stack: a bit line's parts on a small fixed stack (their number of
// ones at least halves at each level), an array's pending steps on a heap
// vector whose every level takes scratch and stream bits.
#include <algorithm>
#include <array>
#include <vector>

#include "Lib/receiver/zorl4_residual.h"

namespace zorl::receiver {

namespace {

void PutLineBit(std::span<uint8_t> line, int64_t j, uint32_t bit) {
  uint8_t& byte = line[static_cast<size_t>(j >> 3)];
  const uint8_t mask = static_cast<uint8_t>(1u << (j & 7));
  byte = bit ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

uint32_t LineBit(std::span<const uint8_t> line, int64_t j) { return (line[static_cast<size_t>(j >> 3)] >> (j & 7)) & 1u; }

// A part of a bit line still to read; `invert` is set inside an odd number
// of complements, so the part's bits are written inverted.
struct LineTask {
  int64_t first, count, ones;
  bool invert;
};

}  // namespace

int64_t ZORL4_Unpack_Num(int64_t maximum, Zorl4Bits& bits) {
  int64_t value = 0;
  int64_t m = maximum;
  while (m > 0 && !bits.failed) {
    if (m == 1) {
      value += bits.Bit();
      break;
    }
    const int64_t h = (m + 1) / 2;
    if (bits.Bit()) {
      value += h;
      m -= h;
    } else {
      m = h - 1;
    }
  }
  return bits.failed ? 0 : value;
}

bool ZORL4_Unpack_BitLine(std::span<uint8_t> line, int64_t first, int64_t count, int64_t ones, Zorl4Bits& bits) {
  if (count <= 0) return !bits.failed;
  if (first < 0 || ones < 0 || ones > count) return false;
  if (static_cast<uint64_t>(first) + static_cast<uint64_t>(count) > 8 * static_cast<uint64_t>(line.size())) return false;

  // The ones at least halve from a part to its sub-parts (a complement
  // turns ones > count / 2 into fewer), so 64 levels of three parts each
  // are far more than any line can need.
  std::array<LineTask, 3 * 64> stack;
  size_t depth = 0;
  stack[depth++] = LineTask{first, count, ones, false};
  while (depth > 0) {
    if (bits.failed) return false;
    const LineTask t = stack[--depth];
    const uint32_t zero = t.invert ? 1u : 0u;
    const uint32_t one = zero ^ 1u;
    if (t.count <= 0) continue;
    if (t.count == 1) {
      PutLineBit(line, t.first, t.ones != 0 ? one : zero);
      continue;
    }
    if (t.ones == 0 || t.ones == 1) {
      for (int64_t j = 0; j < t.count; ++j) PutLineBit(line, t.first + j, zero);
      if (t.ones == 1) PutLineBit(line, t.first + ZORL4_Unpack_Num(t.count - 1, bits), one);
      continue;
    }
    if (t.count < 2 * t.ones) {
      // The complement: its ones are this line's zeros.
      stack[depth++] = LineTask{t.first, t.count, t.count - t.ones, !t.invert};
      continue;
    }
    const int64_t K = t.ones;
    const int64_t D = (K - 2) / 4;
    const int64_t E = (K - 2 - D) / 3;
    const int64_t F = K - 2 - D - E;
    const int64_t Z = t.count - K;
    const int64_t G = ZORL4_Unpack_Num(Z, bits);
    const int64_t H = ZORL4_Unpack_Num(Z - G, bits);
    if (bits.failed) return false;
    // first part (D + H bits, D ones), a one, middle part (F + G bits, F
    // ones), a one, last part (the rest, E ones); read in that order.
    const int64_t firstLen = D + H;
    const int64_t middleLen = F + G;
    const int64_t lastLen = t.count - firstLen - middleLen - 2;
    PutLineBit(line, t.first + firstLen, one);
    PutLineBit(line, t.first + firstLen + 1 + middleLen, one);
    if (depth + 3 > stack.size()) return false;
    stack[depth++] = LineTask{t.first + firstLen + middleLen + 2, lastLen, E, t.invert};
    stack[depth++] = LineTask{t.first + firstLen + 1, middleLen, F, t.invert};
    stack[depth++] = LineTask{t.first, firstLen, D, t.invert};
  }
  return !bits.failed;
}

namespace {

// One array still being read. An array that is a complement or a mean split
// waits, after its sub-arrays are read, for its second stage.
struct ArrayTask {
  enum Stage : uint8_t { kStart, kAfterComplement, kAfterSplit };
  uint16_t* out;
  int64_t n, a, s;
  Stage stage;
  size_t mark;             // scratch to give back when the task ends
  const uint8_t* high;     // mean split: the line marking the high values
  const uint16_t* excess;  // mean split: the excesses of the high values
  const uint16_t* low;     // mean split: the low values
  int64_t m;               // mean split: the mean
};

// Larger than any count of a plane's blocks and any value the magnitude
// list can give.
constexpr int64_t kMaxCount = int64_t{1} << 30;
constexpr int64_t kMaxValue = (int64_t{1} << (4 * kZorl4MaxNibbles)) - 1;

void FillValues(uint16_t* out, int64_t n, int64_t v) { std::fill(out, out + n, static_cast<uint16_t>(v)); }

// The first stage of one array. Pushes sub-arrays (and keeps the task for
// its second stage) or finishes it; false refuses.
bool StartArray(std::vector<ArrayTask>& stack, Zorl4Bits& bits, Zorl4Scratch& scratch) {
  ArrayTask t = stack.back();
  stack.pop_back();
  const int64_t N = t.n, S = t.s;
  const int64_t A = std::min(t.a, S);
  // No values cannot hold a sum; values cannot make a negative sum, nor one
  // beyond N x A. The bounds keep N x A inside 64 bits.
  if (N <= 0) return S == 0;
  if (N > kMaxCount || A > kMaxValue || S < 0 || A < 0 || S > N * A) return false;
  uint16_t* const out = t.out;

  if (N == 1) {
    out[0] = static_cast<uint16_t>(S);
  } else if (S == 0) {
    FillValues(out, N, 0);
  } else if (S == N * A) {
    FillValues(out, N, A);
  } else if (S == 1) {
    FillValues(out, N, 0);
    out[ZORL4_Unpack_Num(N - 1, bits)] = 1;
  } else if (S == N * A - 1) {
    FillValues(out, N, A);
    out[ZORL4_Unpack_Num(N - 1, bits)] = static_cast<uint16_t>(A - 1);
  } else if (A == 1) {
    uint8_t* line = scratch.Take<uint8_t>(static_cast<uint64_t>(N + 7) / 8);
    if (line == nullptr) return false;
    const std::span<uint8_t> l(line, static_cast<size_t>(N + 7) / 8);
    if (!ZORL4_Unpack_BitLine(l, 0, N, S, bits)) return false;
    for (int64_t i = 0; i < N; ++i) out[i] = static_cast<uint16_t>(LineBit(l, i));
    scratch.Release(t.mark);
  } else if (N <= 3) {
    int64_t rest = S;
    int64_t i = 0;
    while (i < N) {
      const int64_t v = ZORL4_Unpack_Num(std::min(A, rest), bits);
      out[i++] = static_cast<uint16_t>(v);
      rest -= v;
      if (rest == 0) {
        FillValues(out + i, N - i, 0);
        break;
      }
      if (rest == (N - i) * A) {
        FillValues(out + i, N - i, A);
        rest = 0;
        break;
      }
    }
    // Values that leave part of the sum unused describe no array.
    if (rest != 0) return false;
  } else if (2 * S > N * A) {
    t.a = A;
    t.stage = ArrayTask::kAfterComplement;
    stack.push_back(t);
    stack.push_back(ArrayTask{out, N, A, N * A - S, ArrayTask::kStart, scratch.Mark(), nullptr, nullptr, nullptr, 0});
  } else if (S <= N) {
    // S ones and N - 1 zeros: a one adds to the current value, a zero moves
    // to the next.
    const int64_t len = N + S - 1;
    uint8_t* line = scratch.Take<uint8_t>(static_cast<uint64_t>(len + 7) / 8);
    if (line == nullptr) return false;
    const std::span<uint8_t> l(line, static_cast<size_t>(len + 7) / 8);
    if (!ZORL4_Unpack_BitLine(l, 0, len, S, bits)) return false;
    FillValues(out, N, 0);
    int64_t index = 0, seen = 0;
    for (int64_t j = 0; j < len && seen < S; ++j) {
      if (LineBit(l, j)) {
        ++out[index];
        ++seen;
      } else if (++index >= N) {
        return false;
      }
    }
    scratch.Release(t.mark);
  } else {
    // Mean split (N < S <= N x A / 2): which values lie above the mean m,
    // how the sum divides between high and low values, then the excesses of
    // the high values over m + 1 and the low values.
    const int64_t m = S / N, o = S % N;
    const int64_t Ap = A - m;  // at least 1: m <= A / 2
    const int64_t r = (Ap + o - 1) / Ap;
    const int64_t u = r + ZORL4_Unpack_Num(std::min(S / (m + 1), N - 1) - r, bits);
    if (u < 0 || u >= N) return false;
    uint8_t* line = scratch.Take<uint8_t>(static_cast<uint64_t>(N + 7) / 8);
    if (line == nullptr) return false;
    if (!ZORL4_Unpack_BitLine(std::span<uint8_t>(line, static_cast<size_t>(N + 7) / 8), 0, N, u, bits)) return false;
    const int64_t V = m * (N - u), W = u * Ap, X = std::max<int64_t>(u - o, 0);
    const int64_t D = ZORL4_Unpack_Num(std::min(V, W - o) - X, bits);
    const int64_t L = V - X - D;
    const int64_t E = S - u * (m + 1) - L;
    uint16_t* excess = scratch.Take<uint16_t>(static_cast<uint64_t>(u));
    uint16_t* low = scratch.Take<uint16_t>(static_cast<uint64_t>(N - u));
    if (excess == nullptr || low == nullptr) return false;
    t.stage = ArrayTask::kAfterSplit;
    t.high = line;
    t.excess = excess;
    t.low = low;
    t.m = m;
    stack.push_back(t);
    // Read in this order: the excesses, then the low values.
    stack.push_back(ArrayTask{low, N - u, m, L, ArrayTask::kStart, scratch.Mark(), nullptr, nullptr, nullptr, 0});
    stack.push_back(ArrayTask{excess, u, Ap - 1, E, ArrayTask::kStart, scratch.Mark(), nullptr, nullptr, nullptr, 0});
    return !bits.failed;
  }
  if (t.stage == ArrayTask::kStart) scratch.Release(t.mark);
  return !bits.failed;
}

void FinishArray(ArrayTask& t, Zorl4Scratch& scratch) {
  if (t.stage == ArrayTask::kAfterComplement) {
    for (int64_t i = 0; i < t.n; ++i) t.out[i] = static_cast<uint16_t>(t.a - t.out[i]);
  } else {
    // The line holds exactly as many ones as there are excesses.
    const std::span<const uint8_t> high(t.high, static_cast<size_t>(t.n + 7) / 8);
    int64_t h = 0, l = 0;
    for (int64_t i = 0; i < t.n; ++i) {
      t.out[i] = LineBit(high, i) ? static_cast<uint16_t>(t.m + 1 + t.excess[h++]) : t.low[l++];
    }
  }
  scratch.Release(t.mark);
}

}  // namespace

bool ZORL4_Unpack_Array(std::span<uint16_t> values, int64_t count, int64_t maximum, int64_t sum, Zorl4Bits& bits,
                        Zorl4Scratch& scratch) {
  if (count <= 0) return sum == 0 && !bits.failed;
  if (static_cast<uint64_t>(count) > values.size()) return false;
  std::vector<ArrayTask> stack;
  stack.push_back(
      ArrayTask{values.data(), count, maximum, sum, ArrayTask::kStart, scratch.Mark(), nullptr, nullptr, nullptr, 0});
  while (!stack.empty()) {
    if (bits.failed) return false;
    if (stack.back().stage == ArrayTask::kStart) {
      if (!StartArray(stack, bits, scratch)) return false;
    } else {
      ArrayTask t = stack.back();
      stack.pop_back();
      FinishArray(t, scratch);
    }
  }
  return !bits.failed;
}

bool DecodeResidual_ZORL4_Z_Unpack(std::span<int16_t> coefficients, int64_t count, Zorl4Bits& bits,
                                   Zorl4Scratch& scratch) {
  if (count < 0 || static_cast<uint64_t>(count) > coefficients.size()) return false;
  const int64_t step = 256 * static_cast<int64_t>(bits.Bit()) + ZORL4_Unpack_Num(255, bits);
  if (bits.failed) return false;
  int16_t* const c = coefficients.data();
  if (step == 0 || count == 0) {
    std::fill(c, c + count, int16_t{0});
    return true;
  }
  // Largest magnitude: nibbles, least significant first, each after a 1.
  int64_t A = 0;
  for (int32_t nibbles = 0; bits.Bit() == 1; ++nibbles) {
    if (nibbles == kZorl4MaxNibbles) return false;
    const int64_t nibble = 8 * static_cast<int64_t>(bits.Bit()) + ZORL4_Unpack_Num(7, bits);
    A |= nibble << (4 * nibbles);
  }
  if (bits.failed) return false;
  const int64_t total = ZORL4_Unpack_Num(count * A, bits);
  // The magnitudes go straight into the coefficients' storage.
  auto* magnitudes = reinterpret_cast<uint16_t*>(c);
  if (!ZORL4_Unpack_Array(std::span<uint16_t>(magnitudes, static_cast<size_t>(count)), count, A, total, bits, scratch)) {
    return false;
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t magnitude = magnitudes[i];
    if (magnitude == 0) continue;
    const int64_t signedMagnitude = bits.Bit() ? -magnitude : magnitude;
    c[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(step * signedMagnitude) & 0xFFFFu));
  }
  return !bits.failed;
}

}  // namespace zorl::receiver
