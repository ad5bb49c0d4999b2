// The adaptive binary arithmetic coder behind every binary decision of the
// codec's streams.
//
// A coder owns 1024 contexts; each holds two 8-bit counts (high byte N0, the
// 0 decisions seen; low byte N1, the 1 decisions) from which the probability
// of the next decision in that context is estimated. The interval is split
// in the logarithmic domain with two constant tables, so a decision costs a
// few table reads and additions. The coder never carries into bytes already
// written: when it emits a byte it shortens the interval so that it cannot
// reach past that byte.
//
// The single-decision steps are defined here, inline, because the frame
// coders take them inside their parsing loops; AC_Code_Bit and AC_Decode_Bit
// are exactly those steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/common/section_io.h"

// xLog[i] = floor(98 ln(i + 1)); xExp[j] = floor(exp((j - 68) / 98)) + 1 for
// j = 0..544, stored in 576 bytes (the tail is 0 and never read).
extern const int16_t xLog[512];
extern const uint8_t xExp[576];

constexpr int kACContexts = 1024;

struct AC_CoderState {
  uint16_t Contexts[kACContexts];  // N0 << 8 | N1
  int32_t Range;                   // R: 128..255 between decisions
  uint32_t Low;                    // L
  int32_t BitCounter;              // doublings since the last byte boundary, -8..-1
  int32_t InputByte;               // decoder: B, the byte being shifted in
  uint32_t CodeValue;              // decoder: V, the stream bits aligned with L
  union {
    SectionBuffer* Out;  // coder: bytes are stored at Out->Data[Out->BytePos++]
    SectionReader* In;   // decoder: bytes are read at In->Data[In->BytePos++]
  };
};

// Once-per-process hook of the coders; the tables are constant data, so it
// has nothing left to do.
void AC_Init();
void AC_Init_Coder(AC_CoderState* state, SectionBuffer* output);
void AC_Flush_Coder(AC_CoderState* state);
// Starts a decoder on input: reads the first two bytes (V, then B).
void AC_Init_Decoder(AC_CoderState* state, SectionReader* input);
// Codes count bin words: bits 0-9 the context, bit 15 the decision.
void AC_Code_BitArray(AC_CoderState* state, const uint16_t* bins, int32_t count);
// AC_Code_BitArray of count words on each of the two coders of pair (two
// records side by side, with outputs of their own): firstBins on pair[0],
// secondBins on pair[1], their decisions taken in turn. Each decision waits
// for the last one of its coder, about a dozen cycles of table reads, and
// the other coder's decision fills that wait.
void AC_Code_BitArrayPair(AC_CoderState pair[2], const uint16_t* firstBins, const uint16_t* secondBins,
                          int32_t count);
// Entry points kept for outside callers; they do nothing.
void PrintCRC();
void AC_Init_Context_Linear();

namespace zorl::arith {

// The decoder's copy of the tables, in one record so that its loops hold
// one base address for all three. logAfterDoubling[r] is xLog of the range
// that a range r of 1..255 becomes once doubled into 128..255: the decoder
// looks the next decision's log range up straight from the range its
// decision left, so the doubling count and shift are not on the path from
// one decision to the next (entry 0 is never read).
//
// doublings[r] and doubled[r] are the count of doublings that bring a range
// r of 1..255 into 128..255 and the range they make: read from the table
// beside the log, the next range does not wait for a bit scan (a slow
// instruction on some processors) and a variable shift after it.
//
// The exponent table starts kExpRowOffset bytes in: the coder and decoder form the
// pointer to the row that the counts choose before the range's log is
// known, and every such row lies inside the array (the bytes before the
// offset are never read).
constexpr int32_t kExpRowOffset = 544;
struct DecoderTables {
  int16_t log[512];               // xLog
  int16_t logAfterDoubling[256];
  uint8_t exp[kExpRowOffset + 576];  // xExp[j] at kExpRowOffset + j
  uint8_t doublings[256];
  uint8_t doubled[256];
};
extern const DecoderTables kDecoderTables;
// The split's exponent entry, xExp[xLog[R - 1] - xLog[n0 + n1 + 1] +
// xLog[minority] + 68], lies this many bytes past the tables' start plus
// that sum of logs.
constexpr intptr_t kExpRowFromTables = static_cast<intptr_t>(offsetof(DecoderTables, exp)) + kExpRowOffset + 68;

// The coder's own tables, in one record so that its loops hold one base for
// all of them. Its logs are doubled, and its exponent table holds each
// entry twice: exp[i] = xExp[i >> 1]. The split of a context word (below)
// is then twice its row plus the bit that tells which decision is less
// probable, and that bit moves the index only within the pair of equal
// entries, so it needs no masking off before the row is formed.
// logAfterDoubling[r] is 2 xLog of the range that r (1..255) doubles into,
// which is r itself for 128..255; doublings[r] and doubled[r] as in
// DecoderTables.
struct WriterTables {
  int16_t logAfterDoubling[256];
  uint8_t doublings[256];
  uint8_t doubled[256];
  // The count update (AdaptWordRarelyFull) by decision: the step that adds
  // one to the decision's count, and the mask of that count's byte, which
  // is 0 in the sum exactly when the count was full.
  uint32_t adaptStep[2][2];
  uint8_t exp[2 * 545];
};
extern const WriterTables kWriterTables;
// The split's exponent entry, xExp[xLog[R - 1] - xLog[n0 + n1 + 1] +
// xLog[minority] + 68], lies this many bytes past the tables' start plus
// the doubled log of R less the split: 2 (xLog[R - 1] - row + 68) + 1 -
// (N0 < N1) falls on one of the entry's two copies.
constexpr intptr_t kWriterExpFromTables = static_cast<intptr_t>(offsetof(WriterTables, exp)) + 2 * 68 + 1;

// The coder's split by context word (N0 << 8 | N1): twice the part of the
// exponent index that the counts give (negated), xLog[N0 + N1 + 1] -
// xLog[minority], plus 1 when N0 < N1 (the less probable decision is 0).
// One load in place of the counts' extraction, the minority's pick, two log
// reads and the counts' comparison; 16 bits a word, so that the table stays
// small in the caches, since its read is on the way to the split.
struct SplitRows {
  uint16_t byWord[1 << 16];
};
extern const SplitRows kSplitRows;

// Width r of the less probable decision's part of the interval for a range R
// and the counts n0, n1 (each 0..255); *lps receives the less probable
// decision, 1 on equal counts. Three table reads and no branch: the
// minority count is picked by a conditional move, since which count is the
// smaller follows the stream and cannot be predicted.
[[gnu::always_inline]] inline int32_t LpsWidth(int32_t range, uint32_t n0, uint32_t n1, int32_t* lps) {
  const uint32_t minority = n0 < n1 ? n0 : n1;
  *lps = n0 >= n1 ? 1 : 0;
  return xExp[xLog[range - 1] - xLog[n0 + n1 + 1] + xLog[minority] + 68];
}

// Counts after a decision: the count of the decision grows by one, or, when
// it is already 255, both counts are halved instead. bit is 0 or 1.
// Written as selects: the decision is known only just before, and nothing
// here needs a branch on it.
// The step (0x100 for a 0 decision, 1 for a 1) comes from the decision by
// plain arithmetic, no variable shift and no pick a compiler could turn
// back into a branch. The count is full exactly when adding the step
// carries out of its byte, which flips the bit just above that byte (bit
// 16 or bit 8, the step shifted by 8).
inline uint16_t AdaptWord(uint32_t word, uint32_t bit) {
  const uint32_t step = ((bit - 1u) & 0xFFu) + 1u;
  const uint32_t sum = word + step;
  const bool full = ((sum ^ word) & (step << 8)) != 0;
  return static_cast<uint16_t>(full ? (word >> 1) & 0xFF7F : sum);
}

// AdaptWord for the coder's loops, where the decision is known early: a
// count reaches 255 at most once in 128 decisions of its context, so the
// halving is a branch the processor predicts rather than a select that works
// out both sides every time. The count that grows is full exactly when its
// byte of the sum comes out 0.
// The step and the mask are two loads from the coder's tables, indexed by
// the decision, rather than worked out from it in five dependent steps.
inline uint16_t AdaptWordRarelyFull(uint32_t word, uint32_t bit) {
  const uint32_t sum = word + kWriterTables.adaptStep[bit][0];
  if ((sum & kWriterTables.adaptStep[bit][1]) == 0) [[unlikely]] {
    // Kept a branch: compilers turn the plain form back into a select.
    asm("" : "+r"(word));
    return static_cast<uint16_t>((word >> 1) & 0xFF7F);
  }
  return static_cast<uint16_t>(sum);
}

// The same on counts kept in two separate bytes.
inline void AdaptCounts(uint8_t* n0, uint8_t* n1, uint32_t bit) {
  if (bit) {
    if (*n1 == 255) {
      *n1 = 127;
      *n0 = static_cast<uint8_t>(*n0 >> 1);
    } else {
      ++*n1;
    }
  } else {
    if (*n0 == 255) {
      *n0 = 127;
      *n1 = static_cast<uint8_t>(*n1 >> 1);
    } else {
      ++*n0;
    }
  }
}

// Doublings that bring a range of 1..127 back to 128..255 (none for
// 128..255); a range of 0 (which never grows) is doubled up to the next byte
// boundary like any other.
inline int32_t Doublings(int32_t range) {
  return range > 0 ? __builtin_clz(static_cast<uint32_t>(range)) - 24 : 8;
}

// The coder's R, L and bit counter, as values.
struct CoderRegisters {
  uint32_t range;
  uint32_t low;
  int32_t counter;
};

// The registers as RenormaliseAcrossBytes hands them back: L in the high
// half, the counter (-24..-1) as 16 bits above R (0..255). One word, built
// and taken apart by shifts: a returned record of three 32-bit fields is
// assembled through the stack by some compilers, and reading it back waits
// for the stores (the stall lands on the range, the next decision's input).
// noexcept: a call that may throw makes a borrowing writer's destructor a
// landing pad, and compilers then keep the writer's registers in memory,
// storing them at every decision.
uint64_t RenormaliseAcrossBytesPacked(uint32_t range, uint32_t low, int32_t counter, SectionBuffer* out) noexcept;

// The doublings of a range below 128 that reach a byte boundary (and any
// after it): each byte is stored and the interval clamped where the single
// doublings would do it. Taken and returned by value, so the caller's copy
// stays in registers.
[[gnu::always_inline]] inline CoderRegisters RenormaliseAcrossBytes(CoderRegisters c, SectionBuffer* out) {
  const uint64_t packed = RenormaliseAcrossBytesPacked(c.range, c.low, c.counter, out);
  return {static_cast<uint32_t>(packed & 0xFFFFu), static_cast<uint32_t>(packed >> 32),
          static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(packed >> 16)))};
}

// One coded decision on the coder's moving parts held by the caller (so a
// run of decisions keeps them in registers); the counts are n0, n1 and the
// caller adapts them.
[[gnu::always_inline]] inline void EncodeStep(uint32_t& range, uint32_t& low, int32_t& counter, SectionBuffer* out,
                                              uint32_t bit, uint32_t n0, uint32_t n1) {
  int32_t lps;
  const auto r = static_cast<uint32_t>(LpsWidth(static_cast<int32_t>(range), n0, n1, &lps));
  // Selected by masks, not a branch: whether the less probable part is
  // taken follows the stream and cannot be predicted.
  const uint32_t rest = range - r;
  const uint32_t take = 0u - static_cast<uint32_t>(static_cast<int32_t>(bit != 0) == lps);
  low += rest & take;
  range = rest ^ ((rest ^ r) & take);
  // The width lies in 1..R-1, so the range is 1..254 here and its doublings
  // 0..7; only those that reach a byte boundary need the byte steps.
  const int32_t wanted = __builtin_clz(range) - 24;
  if (wanted >= -counter) [[unlikely]] {
    const CoderRegisters next = RenormaliseAcrossBytes({range, low, counter}, out);
    range = next.range;
    low = next.low;
    counter = next.counter;
    return;
  }
  range <<= wanted;
  low <<= wanted;
  counter += wanted;
}

// Codes one decision whose counts are n0, n1 (the caller adapts them).
inline void EncodeWithCounts(AC_CoderState* s, uint32_t bit, uint32_t n0, uint32_t n1) {
  auto range = static_cast<uint32_t>(s->Range);
  uint32_t low = s->Low;
  int32_t counter = s->BitCounter;
  EncodeStep(range, low, counter, s->Out, bit, n0, n1);
  s->Range = static_cast<int32_t>(range);
  s->Low = low;
  s->BitCounter = counter;
}

// The coder's moving parts as plain values, so that a run of decisions keeps
// them in registers (the coding twin of DecisionReader below): Bit and
// WithCounts are the steps of AC_Code_Bit and EncodeWithCounts, and the
// state goes back to its record when the writer ends. It keeps the range a
// decision leaves before its doublings (L and the counter are doubled at
// once): the next decision reads the doubled range and 2 xLog[R - 1] from
// it side by side (see WriterTables), so its split waits for neither the
// doublings nor a shift. A separate log beside R would be one more value
// per writer, and two writers coding side by side then have more than the
// processor's registers: a range held on the stack puts a store and a
// reload on the path from one decision to the next. Only one writer may
// work on a record at a time, and the record is not read or changed while
// it does.
// take ? a : b by a conditional move: compilers otherwise tend to turn the
// pick into masks, which put three more steps between the table load and
// the next decision.
[[gnu::always_inline]] inline uint32_t SelectRange(bool take, uint32_t a, uint32_t b) {
#if defined(__x86_64__) || defined(__i386__)
  asm("test %2, %2\n\tcmovne %1, %0" : "+r"(b) : "r"(a), "r"(static_cast<uint32_t>(take)) : "cc");
  return b;
#else
  return take ? a : b;
#endif
}

// The width of the less probable part of range R (1..255, before its
// doublings) for a decision that differs (low bit of split ^ bit) from
// the split's: the counts' row of the table first, from the tables' own
// address, with the exponent table's place as the load's displacement, so
// the range's log is added by the load's addressing and a loop holds one
// base for all the tables (kept as formed: the compiler would fold the row
// back into the index). The decision in the split's low bit: it then says
// whether the decision is the less probable one, and it still picks one of
// the entry's two copies.
[[gnu::always_inline]] inline uintptr_t LessProbableWidth(uintptr_t range, uintptr_t differ) {
  const WriterTables& tables = kWriterTables;
  const uint8_t* row = reinterpret_cast<const uint8_t*>(&tables) - static_cast<intptr_t>(differ);
  asm("" : "+r"(row));
  return row[tables.logAfterDoubling[range] + kWriterExpFromTables];
}

class DecisionWriter {
 public:
  explicit DecisionWriter(AC_CoderState* s)
      : s_(s),
        range_(static_cast<uint32_t>(s->Range)),
        low_(s->Low),
        left_(-s->BitCounter) {}
  // Takes over another writer's registers for a run of decisions and hands
  // them back to it when it ends. A writer reached by reference lives in
  // memory, and every context store may alias it, so each decision would
  // reload its registers; a local one keeps them in registers. The holder
  // is not used while the borrower lives.
  struct Borrow {};
  DecisionWriter(DecisionWriter& holder, Borrow)
      : s_(holder.s_),
        range_(holder.range_),
        low_(holder.low_),
        left_(holder.left_),
        holder_(&holder) {}
  DecisionWriter(const DecisionWriter&) = delete;
  DecisionWriter& operator=(const DecisionWriter&) = delete;
  ~DecisionWriter() {
    if (holder_ != nullptr) {
      holder_->range_ = range_;
      holder_->low_ = low_;
      holder_->left_ = left_;
      return;
    }
    s_->Range = kWriterTables.doubled[range_];
    s_->Low = low_;
    s_->BitCounter = -left_;
  }

  // Codes one decision (0 or 1) whose counts are n0, n1 (the caller adapts
  // them).
  [[gnu::always_inline]] void WithCounts(uint32_t bit, uint32_t n0, uint32_t n1) {
    const DecoderTables& tables = kDecoderTables;
    const uint32_t minority = n0 < n1 ? n0 : n1;
    const auto split = static_cast<uint32_t>(2 * (tables.log[n0 + n1 + 1] - tables.log[minority])) | (n0 < n1 ? 1u : 0u);
    WithSplit(bit, split);
  }

  // The same on the counts' packed word (N0 << 8 | N1), its split read
  // whole.
  [[gnu::always_inline]] void WithWord(uintptr_t bit, uint32_t word) { WithSplit(bit, kSplitRows.byWord[word & 0xFFFF]); }

  // The decision's coding once the counts' split (see SplitRows) is known.
  [[gnu::always_inline]] void WithSplit(uintptr_t bit, uint32_t split) {
    const WriterTables& tables = kWriterTables;
    const uintptr_t differ = split ^ bit;
    const uintptr_t r = LessProbableWidth(range_, differ);
    // Conditional moves, not a branch: whether the less probable part is
    // taken follows the stream and cannot be predicted; the choice is known
    // before the width, so only the moves wait for the load.
    const uintptr_t rest = tables.doubled[range_] - r;
    TakeLessProbable(differ, r, rest);
    // The width lies in 1..R-1, so the range is 1..254 here and its
    // doublings 0..7; only those that reach a byte boundary need the byte
    // steps. The count is read from the table beside the log (the same
    // index), not worked out by a bit scan and two more steps.
    const int32_t wanted = tables.doublings[range_];
    if (wanted >= left_) [[unlikely]] {
      CrossByte();
      return;
    }
    low_ <<= wanted;
    left_ -= wanted;
  }

  // The doublings of a range (1..254) that reach the byte boundary, left_
  // of them (1..7) at most its 0..7: the byte is stored and the interval
  // clamped, then the rest are taken. Inline, not a call: about one
  // decision in eight ends here. The clamped range lies in 1..255 (the low
  // end's last bit is 0 after a doubling, so 0xFFFFFF - L >= 1), and its
  // 0..7 doublings never reach the next byte; they are taken on L and the
  // counter, and the range is kept as clamped, like any decision's.
  [[gnu::always_inline]] void CrossByte() {
    const WriterTables& tables = kWriterTables;
    auto range = static_cast<uint32_t>(range_ << left_);
    uint32_t low = low_ << left_;
    SectionBuffer* out = s_->Out;
    SectionStoreByte(out, out->BytePos, low >> 24);
    ++out->BytePos;
    low &= 0xFFFFFFu;
    const uint32_t room = 0xFFFFFFu - low;
    range = room < range ? room : range;
    const int32_t more = tables.doublings[range];
    range_ = range;
    low_ = low << more;
    left_ = 8 - more;
  }

  // low += rest and range = r when the decision is the less probable one,
  // else range = rest. The split's low bit is 1 when 0 is the less probable
  // decision, so the decision differs from that bit (differ's low bit is 1)
  // exactly when it is the less probable one. On x86 one test sets the
  // flags for both moves (compilers otherwise form the outcome as a byte
  // and test it again for the second move).
  [[gnu::always_inline]] void TakeLessProbable(uintptr_t differ, uintptr_t r, uintptr_t rest) {
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t lowAfter = low_ + static_cast<uint32_t>(rest);
    uintptr_t range = rest;
    asm("test $1, %k[differ]\n\tcmovne %[lowAfter], %[low]\n\tcmovne %[r], %[range]"
        : [low] "+r"(low_), [range] "+r"(range)
        : [differ] "r"(differ), [lowAfter] "r"(lowAfter), [r] "r"(r)
        : "cc");
    range_ = range;
#else
    const bool take = (differ & 1u) != 0;
    low_ += take ? static_cast<uint32_t>(rest) : 0u;
    range_ = take ? r : rest;
#endif
  }

  // Codes one decision (0, or non-zero for 1) in context (context mod 1024).
  // The counts are adapted before the decision is coded (the coding reads
  // only the old counts), so the context word and its address are not kept
  // across the byte steps' call.
  [[gnu::always_inline]] void Bit(uint32_t bit, int32_t context) {
    uint16_t* word = &s_->Contexts[static_cast<uint32_t>(context) & (kACContexts - 1)];
    const uint32_t w = *word;
    // Pointer-wide: the decision indexes the tables.
    const uintptr_t b = bit != 0 ? 1u : 0u;
    *word = AdaptWordRarelyFull(w, static_cast<uint32_t>(b));
    WithWord(b, w);
  }

 private:
  // The contexts and the output are reached through the record (the
  // contexts at its start), so a loop that keeps several writers holds
  // fewer values.
  AC_CoderState* s_;
  uintptr_t range_;  // R before its doublings, 1..255; pointer-wide, as it indexes the tables
  uint32_t low_;
  int32_t left_;  // doublings until the next byte is due (the bit counter negated), 1..24
  DecisionWriter* holder_ = nullptr;  // the writer to hand back to, when borrowed
};

// A writer for a run of decisions whose bytes surely fit the output (see
// Fits): DecisionWriter's arithmetic, with the byte work done without a
// branch. A byte falls due at about one decision in eight, in no pattern
// the processor can predict, and a branch on it costs a misprediction each
// time; here every decision stores the byte in progress at the output
// position and moves the position on by one when that byte is settled (the
// last store to a position is its settled byte). Only the clamp, when the
// low end lies within 255 of the top, stays a branch: it changes the range,
// and it is rare. None of this is on the path from one range to the next.
//
// L is held scaled by the doublings left to the byte boundary (low_ = L <<
// left_, as the decoder's reader holds it): a doubling then moves nothing
// but the count, and the byte in progress is always low_'s top byte. L + R
// never exceeds 1 << (32 - left_), so the scaled low end fits 32 bits, and
// shifting it by 8 at a boundary drops the settled byte.
//
// The store at the position before the byte is settled writes one byte
// beyond the bytes the run settles, at most one a decision: Fits says
// whether all of them lie inside the buffer. The coders that write over
// their own bin words stay behind the words they have read, as before: the
// position never passes the count of decisions taken. Only one writer may
// work on a record at a time, and the record is not read or changed while
// it does.
class RunWriter {
 public:
  // True when count decisions' stores stay inside out's buffer: each
  // decision stores at the position and settles at most one byte.
  static bool Fits(const AC_CoderState* s, int32_t count) {
    const SectionBuffer* out = s->Out;
    return out->BytePos >= 0 && count <= out->Size - out->BytePos;
  }

  explicit RunWriter(AC_CoderState* s)
      : s_(s),
        range_(static_cast<uint32_t>(s->Range)),
        low_(s->Low << -s->BitCounter),
        left_(-s->BitCounter),
        at_(s->Out->Data + s->Out->BytePos) {}
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;
  ~RunWriter() {
    s_->Range = kWriterTables.doubled[range_];
    s_->Low = low_ >> left_;
    s_->BitCounter = -left_;
    s_->Out->BytePos = static_cast<int32_t>(at_ - s_->Out->Data);
  }

  // Codes one decision (0, or non-zero for 1) in context (context mod 1024),
  // as DecisionWriter::Bit.
  [[gnu::always_inline]] void Bit(uint32_t bit, int32_t context) {
    uint16_t* word = &s_->Contexts[static_cast<uint32_t>(context) & (kACContexts - 1)];
    const uint32_t w = *word;
    const uintptr_t b = bit != 0 ? 1u : 0u;
    *word = AdaptWordRarelyFull(w, static_cast<uint32_t>(b));
    WithSplit(b, kSplitRows.byWord[w & 0xFFFF]);
  }

 private:
  // DecisionWriter::WithSplit up to the choice of the part, then the byte
  // steps.
  [[gnu::always_inline]] void WithSplit(uintptr_t bit, uint32_t split) {
    const WriterTables& tables = kWriterTables;
    const uintptr_t differ = split ^ bit;
    const uintptr_t r = LessProbableWidth(range_, differ);
    const uintptr_t rest = tables.doubled[range_] - r;
    uint32_t low = low_;
    const uint32_t lowAfter = low + (static_cast<uint32_t>(rest) << left_);
#if defined(__x86_64__) || defined(__i386__)
    uintptr_t range = rest;
    asm("test $1, %k[differ]\n\tcmovne %[lowAfter], %[low]\n\tcmovne %[r], %[range]"
        : [low] "+r"(low), [range] "+r"(range)
        : [differ] "r"(differ), [lowAfter] "r"(lowAfter), [r] "r"(r)
        : "cc");
#else
    const bool take = (differ & 1u) != 0;
    low = take ? lowAfter : low;
    const uintptr_t range = take ? r : rest;
#endif
    range_ = range;
    const int32_t wanted = tables.doublings[range];
    *at_ = static_cast<uint8_t>(low >> 24);
    const int32_t after = left_ - wanted;
    const bool settled = after <= 0;
    // The clamp can apply only when the bits below the byte are within 255
    // of the top, so their middle 16 bits are all ones: a cheap test that
    // waits for neither the range nor the count.
    if ((~low & 0xFFFF00u) == 0) [[unlikely]] {
      const uint32_t room = 0xFFFFFFu - (low & 0xFFFFFFu);
      if (settled && room < (static_cast<uint32_t>(range) << left_)) {
        range_ = room;
        ++at_;
        low_ = low << 8;
        left_ = 8 - tables.doublings[room];
        return;
      }
    }
    // The step as a plain value: compilers otherwise turn the three
    // updates back into the branch.
    auto step = static_cast<uint32_t>(settled);
    asm("" : "+r"(step));
    at_ += step;
    low_ = low << (8 * step);
    left_ = after + static_cast<int32_t>(8 * step);
  }

  AC_CoderState* s_;
  uintptr_t range_;  // R before its doublings, 1..255
  uint32_t low_;     // L << left_
  int32_t left_;     // doublings until the next byte is due, 1..24
  uint8_t* at_;      // the output position: the byte in progress is stored here
};

// The decoder's moving parts as plain values, so that a run of decisions
// keeps them in registers: Bit and WithCounts are the steps of
// AC_Decode_Bit and DecodeWithCounts, and the state goes back to its record
// when the reader ends. Only one reader may work on a record at a time, and
// the record is not read or changed while it does.
//
// L and V are held scaled by the stream bits of the current byte not yet
// taken: low_ = L << left_ and value_ = V << left_ with those bits below.
// A doubling within the byte then moves nothing but the count left_, and
// V >= L + w (w the part of the interval compared) is value_ >= low_ +
// (w << left_), exactly, since the bits below lie under 1 << left_. Only a
// byte boundary, where L and V are masked and the next byte enters, touches
// them.
class DecisionReader {
 public:
  explicit DecisionReader(AC_CoderState* s)
      : s_(s),
        contexts_(s->Contexts),
        in_(s->In),
        range_(static_cast<uint32_t>(s->Range)),
        left_(-s->BitCounter),
        low_(static_cast<uint64_t>(s->Low) << left_),
        value_(static_cast<uint64_t>(s->CodeValue) << left_ |
               (static_cast<uint32_t>(s->InputByte) & ((1u << left_) - 1u))),
        input_(static_cast<uint32_t>(s->InputByte)),
        logRange_(kDecoderTables.logAfterDoubling[range_ & 0xFF]) {}
  // Takes over another reader's registers for a run of decisions and hands
  // them back when it ends (as DecisionWriter's borrower does): a loop that
  // keeps several readers cannot hold them all in registers, and a local
  // one keeps the run's own in them. The holder is not used meanwhile.
  struct Borrow {};
  DecisionReader(DecisionReader& holder, Borrow)
      : s_(holder.s_),
        contexts_(holder.contexts_),
        in_(holder.in_),
        range_(holder.range_),
        left_(holder.left_),
        low_(holder.low_),
        value_(holder.value_),
        input_(holder.input_),
        logRange_(holder.logRange_),
        holder_(&holder) {}
  DecisionReader(const DecisionReader&) = delete;
  DecisionReader& operator=(const DecisionReader&) = delete;
  ~DecisionReader() {
    if (holder_ != nullptr) {
      holder_->range_ = range_;
      holder_->left_ = left_;
      holder_->low_ = low_;
      holder_->value_ = value_;
      holder_->input_ = input_;
      holder_->logRange_ = logRange_;
      return;
    }
    s_->Range = static_cast<int32_t>(range_);
    s_->Low = static_cast<uint32_t>(low_ >> left_);
    s_->CodeValue = static_cast<uint32_t>(value_ >> left_);
    s_->InputByte = static_cast<int32_t>(input_);
    s_->BitCounter = -left_;
  }

  // Decodes one decision whose counts are n0, n1 (the caller adapts them).
  // Bytes past the end of the input are read as zero.
  [[gnu::always_inline]] uint32_t WithCounts(uint32_t n0, uint32_t n1) { return Step<false>(n0, n1); }

  // Decodes one decision (0 or 1) in context (context mod 1024).
  [[gnu::always_inline]] uint32_t Bit(int32_t context) { return BitWith<false>(context); }

  // The same for a decision near even odds whose value the caller does not
  // branch on (a sign, a mantissa bit): the interval is picked by
  // conditional moves, so the next decision never waits for a mispredicted
  // branch. The arithmetic, and so every result, is that of Bit.
  [[gnu::always_inline]] uint32_t EvenBit(int32_t context) { return BitWith<true>(context); }

  // Bit on contexts reached from a base the caller forms once: the
  // decision in context first + offset, which must lie below 1024 (no
  // modulo), for a loop whose contexts step from one base.
  [[gnu::always_inline]] uint16_t* ContextsFrom(int32_t first) const { return contexts_ + first; }
  [[gnu::always_inline]] uint32_t BitAt(uint16_t* from, uint32_t offset) { return BitOn<false>(from + offset); }

 private:
  template <bool kSelect>
  [[gnu::always_inline]] uint32_t BitWith(int32_t context) {
    return BitOn<kSelect>(&contexts_[static_cast<uint32_t>(context) & (kACContexts - 1)]);
  }

  template <bool kSelect>
  [[gnu::always_inline]] uint32_t BitOn(uint16_t* word) {
    const uint32_t w = *word;
    const uint32_t bit = Step<kSelect>(w >> 8, w & 0xFF);
    if constexpr (kSelect) {
      *word = AdaptWord(w, bit);
    } else if (bit != 0) {
      // On the decision's own branch, which a caller branching on the
      // result shares: each arm adapts with its step known.
      *word = AdaptWord(w, 1);
    } else {
      *word = AdaptWord(w, 0);
    }
    return bit;
  }

  template <bool kSelect>
  [[gnu::always_inline]] uint32_t Step(uint32_t n0, uint32_t n1) {
    // LpsWidth with xLog[R - 1] kept beside R (see DecoderTables).
    const DecoderTables& tables = kDecoderTables;
    const uint32_t minority = n0 < n1 ? n0 : n1;
    const int32_t lps = n0 >= n1 ? 1 : 0;
    // The counts' row of the table first, so that the range's log is added
    // by the load's addressing, not by an addition on the path from one
    // decision to the next (kept as formed: the compiler would fold the
    // row back into the index). The row is formed from the tables' own
    // address and the exponent table's place is the load's displacement,
    // so a loop holds one base for all the tables instead of a second one
    // that it would spill.
    const uint8_t* row = reinterpret_cast<const uint8_t*>(&tables) + tables.log[minority] - tables.log[n0 + n1 + 1];
    asm("" : "+r"(row));
    const uint32_t r = row[logRange_ + kExpRowFromTables];
    const uint32_t rest = range_ - r;
    const uint64_t t = low_ + (static_cast<uint64_t>(rest) << left_);
    // Bit takes a branch rather than a select: most decisions follow their
    // context's likelier value, and a predicted branch lets the next
    // decision start before this one's comparison is known (the caller
    // branches on the result anyway). EvenBit selects.
    uint32_t bit;
    if constexpr (kSelect) {
#if defined(__x86_64__)
      // One comparison sets the flags for both moves and the decision:
      // apart, compilers form the outcome as a byte and test it again
      // before each move, three steps on the path to the next decision.
      // The code value may stay in memory: a loop that keeps it on the
      // stack compares it there rather than loading it first.
      uint64_t low = low_;
      uint32_t range = rest;
      uint8_t notTaken;
      asm("cmp %[t], %[value]\n\tcmovae %[t], %[low]\n\tcmovae %[r], %[range]\n\tsetb %[notTaken]"
          : [low] "+r"(low), [range] "+r"(range), [notTaken] "=r"(notTaken)
          : [t] "r"(t), [value] "rm"(value_), [r] "r"(r)
          : "cc");
      low_ = low;
      range_ = range;
      bit = static_cast<uint32_t>(lps) ^ notTaken;
#else
      const bool take = value_ >= t;
      bit = static_cast<uint32_t>(lps) ^ (take ? 0u : 1u);
      low_ = SelectWide(take, t, low_);
      range_ = SelectRange(take, r, rest);
#endif
    } else if (value_ >= t) {
      bit = static_cast<uint32_t>(lps);
      low_ = t;
      range_ = r;
    } else {
      bit = static_cast<uint32_t>(1 - lps);
      range_ = rest;
    }
    logRange_ = tables.logAfterDoubling[range_];
    // A run of doublings at a time (the width lies in 1..R-1, so the range
    // is not 0 here); within the byte they only take its bits. At a byte
    // boundary the masks, the next byte and the clamp come exactly where
    // the single doublings would take them. A range already in 128..255
    // takes none: the same steps by 0.
    const int32_t wanted = tables.doublings[range_];
    if (wanted >= left_) [[unlikely]] {
      CrossBytes();
    } else {
      left_ -= wanted;
      range_ = tables.doubled[range_];
    }
    return bit;
  }

  [[gnu::always_inline]] static uint64_t SelectWide(bool take, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
    asm("test %2, %2\n\tcmovne %1, %0" : "+r"(b) : "r"(a), "r"(static_cast<uint64_t>(take)) : "cc");
    return b;
#else
    return take ? a : b;
#endif
  }

  // The doublings that reach a byte boundary (wanted >= left_), and any
  // after it. Scaled, L and V after the byte's last bit are low_ and
  // value_ themselves. A range shifted up to the boundary is at most 255
  // and the clamp keeps it at least 1 (the low end's last bit is 0 after a
  // doubling, so 0xFFFFFF - L >= 1): its doublings, at most 7, never reach
  // the next boundary. They are read from the tables like any decision's,
  // with the log of the range they make, rather than worked out by a bit
  // scan, a shift and a further table read in a row. Always inlined: a call,
  // even on this rare path, makes a decoding loop keep the reader's fields in
  // memory, and a large unit can run out of the compiler's inlining budget.
  [[gnu::always_inline]] void CrossBytes() {
    const DecoderTables& tables = kDecoderTables;
    const uint32_t range = range_ << left_;
    const auto low = static_cast<uint32_t>(low_) & 0xFFFFFFu;
    const auto value = static_cast<uint32_t>(value_) & 0xFFFFFFu;
    input_ = SectionNextByte(in_);
    const uint32_t room = 0xFFFFFFu - low;
    const uint32_t clamped = room < range ? room : range;
    low_ = static_cast<uint64_t>(low) << 8;
    value_ = static_cast<uint64_t>(value) << 8 | input_;
    left_ = 8 - tables.doublings[clamped];
    range_ = tables.doubled[clamped];
    logRange_ = tables.logAfterDoubling[clamped];
  }

  AC_CoderState* s_;
  uint16_t* contexts_;
  SectionReader* in_;
  uint32_t range_;
  int32_t left_;    // 1..8: bits of input_ not yet taken
  uint64_t low_;    // L << left_
  uint64_t value_;  // V << left_, the bits not yet taken below
  uint32_t input_;  // B, the byte being taken
  intptr_t logRange_;  // xLog[range_ - 1], pointer-wide for the addressing
  DecisionReader* holder_ = nullptr;  // the reader to hand back to, when borrowed
};

// Decodes one decision whose counts are n0, n1 (the caller adapts them).
// Bytes past the end of the input are read as zero.
inline uint32_t DecodeWithCounts(AC_CoderState* s, uint32_t n0, uint32_t n1) {
  DecisionReader reader(s);
  return reader.WithCounts(n0, n1);
}

// count bins of each of two coders kDistance records apart, a decision of
// each in turn (bits 0-9 of a bin the context, bit 15 the decision). The
// distance is a constant so that one base reaches both coders' contexts:
// the two writers hold more values than the processor has registers, and a
// second base would put some of them in memory. One index counting up to 0
// walks both arrays.
template <int32_t kDistance>
void CodeWordsAtDistance(AC_CoderState* first, const uint16_t* firstWords, const uint16_t* secondWords,
                         int32_t count) {
  const uint16_t* const firstEnd = firstWords + count;
  const uint16_t* const secondEnd = secondWords + count;
  const auto codePairs = [&](auto& one, DecisionWriter& other) __attribute__((always_inline)) {
    for (std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(count); i < 0; ++i) {
      const uint32_t x = firstEnd[i];
      const uint32_t y = secondEnd[i];
      one.Bit(x >> 15, static_cast<int32_t>(x));
      other.Bit(y >> 15, static_cast<int32_t>(y));
    }
  };
  if (RunWriter::Fits(first, count)) {
    // The first coder without the byte branch; two such writers hold more
    // values than the processor has registers.
    RunWriter one(first);
    DecisionWriter other(first + kDistance);
    codePairs(one, other);
    return;
  }
  DecisionWriter one(first);
  DecisionWriter other(first + kDistance);
  codePairs(one, other);
}

}  // namespace zorl::arith

// Codes one decision (0, or non-zero for 1) in context (context mod 1024).
inline void AC_Code_Bit(AC_CoderState* state, int32_t bit, int32_t context) {
  uint16_t* word = &state->Contexts[static_cast<uint32_t>(context) & (kACContexts - 1)];
  const uint32_t w = *word;
  const uint32_t b = bit != 0 ? 1u : 0u;
  zorl::arith::EncodeWithCounts(state, b, w >> 8, w & 0xFF);
  *word = zorl::arith::AdaptWord(w, b);
}

// Decodes one decision (0 or 1) in context (context mod 1024).
inline int32_t AC_Decode_Bit(AC_CoderState* state, int32_t context) {
  zorl::arith::DecisionReader reader(state);
  return static_cast<int32_t>(reader.Bit(context));
}
