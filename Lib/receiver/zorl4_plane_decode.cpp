// One ZORL4 plane section into its plane: the block map, the coefficient
// vectors, then each coded block's inverse transform stretched over the
// block and added to the plane.
#include <algorithm>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/receiver/zorl4_residual.h"

namespace zorl::receiver {

namespace {

constexpr size_t kAlign = 16;

size_t AlignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

uint8_t ClampPixel(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The work area while one plane is decoded: the block map, then 64
// coefficient planes of one 16-bit entry per cell, then scratch.
struct PlaneWork {
  std::span<uint8_t> map;
  int16_t* coefficients = nullptr;  // plane p at coefficients + p * cells
  Zorl4Scratch scratch;
};

bool LayOut(std::span<uint8_t> work, size_t cells, PlaneWork* w) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(work.data());
  const size_t coefStart = AlignUp(base + cells) - base;
  const size_t coefBytes = 64 * cells * sizeof(int16_t);
  if (work.data() == nullptr || coefStart > work.size() || coefBytes > work.size() - coefStart) return false;
  w->map = work.first(cells);
  w->coefficients = reinterpret_cast<int16_t*>(work.data() + coefStart);
  w->scratch = Zorl4Scratch(work.subspan(coefStart + coefBytes));
  return true;
}

// Adds the 8x8 residual, stretched over cols x rows pixels by repetition,
// to the plane at (x, y).
void AddStretched(uint8_t* plane, int32_t pitch, int32_t x, int32_t y, int32_t cols, int32_t rows,
                  const int16_t* residual) {
  const int32_t rowRepeat = rows / 8, colRepeat = cols / 8;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* line = plane + static_cast<ptrdiff_t>(y + r) * pitch + x;
    const int16_t* source = residual + (r / rowRepeat) * 8;
    for (int32_t c = 0; c < cols; ++c) line[c] = ClampPixel(line[c] + source[c / colRepeat]);
  }
}

}  // namespace

std::span<uint8_t> Zorl4WorkArea(const _CodecInstanceStruct* inst) {
  if (inst == nullptr || inst->FullMotionMap == nullptr || inst->Width <= 0 || inst->Height <= 0) return {};
  return std::span<uint8_t>(inst->FullMotionMap, static_cast<size_t>(kZorl4WorkAreaPlanes * inst->Width * inst->Height));
}

int32_t DecodeResidual_ZORL4_Z(_CodecInstanceStruct* inst, uint8_t* plane, std::span<const uint8_t> section,
                               int32_t width, int32_t height, std::span<BlockDescriptor> descriptors) {
  if (inst == nullptr || plane == nullptr || section.size() < 2) return kResidualRefused;
  const uint32_t words = (section[0] | static_cast<uint32_t>(section[1]) << 8) & 0x7FFFu;
  // An empty section: the plane and its coded flags stay as they are.
  if (words == 0) return 2;
  if (width <= 0 || height <= 0 || width % 8 != 0 || height % 8 != 0) return kResidualRefused;
  const size_t columns = static_cast<size_t>(width / 8);
  const size_t cells = columns * static_cast<size_t>(height / 8);
  if (descriptors.size() < cells) return kResidualRefused;
  PlaneWork w;
  if (!LayOut(Zorl4WorkArea(inst), cells, &w)) return kResidualRefused;

  // The bits the length word states, and no more than the whole 16-bit
  // words the frame holds after it.
  const std::span<const uint8_t> stream = section.subspan(2, (section.size() - 2) & ~size_t{1});
  Zorl4Bits bits(stream, 16 * static_cast<uint64_t>(words));

  if (!CodeResidual_ZORL4_Z_Rang_Restore(bits, w.map, width, height, w.scratch)) return kResidualRefused;
  int64_t coded = 0;
  for (size_t i = 0; i < cells; ++i) coded += (w.map[i] >= 1 && w.map[i] <= 126) ? 1 : 0;

  // Scan limit (6 bits, least significant first), then one vector per
  // scan position up to it.
  int32_t limit = 0;
  for (int32_t b = 0; b < 6; ++b) limit |= static_cast<int32_t>(bits.Bit()) << b;
  for (int32_t k = 0; k <= limit; ++k) {
    int16_t* target = w.coefficients + static_cast<size_t>(iZigZag[k]) * cells;
    if (!DecodeResidual_ZORL4_Z_Unpack(std::span<int16_t>(target, cells), coded, bits, w.scratch)) {
      return kResidualRefused;
    }
  }
  if (bits.failed) return kResidualRefused;

  alignas(16) int16_t block[64];
  alignas(16) int16_t residual[64];
  size_t next = 0;  // the next coded block, in block order
  for (int32_t y = 0; y < height; y += 8) {
    for (int32_t x = 0; x < width; x += 8) {
      const uint8_t value = w.map[static_cast<size_t>(y / 8) * columns + static_cast<size_t>(x / 8)];
      if (value == 0) continue;
      const int32_t level = value & 0x7F;
      const int32_t side = 1 << level;
      const int32_t cols = std::min(side, width - x), rows = std::min(side, height - y);
      const bool isCoded = value < kZorl4NoResidual;
      if (isCoded) {
        for (int32_t p = 0; p < 64; ++p) {
          block[p] = ZigZag[p] <= limit ? w.coefficients[static_cast<size_t>(p) * cells + next] : int16_t{0};
        }
        ++next;
        IDCT_NoAntiGibbs(block, residual);
        AddStretched(plane, width, x, y, cols, rows, residual);
      }
      for (int32_t r = 0; r < rows / 8; ++r) {
        BlockDescriptor* d = descriptors.data() + static_cast<size_t>(y / 8 + r) * columns + static_cast<size_t>(x / 8);
        for (int32_t c = 0; c < cols / 8; ++c) d[c].Coded = isCoded ? 1 : 0;
      }
    }
  }
  return static_cast<int32_t>(2 + 2 * ((bits.pos + 15) / 16));
}

}  // namespace zorl::receiver
