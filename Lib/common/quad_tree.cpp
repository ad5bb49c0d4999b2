#include "Lib/common/quad_tree.h"

#include <cstring>
#include <span>

#include "Lib/common/bit_io.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/kernel_slots.h"

namespace {

struct Quadrant {
  int32_t x, y, w, h;
};

// The four quadrants of a W x H region, in coding order.
inline void SplitRegion(int32_t w, int32_t h, Quadrant q[4]) {
  const int32_t lw = w >> 1, th = h >> 1;
  q[0] = {0, 0, lw, th};
  q[1] = {lw, 0, w - lw, th};
  q[2] = {0, th, lw, h - th};
  q[3] = {lw, th, w - lw, h - th};
}

// Maps whose element count or bit buffer would not fit the 32-bit sizes of
// the pool are refused.
constexpr int64_t kLargestMap = INT32_MAX / 2;

bool MapSizeOk(int32_t w, int32_t h, int32_t step) {
  return w >= 0 && h >= 0 && step >= 1 && static_cast<int64_t>(w) * h <= kLargestMap &&
         static_cast<int64_t>(w) * h * step <= INT32_MAX;
}

void ClearRegion(uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) region[y * rowStep + x * step] = 0;
}

}  // namespace

int32_t QuadTreeStoredBound(int32_t w, int32_t h) {
  // A full tree has at most one occupancy bit per three elements besides
  // the element bits themselves: 4/3 bits per element, i.e. 1/6 byte; then
  // rounding, the pad byte and the length word.
  if (w <= 0 || h <= 0) return 2;
  const int64_t bound = static_cast<int64_t>(w) * h / 6 + 8;
  return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

int32_t CheckQuadrant(const uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep) {
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (region[y * rowStep + x * step] != 0) return 1;
  return 0;
}

void QuadTreeIterate(const uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep,
                     SectionBuffer* bits) {
  Quadrant quads[4];
  SplitRegion(w, h, quads);
  for (const Quadrant& q : quads) {
    if (q.w == 0 || q.h == 0) continue;
    const uint8_t* sub = region + q.y * rowStep + q.x * step;
    if (q.w > 1 && q.h > 1) {
      const int32_t occupied = CheckQuadrant(sub, q.w, q.h, step, rowStep);
      SectionPutBit(bits, static_cast<uint32_t>(occupied));
      if (occupied) QuadTreeIterate(sub, q.w, q.h, step, rowStep, bits);
    } else {
      for (int32_t y = 0; y < q.h; ++y)
        for (int32_t x = 0; x < q.w; ++x) SectionPutBit(bits, sub[y * rowStep + x * step] != 0 ? 1u : 0u);
    }
  }
}

void QuadTreeDeiterate(uint8_t* region, int32_t w, int32_t h, int32_t step, int32_t rowStep, SectionReader* bits) {
  Quadrant quads[4];
  SplitRegion(w, h, quads);
  for (const Quadrant& q : quads) {
    if (q.w == 0 || q.h == 0) continue;
    uint8_t* sub = region + q.y * rowStep + q.x * step;
    if (q.w > 1 && q.h > 1) {
      if (SectionGetBit(bits)) {
        QuadTreeDeiterate(sub, q.w, q.h, step, rowStep, bits);
      } else {
        ClearRegion(sub, q.w, q.h, step, rowStep);
      }
    } else {
      for (int32_t y = 0; y < q.h; ++y)
        for (int32_t x = 0; x < q.w; ++x) sub[y * rowStep + x * step] = static_cast<uint8_t>(SectionGetBit(bits));
    }
  }
}

int32_t C_QuadTreeEncode(_CodecInstanceStruct* inst, const uint8_t* map, int32_t w, int32_t h, int32_t step,
                         uint8_t* out, int32_t sectionId, uint8_t* models, int32_t mode) {
  if (!MapSizeOk(w, h, step)) return kSectionOverflow;
  SectionBuffer writer;
  if (BitIO_Allocate(inst->Pool, &writer, w * h) == nullptr) return kSectionOverflow;
  QuadTreeIterate(map, w, h, step, w * step, &writer);
  const int32_t written = BitIO_ArithmEncode(
      &writer, std::span<uint8_t>(out, static_cast<size_t>(QuadTreeStoredBound(w, h))), sectionId, models, mode);
  BitIO_Release(inst->Pool, &writer);
  return written;
}

int32_t C_QuadTreeDecode(_CodecInstanceStruct* inst, uint8_t* map, int32_t w, int32_t h, int32_t step,
                         const uint8_t* stored, int32_t storedSize, int32_t sectionId, uint8_t* models, int32_t mode) {
  if (!MapSizeOk(w, h, step)) return -1;
  SectionReader reader;
  const int32_t occupied = BitIO_ArithmDecode(
      inst->Pool, &reader, std::span<const uint8_t>(stored, storedSize > 0 ? static_cast<size_t>(storedSize) : 0u),
      sectionId, models, mode);
  // A failed open leaves an empty reader, which reads as all zero bits: the
  // map is still filled completely.
  QuadTreeDeiterate(map, w, h, step, w * step, &reader);
  const bool overrun = SectionReadOverrun(&reader);
  BitIO_Release(inst->Pool, &reader);
  return (occupied < 0 || overrun) ? -1 : occupied;
}
