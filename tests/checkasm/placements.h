// The pitches, alignments and guard sides every plane argument is tried at,
// and the fill patterns the checks cycle through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/guarded_area.h"

namespace zorl::checkasm {

// Plane pitches: the tightest an 8-wide block allows, odd and even ones,
// picture widths, and negative pitches (planes walked upwards).
inline constexpr int kPitches[] = {8, 9, 13, 16, 24, 31, 32, 33, 64, 176, -16, -37};
inline constexpr Guard kGuards[] = {Guard::kAfter, Guard::kBefore};

inline Guard Other(Guard g) { return g == Guard::kAfter ? Guard::kBefore : Guard::kAfter; }

inline Fill FillOf(int iteration) { return static_cast<Fill>(iteration % static_cast<int>(Fill::kCount)); }

// Calls fn(pitch, align, guard, iteration) for every pitch (at least
// min_pitch in magnitude), every alignment 0..15 and both guard sides, until
// the selected pair has failed.
template <typename F>
void ForEachPlacement(int min_pitch, F fn) {
  int iteration = 0;
  for (int pitch : kPitches) {
    if (std::abs(pitch) < min_pitch) continue;
    for (int align = 0; align < 16; ++align) {
      for (Guard guard : kGuards) {
        fn(pitch, align, guard, iteration++);
        if (CurrentFailed()) return;
      }
    }
  }
}

// A second pitch for another plane argument of the same call.
inline int PartnerPitch(int iteration, int min_pitch) {
  for (int k = 0;; ++k) {
    const int p = kPitches[(iteration + k) % std::size(kPitches)];
    if (std::abs(p) >= min_pitch) return p;
  }
}

}  // namespace zorl::checkasm
