/*
 * Fills the shared tables at run time; until ClipTableInit and SetUpClass2048 have run, they hold
 * only zeros.
 */
#include "Lib/common/lookup_tables.h"

uint8_t CLIP_BYTE[1152];
uint8_t SIGN_SHIFT_ROUND1[512];
uint8_t SIGN_SHIFT_ROUND2[1024];
uint8_t SIGN_SHIFT_ROUND3[2048];
uint8_t Class2048[8192];

namespace {

void FillSignShiftRound(uint8_t* table, int shift) {
  const int half_range = 128 << shift;
  const int round = 1 << (shift - 1);
  for (int v = -half_range; v < half_range; ++v) {
    // Shifting the magnitude rounds halves away from zero for both signs: with shift 2, v = -6
    // gives (6 + 2) >> 2 = 2, so entry 506 holds 126.
    const int magnitude = ((v < 0 ? -v : v) + round) >> shift;
    const int rounded = v < 0 ? -magnitude : magnitude;
    // The clamp is CLIP_BYTE's: entry 640 + r is 128 + r clamped.
    table[half_range + v] = CLIP_BYTE[640 + rounded];
  }
}

}  // namespace

void ClipTableInit() {
  for (int j = 0; j < 1152; ++j) {
    const int v = j - 512;
    CLIP_BYTE[j] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  // These calls read CLIP_BYTE, so the loop above must finish first.
  FillSignShiftRound(SIGN_SHIFT_ROUND1, 1);
  FillSignShiftRound(SIGN_SHIFT_ROUND2, 2);
  FillSignShiftRound(SIGN_SHIFT_ROUND3, 3);
}

int SetUpClass2048() {
  Class2048[0] = 0;
  for (int j = 1; j < 8192; ++j) {
    int bits = 0;
    while ((j >> (bits + 1)) != 0) ++bits;
    Class2048[j] = static_cast<uint8_t>(bits);
  }
  return 0;
}
