// The erasure decoder: puts the stored blocks of one group in order, builds
// the decode matrix from the rows that arrived, inverts it and rebuilds the
// missing data blocks.
#include <cstdio>
#include <cstring>
#include <utility>

#include "Transport/parity/fec_restore.h"

namespace zorl::receiver {
namespace {

// The decode matrix and the inverse built beside it; they belong to the
// frame-stack thread, like the store.
uint8_t g_matrix[256][256];
uint8_t g_inverse[256][256];

constexpr int kMaxRowIndex = 512;
constexpr int kMaxSortSteps = 65536;

// Moves every data block with row r < k to position r. A parity block takes
// whichever position is left free.
bool SortBlocks(uint8_t** blocks, int* rows, int k) {
  int steps = 0;
  for (int pos = 0; pos < k; ++pos) {
    while (true) {
      int row = rows[pos];
      if (row < 0 || row > kMaxRowIndex || steps > kMaxSortSteps) {
        std::fprintf(stderr, "Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", row, steps);
        return false;
      }
      if (row >= k || row == pos) break;
      if (rows[row] == row) {
        // Two blocks of the same data row: the group cannot be laid out.
        std::fprintf(stderr, "Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", row, steps);
        return false;
      }
      std::swap(blocks[pos], blocks[row]);
      std::swap(rows[pos], rows[row]);
      ++steps;
    }
  }
  return true;
}

bool BuildMatrix(const int* rows, int k) {
  for (int j = 0; j < k; ++j) {
    std::memset(g_matrix[j], 0, 256);
    std::memset(g_inverse[j], 0, 256);
    g_inverse[j][j] = 1;
    int row = rows[j];
    if (row == j) {
      g_matrix[j][j] = 1;
    } else if (row < k) {
      std::fprintf(stderr, "BuildDecoderMatrix_FEC_Erasure ERROR: %d should not be at %d\n", row, j);
      return false;
    } else {
      for (int c = 0; c < k; ++c) g_matrix[j][c] = gf_exp[((row - k) * c) % 255];
    }
  }
  return true;
}

void MultiplyRow(uint8_t* row, uint8_t factor, int k) {
  const uint8_t* product = gf_mul_table[factor];
  for (int c = 0; c < k; ++c) row[c] = product[row[c]];
}

// target -= factor x source (subtraction is XOR).
void SubtractRow(uint8_t* target, const uint8_t* source, uint8_t factor, int k) {
  const uint8_t* product = gf_mul_table[factor];
  for (int c = 0; c < k; ++c) target[c] ^= product[source[c]];
}

}  // namespace

int InvertMatrix_FEC_Erasure(uint8_t (*m)[256], uint8_t (*identity)[256], int k) {
  for (int i = 0; i < k; ++i) {
    if (m[i][i] == 0) {
      int j = i + 1;
      while (j < k && m[j][i] == 0) ++j;
      if (j == k) {
        std::fprintf(stderr, "InvertMatrix_FEC_Erasure ERROR: diagonal element %d = 0\n", i);
        return 1;
      }
      // The rows of both matrices change places; the blocks stay where they
      // are, so the finished inverse still applies to them in stored order.
      std::swap_ranges(m[i], m[i] + 256, m[j]);
      std::swap_ranges(identity[i], identity[i] + 256, identity[j]);
    }
    uint8_t pivot = m[i][i];
    if (pivot != 1) {
      MultiplyRow(m[i], inverse[pivot], k);
      MultiplyRow(identity[i], inverse[pivot], k);
    }
    for (int j = 0; j < k; ++j) {
      uint8_t c = m[j][i];
      if (j == i || c == 0) continue;
      SubtractRow(m[j], m[i], c, k);
      SubtractRow(identity[j], identity[i], c, k);
    }
  }
  return 0;
}

int Decoder_FEC_Erasure(uint8_t** blocks, uint8_t** outputs, int* rows, int k, int blockSize) {
  if (k <= 0 || k > kFecMaxBlocks || blockSize <= 0 || blockSize > kFecBlockBytes) return 0;
  if (!SortBlocks(blocks, rows, k)) return 0;
  if (!BuildMatrix(rows, k)) return 0;
  if (InvertMatrix_FEC_Erasure(g_matrix, g_inverse, k) != 0) return 0;
  int rebuilt = 0;
  for (int j = 0; j < k; ++j) {
    uint8_t* out = outputs[j];
    if (!out) continue;
    if (rows[j] == j) {
      std::memcpy(out, blocks[j], size_t(blockSize));
      continue;
    }
    std::memset(out, 0, size_t(blockSize));
    for (int c = 0; c < k; ++c) {
      uint8_t coefficient = g_inverse[j][c];
      if (coefficient == 0) continue;
      const uint8_t* product = gf_mul_table[coefficient];
      const uint8_t* in = blocks[c];
      for (int b = 0; b < blockSize; ++b) out[b] ^= product[in[b]];
    }
    ++rebuilt;
  }
  return rebuilt;
}

}  // namespace zorl::receiver
