// Codes the bin words of several coders two at a time. A decision waits for
// its coder's last one (a dozen cycles of table reads); a decision of
// another coder taken beside it fills that wait. Each coder's words keep
// their order, so its bytes are those of coding its words alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Lib/common/arith_binary.h"

namespace zorl::arith {

// One coder's run of bin words (bits 0-9 the context, bit 15 the decision):
// the coder is the index'th of the array the runs are coded on.
struct BinRun {
  int32_t coder;
  const uint16_t* words;
  int32_t count;
};

using WordsAtDistance = void (*)(AC_CoderState*, const uint16_t*, const uint16_t*, int32_t);

// Entry d - 1 codes coders d records apart.
template <size_t... kStep>
constexpr auto MakeDistanceTable(std::index_sequence<kStep...>) {
  return std::array<WordsAtDistance, sizeof...(kStep)>{&CodeWordsAtDistance<static_cast<int32_t>(kStep) + 1>...};
}

// The next count words of runs a and b (distinct coders of coders), a
// decision of each in turn; both runs step past them.
template <int32_t kCoders>
inline void CodeRunsSideBySide(AC_CoderState* coders, BinRun& a, BinRun& b, int32_t count) {
  static constexpr auto kByDistance = MakeDistanceTable(std::make_index_sequence<kCoders - 1>{});
  if (count > 0) {
    if (a.coder < b.coder) {
      kByDistance[b.coder - a.coder - 1](&coders[a.coder], a.words, b.words, count);
    } else {
      kByDistance[a.coder - b.coder - 1](&coders[b.coder], b.words, a.words, count);
    }
  }
  a.words += count;
  a.count -= count;
  b.words += count;
  b.count -= count;
}

// Codes each run (of distinct coders of coders, kCoders of them) on its
// coder, in two lanes: the longest runs first, and a lane whose run ends
// takes the longest left, so the lanes end close together and few
// decisions are coded alone.
template <int32_t kCoders>
inline void CodeRunsInTwoLanes(AC_CoderState* coders, const BinRun (&runs)[kCoders]) {
  BinRun order[kCoders];
  int32_t kept = 0;
  for (int32_t i = 0; i < kCoders; ++i) {
    if (runs[i].count <= 0) continue;
    int32_t j = kept++;
    for (; j > 0 && order[j - 1].count < runs[i].count; --j) order[j] = order[j - 1];
    order[j] = runs[i];
  }
  if (kept == 0) return;
  if (kept == 1) {
    AC_Code_BitArray(&coders[order[0].coder], order[0].words, order[0].count);
    return;
  }
  BinRun lane[2] = {order[0], order[1]};
  int32_t next = 2;
  for (;;) {
    CodeRunsSideBySide<kCoders>(coders, lane[0], lane[1], lane[0].count < lane[1].count ? lane[0].count : lane[1].count);
    const int32_t ended = lane[0].count == 0 ? 0 : 1;
    if (next == kept) {
      const BinRun& left = lane[1 - ended];
      if (left.count > 0) AC_Code_BitArray(&coders[left.coder], left.words, left.count);
      return;
    }
    lane[ended] = order[next++];
  }
}

}  // namespace zorl::arith
