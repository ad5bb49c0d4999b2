// Coding of the motion field into its five sections and back.
//
// Five binary coders run side by side, one per section, each with its own
// contexts. Blocks are visited column by column; a block covered by an
// earlier group is passed over. Neighbour A is the left block (else the upper
// one), B the upper block (else the left one); outside the picture both are
// the default record: zero vectors, Mode 1, no flags.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lib/arith_byte.h"
#include "Lib/block_measures.h"
#include "Lib/codec_memory_pool.h"
#include "Lib/frame_format.h"
#include "Lib/kernel_slots.h"
#include "Lib/mv.h"

namespace {

constexpr int32_t kMotionSections = 5;
// Coder index of each section (section id 16 + index).
enum : int { kSign = 0, kChoice = 1, kMagX = 2, kMagY = 3, kFlags = 4 };
constexpr int32_t kBitContextBase = 512;
constexpr int32_t kMaxComponent = 8191;
constexpr int32_t kFillStart = 128;

inline bool InRange(int64_t v) { return v >= 0 && v <= kMaxComponent; }

// Mean of two biased components, halves rounded away from zero.
inline int32_t Predict(int32_t a, int32_t b) { return AVRMV(a, b); }

BlockMotionRecord DefaultRecord() {
  BlockMotionRecord r{};
  r.VecX = r.VecY = r.Vec2X = r.Vec2Y = kZeroVector;
  r.Mode = 1;
  return r;
}

struct Neighbours {
  const BlockMotionRecord* a;
  const BlockMotionRecord* b;
};

inline Neighbours NeighboursOf(const BlockMotionRecord* records, int32_t cols, int32_t x, int32_t y,
                               const BlockMotionRecord* fallback) {
  const BlockMotionRecord* left = x > 0 ? &records[static_cast<int64_t>(y) * cols + x - 1] : nullptr;
  const BlockMotionRecord* up = y > 0 ? &records[static_cast<int64_t>(y - 1) * cols + x] : nullptr;
  return {left ? left : (up ? up : fallback), up ? up : (left ? left : fallback)};
}

// Side of the group a mode heads: 2x2, 4x4, 8x8 blocks; 1 for a lone block.
inline int32_t GroupSide(uint32_t mode) { return mode >= 1 && mode <= 3 ? 1 << mode : 1; }

// Prediction of a fill value: the mean of the neighbours that are fill
// blocks, or the running default when neither is.
inline int32_t FillPrediction(int32_t a, bool aFill, int32_t b, bool bFill, int32_t running) {
  if (aFill && bFill) return (a + b + 1) >> 1;
  if (aFill) return a;
  if (bFill) return b;
  return running;
}

// ---- Gamma-coded magnitudes ----

void CodeMagnitude(AC_CoderState* coder, uint32_t m, int32_t base) {
  // floor(log2 m), as the class table gives it for m <= 8191.
  const int32_t k = std::bit_width(m) - 1;
  for (int32_t i = 0; i < k; ++i) AC_Code_Bit(coder, 0, base + i);
  AC_Code_Bit(coder, 1, base + k);
  for (int32_t i = 0; i < k; ++i) AC_Code_Bit(coder, static_cast<int32_t>((m >> i) & 1u), kBitContextBase + i);
}

// The signed difference, or false when the gamma prefix ran past
// kMaxGammaPrefix (the value would be out of range whatever followed).
bool DecodeSigned(AC_CoderState* magnitude, AC_CoderState* sign, int32_t cls, int32_t* value) {
  const int32_t base = 16 * cls;
  int32_t k = 0;
  while (AC_Decode_Bit(magnitude, base + k) == 0) {
    if (++k == kMaxGammaPrefix) return false;
  }
  int32_t m = 1 << k;
  for (int32_t i = 0; i < k; ++i) m |= AC_Decode_Bit(magnitude, kBitContextBase + i) << i;
  int32_t v = m - 1;
  if (m > 1 && AC_Decode_Bit(sign, cls) != 0) v = -v;
  *value = v;
  return true;
}

}  // namespace

// ---- Value coders ----

void AC3_CodeSingle(int32_t v, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b) {
  if (v != 0) AC_Code_Bit(sign, v < 0 ? 1 : 0, b);
  const int64_t abs = v < 0 ? -static_cast<int64_t>(v) : v;
  CodeMagnitude(magnitude, static_cast<uint32_t>(abs + 1), 16 * b);
}

int32_t AC3_DecodeSingle(int32_t prediction, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b) {
  int32_t v;
  if (!DecodeSigned(magnitude, sign, b, &v)) return kZeroVector;
  const int64_t r = static_cast<int64_t>(prediction) + v;
  return InRange(r) ? static_cast<int32_t>(r) : kZeroVector;
}

void AC3_CodeVector(int32_t x, int32_t y, int32_t px, int32_t py, AC_CoderState* sign, AC_CoderState* choice,
                    AC_CoderState* xCoder, AC_CoderState* yCoder) {
  const int64_t absolute = std::abs(int64_t{x} - kZeroVector) + std::abs(int64_t{y} - kZeroVector);
  const int64_t differential = std::abs(int64_t{x} - px) + std::abs(int64_t{y} - py);
  int32_t dx, dy, cls;
  if (absolute < differential + 2) {
    AC_Code_Bit(choice, 1, 0);
    dx = x - kZeroVector;
    dy = y - kZeroVector;
    cls = 1;
  } else {
    AC_Code_Bit(choice, 0, 0);
    dx = x - px;
    dy = y - py;
    cls = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
  }
  AC3_CodeSingle(dx, xCoder, sign, cls);
  AC3_CodeSingle(dy, yCoder, sign, cls);
}

void AC3_DecodeVector(int32_t* x, int32_t* y, int32_t px, int32_t py, AC_CoderState* sign, AC_CoderState* choice,
                      AC_CoderState* xDecoder, AC_CoderState* yDecoder) {
  int32_t bx = px, by = py, cls;
  if (AC_Decode_Bit(choice, 0) != 0) {
    bx = by = kZeroVector;
    cls = 1;
  } else {
    cls = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
  }
  *x = AC3_DecodeSingle(bx, xDecoder, sign, cls);
  *y = AC3_DecodeSingle(by, yDecoder, sign, cls);
}

// ---- Decoding the field ----

namespace {

// A located section payload; `block` is a pool block to return, if any.
struct MotionPayload {
  SectionReader reader;
  uint8_t* block;
  int32_t occupied;
};

void ReturnBlocks(CodecMemoryPool* pool, MotionPayload* payloads, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (payloads[k].block != nullptr) CodecFree(pool, payloads[k].block);
    payloads[k].block = nullptr;
  }
}

// Copies the group member fields of a block into the other blocks of the
// side x side group it heads that lie in the picture.
void SpreadDecoded(BlockMotionRecord* records, int32_t cols, int32_t rows, int32_t x, int32_t y, int32_t side) {
  const BlockMotionRecord& head = records[static_cast<int64_t>(y) * cols + x];
  const int32_t xEnd = std::min(x + side, cols);
  const int32_t yEnd = std::min(y + side, rows);
  for (int32_t my = y; my < yEnd; ++my) {
    for (int32_t mx = x; mx < xEnd; ++mx) {
      if (mx == x && my == y) continue;
      BlockMotionRecord& m = records[static_cast<int64_t>(my) * cols + mx];
      m.VecX = head.VecX;
      m.VecY = head.VecY;
      m.Vec2X = head.Vec2X;
      m.Vec2Y = head.Vec2Y;
      m.FieldVectors = head.FieldVectors;
      m.AltRef = head.AltRef;
      m.Mode = 0;
      m.Covered = 1;
    }
  }
}

int32_t DecodeMode(AC_CoderState* flags, int32_t c) {
  if (AC_Decode_Bit(flags, c) == 0) return 1;
  if (AC_Decode_Bit(flags, c + 1) == 0) return 0;
  return AC_Decode_Bit(flags, c + 2) == 0 ? 2 : 3;
}

}  // namespace

int32_t RestoreMV(_CodecInstanceStruct* inst, std::span<const uint8_t> data) {
  const int64_t size = static_cast<int64_t>(data.size());
  MotionPayload payloads[kMotionSections] = {};

  // Locate (and where coded, decode) all five sections before any record is
  // touched, so that a refused field leaves the records as they were.
  int64_t pos = 0;
  for (int32_t k = 0; k < kMotionSections; ++k) {
    if (pos + kSectionWordSize > size) {
      ReturnBlocks(inst->Pool, payloads, k);
      return kMotionSectionsRefused;
    }
    const uint16_t word = GetLE_WORD(data.data() + pos);
    const int32_t bytes = SectionPayloadBytes(word);
    if (SectionIsRaw(word)) {
      if (pos + kSectionWordSize + bytes > size) {
        ReturnBlocks(inst->Pool, payloads, k);
        return kMotionSectionsRefused;
      }
      payloads[k].reader = MakeSectionReader(data.subspan(static_cast<size_t>(pos + kSectionWordSize), bytes));
      payloads[k].occupied = kSectionWordSize + bytes;
    } else {
      uint8_t* block =
          inst->Pool != nullptr ? static_cast<uint8_t*>(CodecAlloc(inst->Pool, bytes + kDecodedPayloadSlack)) : nullptr;
      if (block == nullptr) {
        ReturnBlocks(inst->Pool, payloads, k);
        return kMotionSectionsRefused;
      }
      block[0] = 0;
      payloads[k].block = block;
      const int32_t left = static_cast<int32_t>(std::min<int64_t>(size - pos, INT32_MAX));
      const int32_t occupied = ArithmDecode(data.data() + pos, left, block,
                                            ByteModelOf(inst->ByteModels, kSectionMotion0 + k), inst->KeepModels);
      if (occupied > left) {
        ReturnBlocks(inst->Pool, payloads, k + 1);
        return kMotionSectionsRefused;
      }
      payloads[k].reader = SectionReader{0, 0, block, 1, bytes};
      payloads[k].occupied = occupied;
    }
    pos += payloads[k].occupied;
  }

  const int32_t cols = std::max(inst->Width / 8, 0);
  const int32_t rows = std::max(inst->Height / 8, 0);
  BlockMotionRecord* records = inst->MotionRecords;
  const int64_t count = static_cast<int64_t>(cols) * rows;
  for (int64_t i = 0; i < count; ++i) {
    records[i].Covered = 0;
    records[i].AltRef = 0;
    records[i].ObmcLuma = 0;
    records[i].ObmcChroma = 0;
  }

  AC_CoderState dec[kMotionSections];
  for (int32_t k = 0; k < kMotionSections; ++k) AC_Init_Decoder(&dec[k], &payloads[k].reader);

  const bool emptyFlags = payloads[kFlags].occupied == kSectionWordSize;
  const bool fillForm = inst->Vector8x8Mode != 0;
  const bool interlaced = inst->InterlacedCoding == 1;
  const BlockMotionRecord fallback = DefaultRecord();
  int32_t runningY = kFillStart, runningU = kFillStart, runningV = kFillStart;

  for (int32_t x = 0; x < cols; ++x) {
    for (int32_t y = 0; y < rows; ++y) {
      BlockMotionRecord& rec = records[static_cast<int64_t>(y) * cols + x];
      if (rec.Covered != 0) continue;
      int32_t mode;
      if (emptyFlags) {
        // No flags coded: every open block heads a zero-vector 2x2 group.
        rec.VecX = rec.VecY = rec.Vec2X = rec.Vec2Y = kZeroVector;
        rec.FieldVectors = 0;
        rec.AltRef = 0;
        mode = 1;
      } else {
        const Neighbours n = NeighboursOf(records, cols, x, y, &fallback);
        const int32_t fieldContext = n.a->FieldVectors + n.b->FieldVectors;
        const int32_t refContext = (n.a->AltRef + n.b->AltRef) * 4 + 8;
        int32_t field, alt;
        if (!fillForm) {
          field = AC_Decode_Bit(&dec[kFlags], fieldContext);
          alt = AC_Decode_Bit(&dec[kFlags], refContext);
        } else {
          alt = AC_Decode_Bit(&dec[kFlags], refContext);
          field = alt == 0 ? AC_Decode_Bit(&dec[kFlags], fieldContext) : 0;
        }
        mode = DecodeMode(&dec[kFlags], n.a->Mode * 64 + n.b->Mode * 4 + 128);
        rec.FieldVectors = static_cast<uint8_t>(field);
        rec.AltRef = static_cast<uint8_t>(alt);

        if (fillForm && alt != 0) {
          // Fill block: three sample values instead of a vector.
          const bool aFill = n.a->AltRef != 0;
          const bool bFill = n.b->AltRef != 0;
          const int32_t predY = FillPrediction(n.a->VecY, aFill, n.b->VecY, bFill, runningY);
          rec.VecY = static_cast<int16_t>(AC3_DecodeSingle(predY, &dec[kMagX], &dec[kSign], kFillValueClass));
          runningY = rec.VecY;
          if ((x & 1) == 0 && (y & 1) == 0) {
            const int32_t predU = FillPrediction(n.a->Vec2X, aFill, n.b->Vec2X, bFill, runningU);
            const int32_t predV = FillPrediction(n.a->Vec2Y, aFill, n.b->Vec2Y, bFill, runningV);
            const int32_t u = AC3_DecodeSingle(predU, &dec[kMagY], &dec[kSign], kFillValueClass);
            const int32_t v = AC3_DecodeSingle(predV, &dec[kMagY], &dec[kSign], kFillValueClass);
            for (int32_t my = y; my < std::min(y + 2, rows); ++my) {
              for (int32_t mx = x; mx < std::min(x + 2, cols); ++mx) {
                BlockMotionRecord& m = records[static_cast<int64_t>(my) * cols + mx];
                m.Vec2X = static_cast<int16_t>(u);
                m.Vec2Y = static_cast<int16_t>(v);
              }
            }
            runningU = u;
            runningV = v;
          }
        } else {
          // In the 8x8-vector form a fill neighbour carries no vector.
          const BlockMotionRecord* pa = fillForm && n.a->AltRef != 0 ? &fallback : n.a;
          const BlockMotionRecord* pb = fillForm && n.b->AltRef != 0 ? &fallback : n.b;
          if (field == 0 || interlaced) {
            int32_t vx, vy;
            AC3_DecodeVector(&vx, &vy, Predict(pa->VecX, pb->VecX), Predict(pa->VecY, pb->VecY), &dec[kSign],
                             &dec[kChoice], &dec[kMagX], &dec[kMagY]);
            rec.VecX = rec.Vec2X = static_cast<int16_t>(vx);
            rec.VecY = rec.Vec2Y = static_cast<int16_t>(vy);
          }
          if (field != 0 && interlaced) {
            int32_t vx, vy;
            AC3_DecodeVector(&vx, &vy, Predict(pa->Vec2X, pb->Vec2X), Predict(pa->Vec2Y, pb->Vec2Y), &dec[kSign],
                             &dec[kChoice], &dec[kMagX], &dec[kMagY]);
            rec.Vec2X = static_cast<int16_t>(vx);
            rec.Vec2Y = static_cast<int16_t>(vy);
          }
          // A field-vector block without field prediction keeps its vectors.
        }
      }
      // A damaged stream may place a head anywhere: members are written only
      // where they lie in the picture.
      if (mode != 0) SpreadDecoded(records, cols, rows, x, y, GroupSide(static_cast<uint32_t>(mode)));
      rec.Covered = 1;
      rec.Mode = 0;
    }
  }

  ReturnBlocks(inst->Pool, payloads, kMotionSections);
  return static_cast<int32_t>(pos);
}

// ---- Coding the field ----

#if !defined(ZORL_DECODER_ONLY)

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

void CodeMode(AC_CoderState* flags, int32_t c, uint32_t mode) {
  if (mode == 1) {
    AC_Code_Bit(flags, 0, c);
    return;
  }
  AC_Code_Bit(flags, 1, c);
  if (mode == 2 || mode == 3) {
    AC_Code_Bit(flags, 1, c + 1);
    AC_Code_Bit(flags, mode == 3 ? 1 : 0, c + 2);
  } else {
    AC_Code_Bit(flags, 0, c + 1);
  }
}

// Codes the whole field into the five buffers (flushed). The buffers keep
// counting bytes beyond their capacity, so the caller can tell how much each
// section needed.
void CodeField(_CodecInstanceStruct* inst, SectionBuffer* out) {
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

  for (int32_t x = 0; x < cols; ++x) {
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
        AC_Code_Bit(&enc[kFlags], field, fieldContext);
        AC_Code_Bit(&enc[kFlags], alt, refContext);
      } else {
        AC_Code_Bit(&enc[kFlags], alt, refContext);
        if (alt == 0) AC_Code_Bit(&enc[kFlags], field, fieldContext);
      }
      CodeMode(&enc[kFlags], n.a->Mode * 64 + n.b->Mode * 4 + 128, mode);

      if (fillForm && alt != 0) {
        const bool aFill = n.a->AltRef != 0;
        const bool bFill = n.b->AltRef != 0;
        const int32_t predY = FillPrediction(n.a->VecY, aFill, n.b->VecY, bFill, runningY);
        AC3_CodeSingle(rec.VecY - predY, &enc[kMagX], &enc[kSign], kFillValueClass);
        runningY = rec.VecY;
        if ((x & 1) == 0 && (y & 1) == 0) {
          const int32_t predU = FillPrediction(n.a->Vec2X, aFill, n.b->Vec2X, bFill, runningU);
          const int32_t predV = FillPrediction(n.a->Vec2Y, aFill, n.b->Vec2Y, bFill, runningV);
          AC3_CodeSingle(rec.Vec2X - predU, &enc[kMagY], &enc[kSign], kFillValueClass);
          AC3_CodeSingle(rec.Vec2Y - predV, &enc[kMagY], &enc[kSign], kFillValueClass);
          runningU = rec.Vec2X;
          runningV = rec.Vec2Y;
        }
      } else {
        const BlockMotionRecord* pa = fillForm && n.a->AltRef != 0 ? &fallback : n.a;
        const BlockMotionRecord* pb = fillForm && n.b->AltRef != 0 ? &fallback : n.b;
        if (field == 0 || interlaced) {
          AC3_CodeVector(rec.VecX, rec.VecY, Predict(pa->VecX, pb->VecX), Predict(pa->VecY, pb->VecY), &enc[kSign],
                         &enc[kChoice], &enc[kMagX], &enc[kMagY]);
        }
        if (field != 0 && interlaced) {
          AC3_CodeVector(rec.Vec2X, rec.Vec2Y, Predict(pa->Vec2X, pb->Vec2X), Predict(pa->Vec2Y, pb->Vec2Y),
                         &enc[kSign], &enc[kChoice], &enc[kMagX], &enc[kMagY]);
        }
      }
      MarkGroup(map, cols, rows, x, y, GroupSide(mode));
    }
  }
  for (int32_t k = 0; k < kMotionSections; ++k) AC_Flush_Coder(&enc[k]);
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

}  // namespace

int32_t StoreMV(_CodecInstanceStruct* inst, std::span<uint8_t> output, int32_t /*modelMode*/) {
  if (inst->Vector8x8Mode == 0) ClusterMV(inst);

  const int64_t pixels = std::max<int64_t>(0, static_cast<int64_t>(inst->Width) * inst->Height);
  int64_t capacity[kMotionSections] = {pixels / 256 + 5, pixels / 256 + 5, pixels / 64 + 5, pixels / 64 + 5,
                                       pixels / 64 + 5};
  SectionBuffer buffers[kMotionSections];
  if (!TakeBuffers(inst->Pool, capacity, buffers)) return kSectionOverflow;
  CodeField(inst, buffers);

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
    CodeField(inst, buffers);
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

#endif  // !ZORL_DECODER_ONLY
