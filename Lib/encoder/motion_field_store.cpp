// Coding of the motion field into its five sections (the encoder side).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lib/common/arith_byte.h"
#include "Lib/common/block_measures.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/common/motion_field_context.h"
#include "Lib/encoder/motion_field_encode.h"

using namespace zorl::motion_field;


namespace {

// Payload bytes of the largest storable section.
constexpr int32_t kMaxSectionPayload = 2 * kMaxSectionWords;

void MarkGroup(uint8_t* map, int32_t cols, int32_t rows, int32_t x, int32_t y, int32_t side) {
  const int32_t xEnd = std::min(x + side, cols);
  const int32_t yEnd = std::min(y + side, rows);
  for (int32_t my = y; my < yEnd; ++my) {
    for (int32_t mx = x; mx < xEnd; ++mx) map[static_cast<int64_t>(my) * cols + mx] = 1;
  }
}

void CodeMode(zorl::arith::DecisionWriter& flags, int32_t c, uint32_t mode) {
  if (mode == 1) {
    flags.Bit(0, c);
    return;
  }
  flags.Bit(1, c);
  if (mode == 2 || mode == 3) {
    flags.Bit(1, c + 1);
    flags.Bit(mode == 3 ? 1 : 0, c + 2);
  } else {
    flags.Bit(0, c + 1);
  }
}

// Codes the whole field into the five buffers (flushed). The buffers keep
// counting bytes beyond their capacity, so the caller can tell how much each
// section needed. When the bytes written reach stopAt (checked after each
// block column) the coding stops there and false is returned: the
// sections, once done, could only be larger.
bool CodeField(_CodecInstanceStruct* inst, SectionBuffer* out, int64_t stopAt) {
  AC_CoderState enc[kMotionSections];
  for (int32_t k = 0; k < kMotionSections; ++k) AC_Init_Coder(&enc[k], &out[k]);

  const int32_t cols = std::max(inst->Width / 8, 0);
  const int32_t rows = std::max(inst->Height / 8, 0);
  const BlockMotionRecord* records = inst->MotionRecords;
  uint8_t* map = inst->BlockMap;
  if (cols > 0 && rows > 0) memset_kyr(map, 0, cols * rows);

  const bool fillForm = inst->Vector8x8Mode != 0;
  const bool interlaced = inst->InterlacedCoding == 1;
  const BlockMotionRecord fallback = DefaultRecord();
  int32_t runningY = kFillStart, runningU = kFillStart, runningV = kFillStart;

  {
    // The five sections are distinct records, each coded through its own
    // writer; the writers hand their state back before the flushes.
    zorl::arith::DecisionWriter signW(&enc[kSign]), choiceW(&enc[kChoice]), magXW(&enc[kMagX]),
        magYW(&enc[kMagY]), flagsW(&enc[kFlags]);
    for (int32_t x = 0; x < cols; ++x) {
      int64_t written = 0;
      for (int32_t k = 0; k < kMotionSections; ++k) written += out[k].BytePos;
      if (written >= stopAt) return false;
      for (int32_t y = 0; y < rows; ++y) {
        const int64_t index = static_cast<int64_t>(y) * cols + x;
        if (map[index] != 0) continue;
        const BlockMotionRecord& rec = records[index];
        const Neighbours n = NeighboursOf(records, cols, x, y, &fallback);
        const int32_t fieldContext = n.a->FieldVectors + n.b->FieldVectors;
        const int32_t refContext = (n.a->AltRef + n.b->AltRef) * 4 + 8;
        const int32_t field = rec.FieldVectors != 0 ? 1 : 0;
        const int32_t alt = rec.AltRef != 0 ? 1 : 0;
        const uint32_t mode = rec.Mode <= 3 ? rec.Mode : 0;
        if (!fillForm) {
          flagsW.Bit(field, fieldContext);
          flagsW.Bit(alt, refContext);
        } else {
          flagsW.Bit(alt, refContext);
          if (alt == 0) flagsW.Bit(field, fieldContext);
        }
        CodeMode(flagsW, n.a->Mode * 64 + n.b->Mode * 4 + 128, mode);

        if (fillForm && alt != 0) {
          const bool aFill = n.a->AltRef != 0;
          const bool bFill = n.b->AltRef != 0;
          const int32_t predY = FillPrediction(n.a->VecY, aFill, n.b->VecY, bFill, runningY);
          CodeSigned(rec.VecY - predY, magXW, signW, kFillValueClass);
          runningY = rec.VecY;
          if ((x & 1) == 0 && (y & 1) == 0) {
            const int32_t predU = FillPrediction(n.a->Vec2X, aFill, n.b->Vec2X, bFill, runningU);
            const int32_t predV = FillPrediction(n.a->Vec2Y, aFill, n.b->Vec2Y, bFill, runningV);
            CodeSigned(rec.Vec2X - predU, magYW, signW, kFillValueClass);
            CodeSigned(rec.Vec2Y - predV, magYW, signW, kFillValueClass);
            runningU = rec.Vec2X;
            runningV = rec.Vec2Y;
          }
        } else {
          const BlockMotionRecord* pa = fillForm && n.a->AltRef != 0 ? &fallback : n.a;
          const BlockMotionRecord* pb = fillForm && n.b->AltRef != 0 ? &fallback : n.b;
          if (field == 0 || interlaced) {
            CodeVector(rec.VecX, rec.VecY, Predict(pa->VecX, pb->VecX), Predict(pa->VecY, pb->VecY), signW, choiceW,
                       magXW, magYW);
          }
          if (field != 0 && interlaced) {
            CodeVector(rec.Vec2X, rec.Vec2Y, Predict(pa->Vec2X, pb->Vec2X), Predict(pa->Vec2Y, pb->Vec2Y), signW,
                       choiceW, magXW, magYW);
          }
        }
        MarkGroup(map, cols, rows, x, y, GroupSide(mode));
      }
    }
  }
  for (int32_t k = 0; k < kMotionSections; ++k) AC_Flush_Coder(&enc[k]);
  return true;
}

// Five pool buffers of the given capacities; false (nothing held) when the
// pool cannot supply them.
bool TakeBuffers(CodecMemoryPool* pool, const int64_t* capacity, SectionBuffer* out) {
  for (int32_t k = 0; k < kMotionSections; ++k) {
    void* block = capacity[k] <= INT32_MAX - kCodecPoolGranule && pool != nullptr
                      ? CodecAlloc(pool, static_cast<int32_t>(capacity[k]))
                      : nullptr;
    if (block == nullptr) {
      for (int32_t j = 0; j < k; ++j) CodecFree(pool, out[j].Data);
      return false;
    }
    out[k] = MakeSectionBuffer({static_cast<uint8_t*>(block), static_cast<size_t>(capacity[k])});
    out[k].Owned = 1;
  }
  return true;
}

void ReturnBuffers(CodecMemoryPool* pool, SectionBuffer* out) {
  for (int32_t k = 0; k < kMotionSections; ++k) CodecFree(pool, out[k].Data);
}

// The two words of a record that its coding reads.
inline void CodedWords(const BlockMotionRecord& r, uint64_t* w) {
  w[0] = static_cast<uint64_t>(static_cast<uint16_t>(r.VecX)) |
         static_cast<uint64_t>(static_cast<uint16_t>(r.VecY)) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(r.Vec2X)) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(r.Vec2Y)) << 48;
  w[1] = static_cast<uint64_t>(r.Mode) | static_cast<uint64_t>(r.FieldVectors) << 8 |
         static_cast<uint64_t>(r.AltRef) << 16;
}

int64_t RecordCount(const _CodecInstanceStruct* inst) {
  return static_cast<int64_t>(std::max(inst->Width / 8, 0)) * std::max(inst->Height / 8, 0);
}

bool CodesAsRemembered(const _CodecInstanceStruct* inst, std::span<uint8_t> output, const StoredField& memo) {
  const int64_t count = RecordCount(inst);
  if (memo.bytes < 0 || memo.output != output.data() || memo.outputSize != output.size() ||
      memo.coded.size() != static_cast<size_t>(2 * count)) {
    return false;
  }
  const BlockMotionRecord* records = inst->MotionRecords;
  const uint64_t* coded = memo.coded.data();
  for (int64_t i = 0; i < count; ++i) {
    uint64_t w[2];
    CodedWords(records[i], w);
    if (w[0] != coded[2 * i] || w[1] != coded[2 * i + 1]) return false;
  }
  return true;
}

void Remember(const _CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t bytes, StoredField* memo) {
  memo->bytes = -1;
  if (bytes < 0 || bytes >= kSectionOverflow) return;
  const int64_t count = RecordCount(inst);
  memo->coded.resize(static_cast<size_t>(2 * count));
  const BlockMotionRecord* records = inst->MotionRecords;
  uint64_t* coded = memo->coded.data();
  for (int64_t i = 0; i < count; ++i) CodedWords(records[i], coded + 2 * i);
  memo->output = output.data();
  memo->outputSize = output.size();
  memo->bytes = bytes;
}

int32_t StoreGrouped(_CodecInstanceStruct* inst, std::span<uint8_t> output, int64_t stopAt, bool* stopped);

}  // namespace

int32_t StoreMV(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t /*modelMode*/) {
  if (inst->Vector8x8Mode == 0) ClusterMV(inst);
  bool stopped = false;
  return StoreGrouped(inst, output, INT64_MAX, &stopped);
}

int32_t StoreMVRemembered(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* memo,
                          int64_t stopAt) {
  if (inst->Vector8x8Mode == 0) ClusterMV(inst);
  if (CodesAsRemembered(inst, output, *memo)) return memo->bytes;
  bool stopped = false;
  const int32_t bytes = StoreGrouped(inst, output, stopAt, &stopped);
  // A field stopped short wrote nothing to output, so what the memo holds
  // is still there.
  if (!stopped) Remember(inst, output, bytes, memo);
  return bytes;
}

namespace {

// The sections of the records as they stand (grouped already); a coding
// stopped at stopAt (*stopped set) writes nothing and returns at least
// stopAt.
int32_t StoreGrouped(_CodecInstanceStruct* inst, std::span<uint8_t> output, int64_t stopAt, bool* stopped) {
  *stopped = false;

  const int64_t pixels = std::max<int64_t>(0, static_cast<int64_t>(inst->Width) * inst->Height);
  int64_t capacity[kMotionSections] = {pixels / 256 + 5, pixels / 256 + 5, pixels / 64 + 5, pixels / 64 + 5,
                                       pixels / 64 + 5};
  SectionBuffer buffers[kMotionSections];
  if (!TakeBuffers(inst->Pool, capacity, buffers)) return kSectionOverflow;
  if (!CodeField(inst, buffers, stopAt)) {
    *stopped = true;
    ReturnBuffers(inst->Pool, buffers);
    return static_cast<int32_t>(std::min<int64_t>(stopAt, INT32_MAX));
  }

  // The usual buffers hold ordinary fields; a field that needs more is coded
  // again into buffers of the exact size, as long as every section can be
  // stored at all.
  bool storable = true;
  bool overflow = false;
  for (int32_t k = 0; k < kMotionSections; ++k) {
    storable = storable && buffers[k].BytePos <= kMaxSectionPayload;
    overflow = overflow || SectionWriteOverflow(&buffers[k]);
  }
  if (storable && overflow) {
    for (int32_t k = 0; k < kMotionSections; ++k) capacity[k] = std::max<int64_t>(capacity[k], buffers[k].BytePos);
    ReturnBuffers(inst->Pool, buffers);
    if (!TakeBuffers(inst->Pool, capacity, buffers)) return kSectionOverflow;
    CodeField(inst, buffers, INT64_MAX);
  }

  int64_t total = 0;
  bool writing = storable;
  for (int32_t k = 0; k < kMotionSections; ++k) {
    int32_t n = buffers[k].BytePos;
    const int32_t words = ProcessACSize(&n);
    if (words > kMaxSectionWords) {
      total += kSectionOverflow;
      writing = false;
      continue;
    }
    if (writing && total + kSectionWordSize + n > static_cast<int64_t>(output.size())) writing = false;
    if (!writing) {
      // Nothing after a section that failed is placed in the output.
      total += storable ? kSectionOverflow : kSectionWordSize + n;
      continue;
    }
    uint8_t* dst = output.data() + total;
    PutLE_WORD(dst, static_cast<uint32_t>(words) | kSectionRawFlag);
    std::memcpy(dst + kSectionWordSize, buffers[k].Data, static_cast<size_t>(buffers[k].BytePos));
    if (n > buffers[k].BytePos) dst[kSectionWordSize + n - 1] = 0;
    total += kSectionWordSize + n;
  }
  ReturnBuffers(inst->Pool, buffers);
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

}  // namespace
