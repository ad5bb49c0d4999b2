// Motion sections come from outside: any bytes must decode to a field with
// every value in range, or be refused, without writing outside the records
// (each run's records are a fresh allocation of exactly W * H / 64 records)
// and without keeping pool memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/motion_field.h"
#include "fuzz/section_caps.h"

namespace {

constexpr int32_t kPoolBytes = 1 << 20;

CodecMemoryPool* Pool() {
  static std::max_align_t* block = [] {
    auto* b = new std::max_align_t[kPoolBytes / sizeof(std::max_align_t) + 1];
    if (CodecInitMemory(b, kPoolBytes) <= 0) std::abort();
    return b;
  }();
  return CodecPoolOf(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first three bytes choose the picture and the form of the field; a
  // width or height that is not a multiple of 16 cuts groups at the edge.
  const int32_t cols = 1 + data[0] % 12;
  const int32_t rows = 1 + data[1] % 12;
  const uint8_t form = data[2];
  // A copy of exactly the sections' length (reads past it fault), with
  // the claims of coded sections kept short.
  std::vector<uint8_t> copy(data + 3, data + size);
  zorl::fuzz::CapCodedSections(copy, 5, 1024);
  const std::span<const uint8_t> sections(copy);

  auto inst = std::make_unique<_CodecInstanceStruct>();
  inst->Width = cols * 8;
  inst->Height = rows * 8;
  inst->Vector8x8Mode = form & 1;
  inst->InterlacedCoding = (form >> 1) & 1;
  inst->KeepModels = (form >> 2) & 3;
  std::vector<BlockMotionRecord> records(static_cast<size_t>(cols * rows));
  for (BlockMotionRecord& r : records) r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
  std::vector<uint8_t> models(kByteModelAreaBytes, 0);
  inst->MotionRecords = records.data();
  inst->ByteModels = models.data();
  inst->Pool = Pool();

  const int32_t freeBefore = inst->Pool->FreeTotal;
  const int32_t n = RestoreMV(inst.get(), sections);
  if (inst->Pool->FreeTotal != freeBefore) std::abort();
  if (n == kMotionSectionsRefused) return 0;
  if (n < 10 || static_cast<size_t>(n) > sections.size()) std::abort();
  for (const BlockMotionRecord& r : records) {
    for (int v : {r.VecX, r.VecY, r.Vec2X, r.Vec2Y}) {
      if (v < 0 || v > 8191) std::abort();
    }
    if (r.Covered != 1 || r.Mode != 0 || r.FieldVectors > 1 || r.AltRef > 1) std::abort();
  }
  return 0;
}
