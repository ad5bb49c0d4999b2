// The GF(2^8) tables of the erasure code: powers and logarithms of alpha = 2
// modulo x^8 + x^4 + x^3 + x^2 + 1, inverses and the product table.
#include "Transport/parity/fec_restore.h"

namespace zorl::receiver {

uint8_t gf_exp[256];
int gf_log[256];
uint8_t inverse[256];
uint8_t gf_mul_table[256][256];

namespace {

// The field polynomial, lowest power first.
constexpr char kFieldPolynomial[] = "101110001";

int Modulo255(int x) {
  while (x >= 255) {
    x -= 255;
    x = (x >> 8) + (x & 255);
  }
  return x;
}

}  // namespace

void Init_FEC_Erasure() {
  // alpha^8 written out in the lower powers.
  int high = 0;
  for (int i = 0; i < 8; ++i) {
    if (kFieldPolynomial[i] == '1') high |= 1 << i;
  }
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    gf_exp[i] = uint8_t(x);
    gf_log[x] = i;
    x <<= 1;
    if (x & 0x100) x = (x & 0xFF) ^ high;
  }
  gf_exp[255] = 0;
  gf_log[0] = 255;
  inverse[0] = 255;  // never a divisor
  inverse[1] = 1;
  for (int v = 2; v < 256; ++v) inverse[v] = gf_exp[255 - gf_log[v]];
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      gf_mul_table[a][b] = (a == 0 || b == 0) ? 0 : gf_exp[Modulo255(gf_log[a] + gf_log[b])];
    }
  }
}

}  // namespace zorl::receiver
