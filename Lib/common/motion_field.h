// The motion field of a P or R frame: the per-block motion records, their
// per-frame preparation in the encoder, the grouping of equal vectors into
// 2x2, 4x4 and 8x8 groups, and the coding of the field into its five
// sections (ids 16..20).
//
// Records are indexed y * (W / 8) + x. Vector components are half-pel units
// biased by 4096 (4096 = no motion); a value read from a stream always lies
// in 0..8191. A group is anchored at its head (top-left block) and covers the
// blocks right of and below it that lie in the picture; nothing here ever
// writes a record or a BlockMap byte outside the picture's blocks.
//
// The five sections and the coder each decision goes to:
//   16 signs (vector class e in contexts 0..6, fill values in context 7)
//   17 absolute/differential choice of a vector (context 0)
//   18 horizontal magnitudes, luma fill values
//   19 vertical magnitudes, chroma fill values
//   20 per-block flags and group mode
#pragma once

#include <cstdint>
#include <span>

#include "Lib/common/arith_binary.h"
#include "Lib/common/codec_instance.h"

// ---- Value coders ----
// A signed value is its sign (1 = negative, only when the value is not 0) in
// the sign coder and its magnitude m = |v| + 1 as an Elias-gamma code in the
// magnitude coder: K = floor(log2 m) zeros in contexts base + 0 .. K - 1, a
// one in base + K, then bits 0 .. K - 1 of m in contexts 512 + 0 .. K - 1.

// Class of the fill values (sign context 7, magnitude base 112).
constexpr int32_t kFillValueClass = 7;
// Longest gamma prefix a decoder follows. A longer prefix means a magnitude
// of at least 16384, which lands outside 0..8191 from any prediction and is
// replaced by 4096 anyway; stopping there keeps damaged data from running on.
constexpr int32_t kMaxGammaPrefix = 14;

// Codes the difference v in class b: sign in context b of `sign`, magnitude
// with base 16 b in `magnitude`.
void AC3_CodeSingle(int32_t v, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b);
// prediction + the decoded difference; 4096 when that leaves 0..8191.
int32_t AC3_DecodeSingle(int32_t prediction, AC_CoderState* magnitude, AC_CoderState* sign, int32_t b);
// Codes the vector (x, y) against the prediction (px, py): absolute (choice
// 1, class 1) when |x - 4096| + |y - 4096| < |x - px| + |y - py| + 2,
// otherwise differential (choice 0, class 2 [py < 4096] + 4 [px < 4096]).
// The four records are distinct.
void AC3_CodeVector(int32_t x, int32_t y, int32_t px, int32_t py, AC_CoderState* sign, AC_CoderState* choice,
                    AC_CoderState* xCoder, AC_CoderState* yCoder);
// The mirror of AC3_CodeVector; a component outside 0..8191 becomes 4096.
void AC3_DecodeVector(int32_t* x, int32_t* y, int32_t px, int32_t py, AC_CoderState* sign, AC_CoderState* choice,
                      AC_CoderState* xDecoder, AC_CoderState* yDecoder);

// ---- Field coding ----

// Result of RestoreMV for motion sections that do not fit in the bytes
// given (or whose decoded payload the pool cannot hold).
constexpr int32_t kMotionSectionsRefused = -1;

// Reads the five motion sections at the start of data (each raw or
// byte-coded) into the instance's records and returns the bytes they
// occupy. Damaged payloads decode to some field with every component and
// fill value in 0..8191. When a section word or payload runs past the end of
// data, or a coded payload cannot be decoded for want of pool memory, returns
// kMotionSectionsRefused and leaves every record as it was. A field it
// reads clears every record's ObmcLuma and ObmcChroma: it leaves no block to
// the overlapped compensation, which the decoder relies on.
int32_t RestoreMV(_CodecInstanceStruct* inst, std::span<const uint8_t> data);

// ---- Grouping and record operations ----

// True when records a and b agree: same VecY, FieldVectors, AltRef, Vec2X,
// Vec2Y and, unless fillForm (the 8x8-vector form, where VecX of a fill
// block carries nothing), VecX. Inline for the grouping's loops, which
// compare every block three times per trial of the field.
inline bool SameVectors(const BlockMotionRecord& a, const BlockMotionRecord& b, bool fillForm) {
  return (fillForm || a.VecX == b.VecX) && a.VecY == b.VecY && a.FieldVectors == b.FieldVectors &&
         a.AltRef == b.AltRef && a.Vec2X == b.Vec2X && a.Vec2Y == b.Vec2Y;
}
// 1 when records i and j agree (SameVectors in the instance's form).
int32_t CompareVectors(const _CodecInstanceStruct* inst, int32_t i, int32_t j);
// Copies VecX, VecY, FieldVectors, Vec2X, Vec2Y and AltRef of record source
// into record destination, sets its Mode to 0 and its BlockMap byte to 1.
void CopyVectors(_CodecInstanceStruct* inst, int32_t destination, int32_t source);
// Rounded mean (sum + 2h) / (4h) of a 4-wide area of h lines, also stored at
// out. h below 1 gives 0.
int32_t Get_Aver_4xh_(int32_t* out, const uint8_t* source, int32_t stride, int32_t h);

// ---- Per-frame preparation ----

// Clears FieldVectors, AltRef, ObmcLuma and ObmcChroma of every record.
void ResetMotionTable(_CodecInstanceStruct* inst);
// The same for the records [begin, end) of the table (clamped to it), so
// that threads can clear parts of it.
void ResetMotionRecords(_CodecInstanceStruct* inst, int64_t begin, int64_t end);
// The same for share part of parts equal shares of the table: the shares of
// a team's threads, each clearing its own, cover the table once.
void ResetMotionRecordsShare(_CodecInstanceStruct* inst, int64_t part, int64_t parts);
