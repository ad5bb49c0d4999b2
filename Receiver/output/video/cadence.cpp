/*
 * Decides, one input at a time, how many output frames or fields fall due. Each function first
 * advances the input counter, then moves the output counter forward when its next period ends
 * close enough to it. Callers must keep the counters between calls.
 */
#include "Receiver/output/video/cadence.h"

namespace zorl::receiver {

void AdvanceLeading(int32_t& leading, int32_t& other, int32_t step) {
  leading += step;
  if (leading >= kCadenceWrap) {
    leading -= kCadenceWrap;
    // Subtracting the same amount keeps the difference, and the wrap is an even number of both
    // field lengths, so parities continue unbroken.
    other -= kCadenceWrap;
  }
}

int PalToNtscFrameOutputs(CadenceCounters& c) {
  AdvanceLeading(c.pal, c.ntsc, kPalFrameUnits);
  c.ntsc += kNtscFrameUnits;
  if (c.ntsc + kNtscFrameUnits <= c.pal + kPalFieldUnits) {
    c.ntsc += kNtscFrameUnits;
    return 2;
  }
  return 1;
}

bool NtscToPalFrameKept(CadenceCounters& c) {
  AdvanceLeading(c.ntsc, c.pal, kNtscFrameUnits);
  if (c.pal + kPalFrameUnits <= c.ntsc + kNtscFieldUnits) {
    c.pal += kPalFrameUnits;
    return true;
  }
  return false;
}

int PalToNtscFieldParities(CadenceCounters& c, const TieCoin& coin, int parities[2]) {
  AdvanceLeading(c.pal, c.ntsc, kPalFieldUnits);
  int n = 0;
  c.ntsc += kNtscFieldUnits;
  parities[n++] = (c.ntsc / kNtscFieldUnits) & 1;
  int next = c.ntsc + kNtscFieldUnits;
  // The coin is asked only at a lead of exactly 1499.
  if (next <= c.pal + 1498 || (next == c.pal + 1499 && coin())) {
    c.ntsc += kNtscFieldUnits;
    parities[n++] = (c.ntsc / kNtscFieldUnits) & 1;
  }
  return n;
}

int NtscToPalFieldParities(CadenceCounters& c, int& lastSkipped, int parities[1]) {
  AdvanceLeading(c.ntsc, c.pal, kNtscFieldUnits);
  // A skipped picture forces the next one out, so two are never skipped in a row.
  if (c.pal + kPalFieldUnits <= c.ntsc + 1250 || lastSkipped) {
    c.pal += kPalFieldUnits;
    parities[0] = (c.pal / kPalFieldUnits) & 1;
    lastSkipped = 0;
    return 1;
  }
  lastSkipped = 1;
  return 0;
}

}  // namespace zorl::receiver
