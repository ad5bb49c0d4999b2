// Frame-rate cadences between the 25 Hz and 29.97 Hz families, counted in
// units of 1/149850 s: a PAL frame lasts 5994, a PAL field 2997, an NTSC
// frame 5000 and an NTSC field 2500. Each cadence keeps its own pair of
// counters; the counter that advances first is wrapped at 200 s together
// with the other one, so both stay small.
#pragma once

#include <cstdint>
#include <functional>

namespace zorl::receiver {

constexpr int32_t kPalFrameUnits = 5994;
constexpr int32_t kPalFieldUnits = 2997;
constexpr int32_t kNtscFrameUnits = 5000;
constexpr int32_t kNtscFieldUnits = 2500;
constexpr int32_t kCadenceWrap = 29970000;

struct CadenceCounters {
  int32_t pal;
  int32_t ntsc;
};

// Starting values: the first advance lands on the wrap, starting near 0.
constexpr CadenceCounters kFrameCadenceStart{29964006, 29965000};
constexpr CadenceCounters kFieldCadence720Start{29967003, 29967500};
constexpr CadenceCounters kPalNtscFieldsStart{29964006, 29967500};
constexpr CadenceCounters kNtscPalFieldsStart{29967003, 29965000};

// Advances the counter that leads, wrapping both at kCadenceWrap.
void AdvanceLeading(int32_t& leading, int32_t& other, int32_t step);

// The coin of a cadence tie: true emits the extra field.
using TieCoin = std::function<bool()>;

// PAL->NTSC frames: outputs for one input frame (1 or 2).
int PalToNtscFrameOutputs(CadenceCounters& c);
// NTSC->PAL frames: whether the input frame is output.
bool NtscToPalFrameKept(CadenceCounters& c);
// 720-line input to 1080-line output, one input picture = one field time.
// Writes the parities of the output fields due into parities; returns their
// count (PAL->NTSC: 1 or 2; NTSC->PAL: 0 or 1). lastSkipped is the
// NTSC->PAL cadence's record of the previous decision.
int PalToNtscFieldParities(CadenceCounters& c, const TieCoin& coin, int parities[2]);
int NtscToPalFieldParities(CadenceCounters& c, int& lastSkipped, int parities[1]);

}  // namespace zorl::receiver
