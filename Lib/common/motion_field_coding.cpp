// Coding of the motion field into its five sections and back.
//
// Five binary coders run side by side, one per section, each with its own
// contexts. Blocks are visited column by column; a block covered by an
// earlier group is passed over. Neighbour A is the left block (else the upper
// one), B the upper block (else the left one); outside the picture both are
// the default record: zero vectors, Mode 1, no flags.

#include <algorithm>
#include <bit>
#include <cstddef>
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

using namespace zorl::motion_field;


// ---- Value coders ----

void AC3_CodeSingle(int32_t v, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b) {
  if (v != 0) AC_Code_Bit(sign, v < 0 ? 1 : 0, b);
  const int64_t abs = v < 0 ? -static_cast<int64_t>(v) : v;
  CodeMagnitude(magnitude, static_cast<uint32_t>(abs + 1), 16 * b);
}

namespace {

using zorl::arith::DecisionReader;

[[gnu::always_inline]] inline int32_t DecodeSingle(int32_t prediction, DecisionReader& magnitude,
                                                  DecisionReader& sign, int32_t b) {
  int32_t v;
  if (!DecodeSigned(magnitude, sign, b, &v)) return kZeroVector;
  const int64_t r = static_cast<int64_t>(prediction) + v;
  return InRange(r) ? static_cast<int32_t>(r) : kZeroVector;
}

[[gnu::always_inline]] inline void DecodeVector(int32_t* x, int32_t* y, int32_t px, int32_t py,
                                                DecisionReader& sign, DecisionReader& choice,
                                                DecisionReader& xDecoder, DecisionReader& yDecoder) {
  int32_t bx = px, by = py, cls;
  if (choice.Bit(0) != 0) {
    bx = by = kZeroVector;
    cls = 1;
  } else {
    cls = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
  }
  *x = DecodeSingle(bx, xDecoder, sign, cls);
  *y = DecodeSingle(by, yDecoder, sign, cls);
}

}  // namespace

// The entry points on records (which may be one) decode as the field's
// loop does on its readers.
int32_t AC3_DecodeSingle(int32_t prediction, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b) {
  int32_t v;
  if (!DecodeSigned(magnitude, sign, b, &v)) return kZeroVector;
  const int64_t r = static_cast<int64_t>(prediction) + v;
  return InRange(r) ? static_cast<int32_t>(r) : kZeroVector;
}

void AC3_CodeVector(int32_t x, int32_t y, int32_t px, int32_t py, AC_CoderState* sign, AC_CoderState* choice,
                    AC_CoderState* xCoder, AC_CoderState* yCoder) {
  zorl::arith::DecisionWriter signW(sign), choiceW(choice), xW(xCoder), yW(yCoder);
  CodeVector(x, y, px, py, signW, choiceW, xW, yW);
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
// side x side group it heads that lie in the picture, and marks the head
// itself finished as its members are (own vector, covered). The head's
// values are taken first, so the loop writes every block of the group
// alike with no test for the head. Each record gets its four vectors in
// one store and Mode, FieldVectors, Covered and AltRef in another; the
// values are composed in registers from the head's fields, as a wide load
// of fields just stored one by one would wait for the stores.
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(BlockMotionRecord, VecX) == 0 && offsetof(BlockMotionRecord, VecY) == 2 &&
              offsetof(BlockMotionRecord, Vec2X) == 4 && offsetof(BlockMotionRecord, Vec2Y) == 6);
static_assert(offsetof(BlockMotionRecord, Mode) == 8 && offsetof(BlockMotionRecord, FieldVectors) == 9 &&
              offsetof(BlockMotionRecord, Covered) == 10 && offsetof(BlockMotionRecord, AltRef) == 11);

void SpreadDecoded(BlockMotionRecord* records, int32_t cols, int32_t rows, int32_t x, int32_t y, int32_t side) {
  BlockMotionRecord* const head = records + static_cast<int64_t>(y) * cols + x;
  const uint64_t vectors = uint64_t{static_cast<uint16_t>(head->VecX)} |
                           uint64_t{static_cast<uint16_t>(head->VecY)} << 16 |
                           uint64_t{static_cast<uint16_t>(head->Vec2X)} << 32 |
                           uint64_t{static_cast<uint16_t>(head->Vec2Y)} << 48;
  // Mode 0, Covered 1.
  const uint32_t marks = uint32_t{head->FieldVectors} << 8 | uint32_t{1} << 16 | uint32_t{head->AltRef} << 24;
  const auto put = [vectors, marks](BlockMotionRecord* m) __attribute__((always_inline)) {
    std::memcpy(&m->VecX, &vectors, sizeof vectors);
    std::memcpy(&m->Mode, &marks, sizeof marks);
  };
  if (side == 2 && x + 2 <= cols && y + 2 <= rows) {
    // The usual group, whole in the picture.
    put(head);
    put(head + 1);
    put(head + cols);
    put(head + cols + 1);
    return;
  }
  const int32_t xEnd = std::min(x + side, cols);
  const int32_t yEnd = std::min(y + side, rows);
  for (int32_t my = y; my < yEnd; ++my) {
    BlockMotionRecord* row = records + static_cast<int64_t>(my) * cols;
    for (int32_t mx = x; mx < xEnd; ++mx) put(row + mx);
  }
}

[[gnu::always_inline]] inline int32_t DecodeMode(DecisionReader& reader, int32_t c) {
  if (reader.Bit(c) == 0) return 1;
  if (reader.Bit(c + 1) == 0) return 0;
  return reader.Bit(c + 2) == 0 ? 2 : 3;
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
  // One reader per coder for the whole field, so no decision loads and
  // stores its coder's record.
  DecisionReader flags(&dec[kFlags]);
  DecisionReader signs(&dec[kSign]);
  DecisionReader choices(&dec[kChoice]);
  DecisionReader magX(&dec[kMagX]);
  DecisionReader magY(&dec[kMagY]);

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
          field = static_cast<int32_t>(flags.Bit(fieldContext));
          alt = static_cast<int32_t>(flags.Bit(refContext));
        } else {
          alt = static_cast<int32_t>(flags.Bit(refContext));
          field = alt == 0 ? static_cast<int32_t>(flags.Bit(fieldContext)) : 0;
        }
        mode = DecodeMode(flags, n.a->Mode * 64 + n.b->Mode * 4 + 128);
        rec.FieldVectors = static_cast<uint8_t>(field);
        rec.AltRef = static_cast<uint8_t>(alt);

        if (fillForm && alt != 0) {
          // Fill block: three sample values instead of a vector.
          const bool aFill = n.a->AltRef != 0;
          const bool bFill = n.b->AltRef != 0;
          const int32_t predY = FillPrediction(n.a->VecY, aFill, n.b->VecY, bFill, runningY);
          rec.VecY = static_cast<int16_t>(DecodeSingle(predY, magX, signs, kFillValueClass));
          runningY = rec.VecY;
          if ((x & 1) == 0 && (y & 1) == 0) {
            const int32_t predU = FillPrediction(n.a->Vec2X, aFill, n.b->Vec2X, bFill, runningU);
            const int32_t predV = FillPrediction(n.a->Vec2Y, aFill, n.b->Vec2Y, bFill, runningV);
            const int32_t u = DecodeSingle(predU, magY, signs, kFillValueClass);
            const int32_t v = DecodeSingle(predV, magY, signs, kFillValueClass);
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
            DecodeVector(&vx, &vy, Predict(pa->VecX, pb->VecX), Predict(pa->VecY, pb->VecY), signs, choices, magX,
                         magY);
            rec.VecX = rec.Vec2X = static_cast<int16_t>(vx);
            rec.VecY = rec.Vec2Y = static_cast<int16_t>(vy);
          }
          if (field != 0 && interlaced) {
            int32_t vx, vy;
            DecodeVector(&vx, &vy, Predict(pa->Vec2X, pb->Vec2X), Predict(pa->Vec2Y, pb->Vec2Y), signs, choices,
                         magX, magY);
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

