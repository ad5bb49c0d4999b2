// The residual decoder: section framing, the macroblock parameters, DC
// prediction and decoding, AC decoding, and the per-block reconstruction and
// deblocking of I, P and R frames.
#include "Lib/decoder/residual_decode.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "Lib/common/half_resolution.h"
#include "Lib/common/arith_byte.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/in_loop_deblock.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/inverse_by_rows.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_record.h"
#include "Lib/decoder/prediction_steps.h"
#include "Lib/common/quant.h"
#include "Lib/common/quant_steps.h"

namespace {

constexpr int32_t kMaxScanLength = 64;
// Sections a frame opens besides section 1: 2, 3, 4, 5, 58, 7, 8, 9.
constexpr int kMaxOpenSections = 8;
// How far below the first block row of the macroblock row being decoded the
// prediction is built when the loop builds it as it goes. A block row's
// prediction is final only once the row under it is built (that row's seams
// reach up into it), so the rows up to two below the macroblock row are
// final: beyond any line its residual or filters read, while the three
// macroblock rows' lines still fit the cache.
constexpr int32_t kPredictionAheadRows = 6;

// The sections of one frame, opened one after another. Byte-coded payloads
// are decoded into blocks of the instance's pool, returned when the set goes.
class SectionSet {
 public:
  SectionSet(_CodecInstanceStruct* inst, std::span<const uint8_t> data, size_t start)
      : inst_(inst), data_(data), pos_(start) {}
  SectionSet(const SectionSet&) = delete;
  SectionSet& operator=(const SectionSet&) = delete;
  ~SectionSet() {
    for (int i = 0; i < count_; ++i) CodecFree(inst_->Pool, blocks_[i]);
  }

  // Opens the next section as section `id`. False when its word or payload
  // runs past the data, or a coded payload cannot be decoded.
  bool Open(int32_t id, SectionReader* reader) {
    const size_t left = data_.size() - pos_;
    if (left < static_cast<size_t>(kSectionWordSize)) return false;
    const uint8_t* at = data_.data() + pos_;
    const uint16_t word = GetLE_WORD(at);
    const int32_t n = SectionPayloadBytes(word);
    if (SectionIsRaw(word)) {
      if (static_cast<size_t>(n) > left - kSectionWordSize) return false;
      *reader = MakeSectionReader(std::span<const uint8_t>(at + kSectionWordSize, static_cast<size_t>(n)));
      pos_ += kSectionWordSize + static_cast<size_t>(n);
      return true;
    }
    if (inst_->Pool == nullptr || inst_->ByteModels == nullptr || count_ == kMaxOpenSections) return false;
    auto* block = static_cast<uint8_t*>(CodecAlloc(inst_->Pool, n + kDecodedPayloadSlack));
    if (block == nullptr) return false;
    blocks_[count_++] = block;
    block[0] = 0;
    const int32_t size = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(left);
    const int32_t used = ArithmDecode(at, size, block, ByteModelOf(inst_->ByteModels, id), inst_->KeepModels);
    if (used < kSectionWordSize || used > size) return false;
    *reader = SectionReader{0, 0, block, 1, n};
    pos_ += static_cast<size_t>(used);
    return true;
  }

  size_t position() const { return pos_; }

 private:
  _CodecInstanceStruct* inst_;
  std::span<const uint8_t> data_;
  size_t pos_;
  uint8_t* blocks_[kMaxOpenSections] = {};
  int count_ = 0;
};

struct PlaneGeometry {
  uint8_t* base;
  int32_t width;  // also the pitch
  int32_t bpr;    // blocks per row
  int32_t rows;   // block rows
  BlockDescriptor* desc;
  int32_t plane;  // 0 Y, 1 U, 2 V
};

struct FrameState {
  _CodecInstanceStruct* inst;
  bool intraFrame;
  const AcScan* scan;
  int32_t W, H, cw, ch;
  InverseRowForms inverse;  // the row-count forms of the installed transforms
};

// Chroma plane size of a chroma format code.
void ChromaSize(int32_t W, int32_t H, int32_t chroma, int32_t* cw, int32_t* ch) {
  *cw = W / 2;
  *ch = H / 2;
  if (chroma == kChroma422) *ch = H;
  if (chroma == kChroma411) {
    *cw = W / 4;
    *ch = H;
  }
  if (chroma == kChroma444) {
    *cw = W;
    *ch = H;
  }
}

// The level loop reaches run and magnitude contexts from a base, unmasked:
// they must stay inside the coder's contexts.
static_assert(2 * (kMaxScanLength - 1) + 2 * (kMaxScanLength - 1) + 1 < kACContexts);
static_assert(8 * (kMaxScanLength - 1) + 257 + kMaxAcExponent < kACContexts);

// The AC levels of one block, each handed to put(i, magnitude, negative) at
// its scan position i as it is decoded (positions rise, none twice, the
// magnitude 1..32767, negative -1 for a negative level and 0 otherwise).
// Returns the scan length reached, or kResidualRefused.
//
// The loop walks only the positions that take decisions (scan.runAt), so
// the one branch a run takes per decision is on the decision itself: the
// run's end. The run of zeros between two levels is a count; the position
// of its level is looked up once the run ends.
template <typename Put>
inline int32_t DecodeAcLevels(int32_t base, const AcScan& scan, AC_CoderState* state, Put&& put) {
  const int32_t N = scan.N;
  if (N < 2) return 1;
  zorl::arith::DecisionReader ac(state);
  const int32_t last = N - 1;
  const int32_t runCount = scan.runCount;
  int32_t b = 1;  // the position after the last level
  int32_t k = 0;  // the next entry of scan.runAt
  for (;;) {
    int32_t i;
    if (k < runCount) {
      // End of block, then the run: its first decision is at the same
      // position; past the last entry the level is at N - 1, undecided.
      if (ac.Bit(base + b + 128)) return scan.runAt[k];
      // Run contexts lie below 2 * 63 + 128.
      // Walked by pointer up to an end pointer, on the run's own context
      // base: the loop keeps three values beside the reader. An index, a
      // count and the scan would be four, and the compiler would fold the
      // base back into the contexts and the position, two more; some would
      // live on the stack (kept as formed for that).
      uint16_t* runWords = ac.ContextsFrom(2 * b);
      asm("" : "+r"(runWords));
      const int32_t left = runCount - k;
      const uint8_t* const first = scan.runContext;
      const uint8_t* const end = first + left;
      const uint8_t* at = first;
      while (ac.BitAt(runWords, *at) == 0) {
        if (++at == end) break;
      }
      const auto j = static_cast<int32_t>(at - first);
      i = j == left ? last : scan.runAt[k + j];
      k += j + 1;
    } else {
      // Only position N - 1 can be left, and only with a class.
      if (!scan.lastCoded) return N;
      if (ac.Bit(base + b + 128)) return last;
      i = last;
    }
    int32_t magnitude = 1;
    // Magnitude contexts lie below 8 * 63 + 257 + kMaxAcExponent.
    uint16_t* magnitudeWords = ac.ContextsFrom(8 * i + 256);
    if (scan.magnitudeOne[i] == 0 && ac.BitAt(magnitudeWords, 0) == 0) {
      int32_t mantissa = 0;
      int32_t K = 0;
      for (;;) {
        mantissa |= static_cast<int32_t>(ac.EvenBit(1000 + K)) << K;
        const uint32_t stop = ac.BitAt(magnitudeWords, 1 + K);
        ++K;
        if (stop) break;
        if (K >= kMaxAcExponent) return kResidualRefused;
      }
      magnitude = (1 << K) + mantissa;
    }
    // The sign and the mantissa bits are near even odds: no branch on them.
    const int32_t negative = -static_cast<int32_t>(ac.EvenBit(1023));
    put(i, magnitude, negative);
    if (i == last) return N;
    b = i + 1;
  }
}

// The DC level's contexts, 16 X + K with X of 0..6 and K up to
// kMaxDcPrefix, must stay inside the coder's contexts.
static_assert(16 * 6 + kMaxDcPrefix < kACContexts);

// One DC level on a reader the caller keeps (see AC3_DecodeDC).
[[gnu::always_inline]] inline bool DecodeDcLevel(zorl::arith::DecisionReader& dc, int32_t prediction, int32_t intra,
                                                 int16_t* level) {
  int32_t base;
  int32_t u;
  if (dc.Bit(1023)) {
    base = 0;
    u = 1;
  } else {
    base = prediction;
    u = prediction < 0 ? 2 : 0;
  }
  const int32_t X = 4 * (intra != 0 ? 1 : 0) + u;
  // The level's decisions reach their contexts from one base, unmasked.
  uint16_t* levelWords = dc.ContextsFrom(16 * X);
  if (dc.BitAt(levelWords, 0)) {
    if (base < INT16_MIN || base > INT16_MAX) return false;
    *level = static_cast<int16_t>(base);
    return true;
  }
  int32_t K = 0;
  do {
    if (++K > kMaxDcPrefix) return false;
  } while (dc.BitAt(levelWords, static_cast<uint32_t>(K)) == 0);
  int32_t G = 1 << K;
  for (int32_t j = 0; j < K; ++j) G |= static_cast<int32_t>(dc.EvenBit(512 + j)) << j;
  const int32_t negative = -static_cast<int32_t>(dc.EvenBit(1022 - X));
  const int32_t value = base + (((G - 1) ^ negative) - negative);
  if (value < INT16_MIN || value > INT16_MAX) return false;
  *level = static_cast<int16_t>(value);
  return true;
}

// The I-frame DC prediction: from the left and upper blocks, each standing
// for the other at the picture's edge.
inline int32_t PredictFromLeftAndAbove(const BlockDescriptor* d, int32_t x, int32_t y, int32_t bpr) {
  int32_t L = x > 0 ? d[-1].DC : 0;
  const int32_t A = y > 0 ? d[-bpr].DC : L;
  if (x == 0) L = A;
  return QuarterTo4(2 * (A + L));
}

// Where a block's samples go: its own lines, or every other line of its
// macroblock in field order (interlaced luma with FrameOrder 0).
uint8_t* Placement(const FrameState& f, const PlaneGeometry& p, const BlockDescriptor* d, uint8_t* pixel,
                   int32_t y, int32_t* pitch) {
  *pitch = p.width;
  if (p.plane != 0 || f.inst->InterlacedCoding == 0 || d->FrameOrder != 0) return pixel;
  *pitch = 2 * p.width;
  return (y & 1) ? pixel - 7 * static_cast<std::ptrdiff_t>(p.width) : pixel;
}

// Writes an intra block (I-frame blocks and intra blocks of P and R frames).
// coeffs holds `rows` rows (see DequantizeBlockRows).
void PutIntraBlock(const FrameState& f, const PlaneGeometry& p, BlockDescriptor* d, uint8_t* pixel, int32_t x,
                   int32_t y, int32_t count, int32_t rows, const int16_t* coeffs) {
  if (d->HalfRes == 0) {
    // IDCT_BYTE and IDCT_BYTE_short are the same unweighted transform.
    int32_t pitch;
    uint8_t* dst = Placement(f, p, d, pixel, y, &pitch);
    InverseToBytesByRows(f.inverse, rows, coeffs, dst, pitch);
    return;
  }
  alignas(16) int16_t samples[64];
  InverseTransformByRows(f.inverse, d->QuantIndex, count, rows, coeffs, samples);
  // In an I frame nothing left of the picture's first column or above its
  // first macroblock row belongs to the frame yet.
  Put8x8ScaledBlock(pixel, samples, p.width, d->FrameOrder, f.intraFrame && x == 0, f.intraFrame && y == 0);
}

// Whether a frame's blocks can lie over fill blocks: in the 8x8-vector
// mode, with motion records to tell. Asked once per plane, not per block.
inline bool HasFillBlocks(const FrameState& f) {
  return f.inst->Vector8x8Mode != 0 && f.inst->MotionRecords != nullptr;
}

// The motion record over the block: a fill block in the 8x8-vector mode
// carries no DC. Only asked when HasFillBlocks.
inline bool OverFillBlock(const FrameState& f, const PlaneGeometry& p, int32_t x, int32_t y) {
  const _CodecInstanceStruct* inst = f.inst;
  int64_t record;
  if (p.plane == 0) {
    record = static_cast<int64_t>(y) * p.bpr + x;
  } else {
    record = ((static_cast<int64_t>(y) * f.H / f.ch) * p.bpr + x) * f.W / f.cw;
  }
  if (record < 0 || record >= static_cast<int64_t>(f.W / 8) * (f.H / 8)) return false;
  return inst->MotionRecords[record].AltRef != 0;
}

// The P- and R-frame DC prediction reads, per intra flag, the nearest coded
// block to the left in the block's row and above in its column. Every block
// left of and above the one being decoded is decoded already (luma goes by
// macroblock, but each row and each column still runs in order), so the
// last coded block of each row and column, kept as the plane is decoded,
// is that nearest block: the same value as the scan, without the scan.
class CodedNeighbours {
 public:
  // Blocks per row or column this fixed table holds; larger planes scan.
  static constexpr int32_t kMaxBlocks = 1024;

  bool Fits(const PlaneGeometry& p) const { return p.bpr <= kMaxBlocks && p.rows <= kMaxBlocks; }

  void Reset(const PlaneGeometry& p) {
    for (auto& side : row_) std::fill(side, side + p.rows, Last{-1, 0});
    for (auto& side : column_) std::fill(side, side + p.bpr, Last{-1, 0});
  }

  // After coded block (x, y), with intra flag `intra`, is decoded with DC
  // level dc.
  void Note(uint32_t intra, int32_t x, int32_t y, int16_t dc) {
    row_[intra & 1][y] = Last{static_cast<int16_t>(x), dc};
    column_[intra & 1][x] = Last{static_cast<int16_t>(y), dc};
  }

  int32_t Predict(const BlockDescriptor* d, int32_t x, int32_t y) const {
    const Last& left = row_[d->Intra & 1][y];
    const Last& up = column_[d->Intra & 1][x];
    return PredictFromCoded(left.at >= 0, left.dc, left.at >= 0 ? x - left.at : x + 1, up.at >= 0,
                            up.dc, up.at >= 0 ? y - up.at : y + 1);
  }

 private:
  struct Last {
    int16_t at;  // column or row of the last coded block, -1 none yet
    int16_t dc;
  };
  Last row_[2][kMaxBlocks];
  Last column_[2][kMaxBlocks];
};

// Decodes, reconstructs and deblocks block (x, y) of a plane whose DC levels
// DecodePlaneDc has decoded. False when the block's AC levels are out of
// range.
//
// In an I frame the plane holds nothing of the frame but what its blocks
// have already written (its margins mirror an earlier picture), so no step
// here reads a line or sample the frame has not written. Four rules follow,
// applied by PutIntraBlock (Put8x8ScaledBlock's noLeft and noAbove) and
// FilterBlock (its intraFrame), and by the encoder's local reconstruction in
// the same way; P and R frames are unchanged, their prediction fills plane
// and margins first. Each rule is pinned by cases of
// IntraResidual.DecodesToTheModel (tests/decoder/residual_decode_test.cpp),
// which decodes every frame over two different earlier pictures against the
// residual model:
// - a field-order block of the first macroblock row keeps its deblocking
//   window's top row from inside and does not filter its top edge
//   (420_deblocked, 422_deblocked and the progressive_deblocked cases);
// - a field-order block of an odd row takes its bottom ring line from inside
//   when the block below (in the window's last column) is in field order and
//   not half-resolution, as that block writes the line only later (the same
//   cases);
// - a half-resolution block at the picture's left edge uses its own sample
//   for L on its whole first column, row 0 of lower macroblock rows too
//   (420_short_scan_classes);
// - a half-resolution block of the first macroblock row uses its own sample
//   for U on its first line (first two lines in field order) (420_halfres,
//   422_halfres, 420_halfres_field and the deblocked cases).
// The coded block's part of DecodeBlock: its AC levels, dequantised,
// transformed and written. Out of line, so that the uncoded blocks of a P
// frame, most blocks at a low rate, take DecodeBlock's inline path alone.
[[gnu::noinline]] bool ReconstructCodedBlock(const FrameState& f, const PlaneGeometry& p, AC_CoderState* ac,
                                             BlockDescriptor* d, uint8_t* pixel, int32_t x, int32_t y) {
  _CodecInstanceStruct* inst = f.inst;
  // The plane's DC levels are decoded already (DecodePlaneDc).
  alignas(16) int16_t coeffs[64];
  const int16_t dc = d->DC;
  const int32_t base = f.intraFrame ? d->QuantIndex >> 1 : (dc < 0 ? -dc : dc);
  // Each level is dequantised into its raster place as it is decoded, so
  // nothing walks the scan again; the rows it reaches are counted on the
  // way. An index without steps consumes its levels unused.
  // Cleared a row at a time, unrolled into straight-line 16-byte stores: a
  // single clear of the block becomes a string store, slow to start, and a
  // rolled loop costs four instructions a row.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) std::memset(coeffs + 8 * r, 0, 8 * sizeof(int16_t));
  coeffs[0] = zorl::quant::DequantizeDc(inst, dc, p.plane, d->Intra);
  int32_t rows = 0;
  int32_t count;
  if (d->QuantIndex <= 15) {
    const uint16_t* steps = zorl::quant::RowsFor(d->QuantIndex, p.plane, d->Intra).steps;
    count = DecodeAcLevels(base, *f.scan, ac, [&](int32_t i, int32_t magnitude, int32_t negative) {
      // The exponent cap keeps a magnitude within 1..32767.
      const int pos = iZigZag[i];
      coeffs[pos] = zorl::quant::DequantizeMagnitude(magnitude, negative, steps[pos]);
      rows = std::max(rows, (pos >> 3) + 1);
    });
  } else {
    count = DecodeAcLevels(base, *f.scan, ac, [](int32_t, int32_t, int32_t) {});
  }
  if (count < 0) return false;

  if (d->Intra != 0) {
    PutIntraBlock(f, p, d, pixel, x, y, count, rows, coeffs);
  } else {
    if (d->HalfRes == 0) {
      int32_t pitch;
      uint8_t* dst = Placement(f, p, d, pixel, y, &pitch);
      InverseAddByRows(f.inverse, d->QuantIndex, count, rows, coeffs, dst, pitch);
    } else {
      alignas(16) int16_t residual[64];
      InverseTransformByRows(f.inverse, d->QuantIndex, count, rows, coeffs, residual);
      Add8x8ScaledBlock(pixel, residual, p.width, d->FrameOrder);
    }
  }
  return true;
}

// d is block (x, y)'s record and pixel its first sample. kInner: the caller
// knows that the block lies inside its plane by two blocks left and above
// and one right and below, and that the frame filters every block (not an R
// frame): the deblocking step then filters the upper-left neighbour, when it
// or the blocks above and left of it are coded, without testing where the
// block lies. The frame's kind and whether it filters as an R frame are
// constants, and p is the caller's own copy of the plane's figures, so that
// the records' byte stores, which may alias anything, do not make each block
// load them again; out-of-line calls get the shared copy, `shared`.
template <bool kIntraFrame, bool kRefresh, bool kInner = false>
[[gnu::always_inline]] inline bool DecodeBlock(const FrameState& f, const PlaneGeometry& p,
                                               const PlaneGeometry& shared, AC_CoderState* ac, BlockDescriptor* d,
                                               uint8_t* pixel, int32_t x, int32_t y) {
  if (!kIntraFrame && d->Coded == 0) {
    // A skipped block keeps the prediction; its frame order follows its
    // neighbours so that the deblocking treats the area alike.
    d->QuantIndex = 0;
    d->Intra = 0;
    uint8_t v = x == 0 ? 1 : (d[-1].FrameOrder & 1);
    if (y > 0) v &= d[-p.bpr].FrameOrder;
    d->FrameOrder = p.plane == 0 ? v : 1;
  } else if (kIntraFrame && d->Coded == 0) {
    d->Intra = 1;  // a subordinate block of a half-resolution macroblock
  } else if (!ReconstructCodedBlock(f, shared, ac, d, pixel, x, y)) {
    return false;
  }

  if constexpr (kInner) {
    const std::ptrdiff_t bpr = p.bpr;
    const BlockDescriptor* t = d - bpr - 1;
    if (zorl::deblock::InnerStepHasWork(t, bpr)) {
      zorl::deblock::InnerStep(t, pixel - 8 * (bpr * 8 + 1), p.bpr, p.rows, x - 1, y - 1, kIntraFrame);
    }
  } else if constexpr (!kIntraFrame && kRefresh) {
    FilterBlock_New(f.inst, d, pixel, p.bpr, p.rows, x, y);
  } else {
    FilterBlock(d, pixel, p.bpr, p.rows, x, y, kIntraFrame);
  }
  return true;
}

// Calls visit(d, pixel, x, y) for each block of block rows [firstRow, endRow)
// of a plane in decoding order, d its record and pixel its first sample,
// until it returns false; false then. Luma goes by macroblock: the left
// 8-pixel column top to bottom, then the right one (its rows are then whole
// macroblock rows). The records and samples are reached by stepping
// pointers, not by products per block.
//
// With kSplit, the blocks inside the plane, two blocks from its left and top
// edges and one from its right and bottom ones, go to visitInner instead
// (luma: every block of a macroblock inside the plane by one macroblock); a
// row or macroblock row is split into its edge and inner stretches, so no
// block tests where it lies.
template <bool kSplit, typename Visit, typename VisitInner>
[[gnu::always_inline]] inline bool ForEachBlockOfRows(const PlaneGeometry& p, int32_t firstRow, int32_t endRow,
                                                      Visit&& visit, VisitInner&& visitInner) {
  const std::ptrdiff_t bpr = p.bpr;
  const std::ptrdiff_t blockLines = 8 * static_cast<std::ptrdiff_t>(p.width);
  if (p.plane == 0) {
    const int32_t mbw = p.bpr / 2;
    const int32_t mbh = p.rows / 2;
    for (int32_t my = firstRow / 2; my < endRow / 2; ++my) {
      BlockDescriptor* tl = p.desc + 2 * my * bpr;
      uint8_t* at = p.base + 2 * my * blockLines;
      int32_t mx = 0;
      auto macroblocks = [&](int32_t end, auto&& v) __attribute__((always_inline)) {
        for (; mx < end; ++mx, tl += 2, at += 16) {
          if (!v(tl, at, 2 * mx, 2 * my) || !v(tl + bpr, at + blockLines, 2 * mx, 2 * my + 1) ||
              !v(tl + 1, at + 8, 2 * mx + 1, 2 * my) ||
              !v(tl + bpr + 1, at + blockLines + 8, 2 * mx + 1, 2 * my + 1)) {
            return false;
          }
        }
        return true;
      };
      if (kSplit && my >= 1 && my + 1 < mbh && mbw > 2) {
        if (!macroblocks(1, visit) || !macroblocks(mbw - 1, visitInner)) return false;
      }
      if (!macroblocks(mbw, visit)) return false;
    }
    return true;
  }
  for (int32_t y = firstRow; y < endRow; ++y) {
    BlockDescriptor* d = p.desc + y * bpr;
    uint8_t* at = p.base + y * blockLines;
    int32_t x = 0;
    auto blocks = [&](int32_t end, auto&& v) __attribute__((always_inline)) {
      for (; x < end; ++x, ++d, at += 8) {
        if (!v(d, at, x, y)) return false;
      }
      return true;
    };
    if (kSplit && y >= 2 && y + 1 < p.rows && p.bpr > 3) {
      if (!blocks(2, visit) || !blocks(p.bpr - 1, visitInner)) return false;
    }
    if (!blocks(p.bpr, visit)) return false;
  }
  return true;
}

template <typename Visit>
[[gnu::always_inline]] inline bool ForEachBlockOfRows(const PlaneGeometry& p, int32_t firstRow, int32_t endRow,
                                                      Visit&& visit) {
  return ForEachBlockOfRows<false>(p, firstRow, endRow, visit, visit);
}

template <typename Visit>
[[gnu::always_inline]] inline bool ForEachBlock(const PlaneGeometry& p, Visit&& visit) {
  return ForEachBlockOfRows(p, 0, p.rows, visit);
}

// Whether a plane's coded and skipped blocks mix enough for the listed walk
// below to pay: between an eighth and five eighths of its blocks coded.
// Where nearly all or nearly none are coded, a test per block seldom misses
// and the list costs more than it saves. Every fourth block tells the share
// well enough, for a quarter of the loads.
bool MixedCoding(const PlaneGeometry& p) {
  const BlockDescriptor* d = p.desc;
  const int32_t n = p.bpr * p.rows;
  int32_t coded = 0;
  for (int32_t i = 0; i < n; i += 4) coded += d[i].Coded != 0 ? 1 : 0;
  const int64_t seen = (n + 3) / 4;
  return 8 * static_cast<int64_t>(coded) >= seen && 8 * static_cast<int64_t>(coded) <= 5 * seen;
}

// How DecodePlaneDcOf finds the prediction's neighbours and the coded
// blocks: I frames (kScan) from the left and upper blocks; P and R frames
// by a scan when the plane is too large for CodedNeighbours (kScan), else
// from near, testing each block (kNear) or listing a row's coded blocks
// first (kListed).
enum class DcWalk { kScan, kNear, kListed };

// DecodePlaneDc's walk with the frame's kind and the walk constants, so
// that no block tests them. kListed: which blocks are coded
// follows the picture, and where coded and skipped blocks mix a test per
// block misses often; so each macroblock row (a block row of chroma) first
// lists its coded blocks in decoding order, a position stored for every
// block and kept or overwritten by the next without a branch, and then
// decodes the list. The blocks decode in the same order either way. near
// bounds a row to 2 x CodedNeighbours::kMaxBlocks blocks.
template <bool kIntraFrame, DcWalk kWalk>
bool DecodePlaneDcOf(const FrameState& f, const PlaneGeometry& p, AC_CoderState* state, CodedNeighbours* near) {
  static_assert(!kIntraFrame || kWalk == DcWalk::kScan, "an I frame codes every block");
  constexpr bool kListed = kWalk == DcWalk::kListed;
  constexpr bool kNear = kWalk != DcWalk::kScan;
  zorl::arith::DecisionReader dc(state);
  const bool fillBlocks = !kIntraFrame && HasFillBlocks(f);
  // Coded block (x, y). Inlined whole into the loops, so that the reader
  // stays in registers.
  const auto decodeCoded = [&](BlockDescriptor* d, int32_t x, int32_t y) __attribute__((always_inline)) {
    int32_t prediction;
    if constexpr (kIntraFrame) {
      prediction = PredictFromLeftAndAbove(d, x, y, p.bpr);
    } else if constexpr (kNear) {
      prediction = near->Predict(d, x, y);
    } else {
      prediction = PredictDC(d, x, y, p.bpr, 2);
    }
    int16_t level = 0;
    if (!fillBlocks || !OverFillBlock(f, p, x, y)) {
      if (!DecodeDcLevel(dc, prediction, d->Intra, &level)) return false;
    }
    d->DC = level;
    // An intra half-resolution macroblock's one block stands for all four:
    // later predictions see its DC in each of them.
    if (d->Intra != 0 && d->HalfRes != 0 && x + 1 < p.bpr && y + 1 < p.rows) {
      d[1].DC = level;
      d[p.bpr].DC = level;
      d[p.bpr + 1].DC = level;
    }
    if constexpr (kNear) near->Note(d->Intra, x, y, level);
    return true;
  };
  if constexpr (kListed) {
    uint32_t coded[2 * CodedNeighbours::kMaxBlocks];
    const int32_t step = p.plane == 0 ? 2 : 1;
    const std::ptrdiff_t bpr = p.bpr;
    for (int32_t row = 0; row < p.rows; row += step) {
      int32_t count = 0;
      ForEachBlockOfRows(p, row, std::min(row + step, p.rows),
                         [&](BlockDescriptor* d, uint8_t*, int32_t x, int32_t y) __attribute__((always_inline)) {
                           coded[count] = static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x);
                           count += d->Coded != 0 ? 1 : 0;
                           return true;
                         });
      for (int32_t k = 0; k < count; ++k) {
        const auto x = static_cast<int32_t>(coded[k] & 0xFFFFu);
        const auto y = static_cast<int32_t>(coded[k] >> 16);
        if (!decodeCoded(p.desc + y * bpr + x, x, y)) return false;
      }
    }
    return true;
  } else {
    return ForEachBlock(p, [&](BlockDescriptor* d, uint8_t*, int32_t x, int32_t y) __attribute__((always_inline)) {
      if constexpr (kIntraFrame) d->Intra = 1;
      if (d->Coded == 0) return true;
      return decodeCoded(d, x, y);
    });
  }
}

// The DC levels of a plane's coded blocks into their descriptors, before any
// of its AC levels: the prediction reads only DC levels and the marks the
// macroblock parameters set, never a pixel, and the DC section is a stream
// of its own, so one reader takes the plane's decisions in one loop. False
// when a level is out of range. neighbours (P and R frames) give the
// prediction's nearest coded blocks; a plane too large for them scans.
bool DecodePlaneDc(const FrameState& f, const PlaneGeometry& p, AC_CoderState* state, CodedNeighbours* neighbours) {
  if (f.intraFrame) return DecodePlaneDcOf<true, DcWalk::kScan>(f, p, state, nullptr);
  if (!neighbours->Fits(p)) return DecodePlaneDcOf<false, DcWalk::kScan>(f, p, state, nullptr);
  neighbours->Reset(p);
  if (MixedCoding(p)) return DecodePlaneDcOf<false, DcWalk::kListed>(f, p, state, neighbours);
  return DecodePlaneDcOf<false, DcWalk::kNear>(f, p, state, neighbours);
}

// Block rows [firstRow, endRow) of a plane, the frame's kind and its
// filtering as constants.
template <bool kIntraFrame, bool kRefresh>
bool DecodePlaneRowsOf(const FrameState& f, const PlaneGeometry& shared, AC_CoderState* ac, int32_t firstRow,
                       int32_t endRow) {
  // The walk's own copy of the plane's figures: its address stays here.
  const PlaneGeometry p = shared;
  // Inlined whole, so that an uncoded block with nothing to filter costs the
  // loop no call.
  auto edge = [&](BlockDescriptor* d, uint8_t* pixel, int32_t x, int32_t y) __attribute__((always_inline)) {
    return DecodeBlock<kIntraFrame, kRefresh>(f, p, shared, ac, d, pixel, x, y);
  };
  if constexpr (!kIntraFrame && kRefresh) {
    return ForEachBlockOfRows(p, firstRow, endRow, edge);
  } else {
    return ForEachBlockOfRows<true>(p, firstRow, endRow, edge,
                                    [&](BlockDescriptor* d, uint8_t* pixel, int32_t x, int32_t y)
                                        __attribute__((always_inline)) {
                                          return DecodeBlock<kIntraFrame, kRefresh, true>(f, p, shared, ac, d,
                                                                                          pixel, x, y);
                                        });
  }
}

bool DecodePlaneRows(const FrameState& f, const PlaneGeometry& p, AC_CoderState* ac, int32_t firstRow,
                     int32_t endRow) {
  if (f.intraFrame) return DecodePlaneRowsOf<true, false>(f, p, ac, firstRow, endRow);
  if (f.inst->RefreshMode != 0) return DecodePlaneRowsOf<false, true>(f, p, ac, firstRow, endRow);
  return DecodePlaneRowsOf<false, false>(f, p, ac, firstRow, endRow);
}

// The blocks of macroblock (mx, my): TL, TR, BL, BR, U, V and, in 4:2:2, the
// lower U and V blocks.
struct MacroblockBlocks {
  BlockDescriptor* b[8];
  int count;
};

[[gnu::always_inline]] inline MacroblockBlocks BlocksOf(_CodecInstanceStruct* inst, int32_t mx, int32_t my) {
  const int32_t W = inst->Width;
  const int32_t bprY = W / 8;
  const int32_t bprC = W / 16;
  const bool c422 = inst->ChromaFormat == kChroma422;
  MacroblockBlocks m{};
  BlockDescriptor* tl = inst->BlockDescY + static_cast<std::ptrdiff_t>(2 * my) * bprY + 2 * mx;
  const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(c422 ? 2 * my : my) * bprC + mx;
  m.b[0] = tl;
  m.b[1] = tl + 1;
  m.b[2] = tl + bprY;
  m.b[3] = tl + bprY + 1;
  m.b[4] = inst->BlockDescU + c;
  m.b[5] = inst->BlockDescV + c;
  m.count = 6;
  if (c422) {
    m.b[6] = m.b[4] + bprC;
    m.b[7] = m.b[5] + bprC;
    m.count = 8;
  }
  return m;
}

// Plane of the k-th block of a macroblock (order TL, TR, BL, BR, U, V, U, V).
inline uint8_t PlaneOfSlot(int k) { return k < 4 ? 0 : (k & 1) ? 2 : 1; }
// Coded-block pattern bit of the k-th block.
constexpr int kPatternBit[8] = {5, 4, 3, 2, 1, 0, 6, 7};

}  // namespace

int32_t PredictDC(const BlockDescriptor* d, int32_t x, int32_t y, int32_t bpr, int32_t mode) {
  if (mode == 1) return PredictFromLeftAndAbove(d, x, y, bpr);
  const uint8_t intra = d->Intra;
  bool leftFound = false;
  int32_t g = 0;
  int32_t f = x + 1;
  for (int32_t k = 1; k <= x; ++k) {
    const BlockDescriptor& c = d[-k];
    if (c.Coded != 0 && c.Intra == intra) {
      leftFound = true;
      g = c.DC;
      f = k;
      break;
    }
  }
  bool upFound = false;
  int32_t l = 0;
  int32_t h = y + 1;
  for (int32_t k = 1; k <= y; ++k) {
    const BlockDescriptor& c = d[-static_cast<std::ptrdiff_t>(k) * bpr];
    if (c.Coded != 0 && c.Intra == intra) {
      upFound = true;
      l = c.DC;
      h = k;
      break;
    }
  }
  return PredictFromCoded(leftFound, g, f, upFound, l, h);
}

bool AC3_DecodeDC(int32_t prediction, AC_CoderState* state, int32_t intra, int16_t* level) {
  zorl::arith::DecisionReader dc(state);
  return DecodeDcLevel(dc, prediction, intra, level);
}

void CompileAcScan(const int16_t* C, int32_t N, AcScan* scan) {
  *scan = AcScan{};
  scan->N = N;
  const int32_t t = N >= 37 ? 2 : 3;
  for (int32_t j = 0; j < 64; ++j) scan->runContext[j] = static_cast<uint8_t>(2 * j + (j < t ? 1 : 0));
  for (int32_t i = 1; i < N; ++i) {
    scan->magnitudeOne[i] = C[i] == 1 ? 1 : 0;
    if (C[i] == 0) continue;
    if (i == N - 1) {
      scan->lastCoded = true;
    } else {
      scan->runAt[scan->runCount++] = static_cast<uint8_t>(i);
    }
  }
}

int32_t DecodeAcBlock(int32_t base, const AcScan& scan, int16_t* block, AC_CoderState* state) {
  return DecodeAcLevels(base, scan, state, [block](int32_t i, int32_t magnitude, int32_t negative) {
    block[i] = static_cast<int16_t>((magnitude ^ negative) - negative);
  });
}

int32_t C_Decode_AC3(int32_t base, int32_t N, int16_t* block, AC_CoderState* state, const int16_t* C) {
  if (N < 2) return 1;
  if (N > kMaxScanLength) return kResidualRefused;
  AcScan scan;
  CompileAcScan(C, N, &scan);
  return DecodeAcBlock(base, scan, block, state);
}

int32_t FastRestoreCoeffs(const int16_t* levels, int16_t* coefficients) {
  int32_t count = 1;
  for (int32_t i = 1; i < 64; ++i) {
    const uint16_t word = static_cast<uint16_t>(levels[i]);
    const int32_t magnitude = word & 0x7FFF;
    coefficients[i] = static_cast<int16_t>((word & 0x8000) ? -magnitude : magnitude);
    if (magnitude != 0) count = i + 1;
  }
  return count;
}

void PresetQuantIntra(_CodecInstanceStruct* inst, SectionReader* quant, SectionReader* flags) {
  const int32_t mbw = inst->Width / 16;
  const int32_t mbh = inst->Height / 16;
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx) {
      const MacroblockBlocks m = BlocksOf(inst, mx, my);
      const auto q = static_cast<uint8_t>(SectionGetNibble(quant));
      for (int k = 0; k < m.count; ++k) {
        BlockDescriptor* b = m.b[k];
        b->QuantIndex = q;
        b->HalfRes = 0;
        b->Intra = 0;
        b->Plane = PlaneOfSlot(k);
        b->FrameOrder = 1;
        b->Coded = 1;
      }
      const auto half = static_cast<uint8_t>(SectionGetBit(flags));
      const auto leftOrder = static_cast<uint8_t>(SectionGetBit(flags));
      const auto rightOrder = static_cast<uint8_t>(SectionGetBit(flags));
      for (int k = 0; k < 4; ++k) m.b[k]->HalfRes = half;
      m.b[0]->FrameOrder = m.b[2]->FrameOrder = leftOrder;
      m.b[1]->FrameOrder = m.b[3]->FrameOrder = rightOrder;
      // A half-resolution macroblock carries its luma in its first block.
      m.b[1]->Coded = m.b[2]->Coded = m.b[3]->Coded = half ? 0 : 1;
    }
  }
}

namespace {

// The inter frame's macroblock layer with the blocks a macroblock has (6 at
// 4:2:0, 8 at 4:2:2) known when compiled, so that the per-block loops
// unroll and each slot's plane and pattern bit are constants.
template <int kCount>
int32_t PresetQuantInterOf(_CodecInstanceStruct* inst, SectionReader* patternIn, SectionReader* quantIn,
                           SectionReader* flagsIn, zorl::arith::DecisionReader& reader) {
  constexpr bool c422 = kCount == 8;
  const int32_t mbw = inst->Width / 16;
  const int32_t mbh = inst->Height / 16;
  // The section readers as locals, written back at the end: the records'
  // byte stores may alias anything, and the compiler would otherwise load
  // and store the readers' positions around each of them.
  SectionReader patternBits = *patternIn;
  SectionReader quantBits = *quantIn;
  SectionReader flagBits = *flagsIn;
  SectionReader* pattern = &patternBits;
  SectionReader* quant = &quantBits;
  SectionReader* flags = &flagBits;
  int32_t result = 1;
  for (int32_t my = 0; my < mbh; ++my) {
    for (int32_t mx = 0; mx < mbw; ++mx) {
      const MacroblockBlocks m = BlocksOf(inst, mx, my);
      const uint32_t c = SectionGetByte(pattern);
#pragma GCC unroll 8
      for (int k = 0; k < kCount; ++k) {
        BlockDescriptor* b = m.b[k];
        b->Coded = static_cast<uint8_t>((c >> kPatternBit[k]) & 1);
        b->Intra = 0;
        b->HalfRes = 0;
        b->Plane = PlaneOfSlot(k);
      }
      uint8_t q = 0;
      if (c != 0) {
        q = static_cast<uint8_t>(SectionGetNibble(quant));
        static constexpr int32_t kContextBase[3] = {0, 128, 256};
        // Slots 0 to 5 are pattern bits 5 to 0: their set bits, highest
        // first, are the coded blocks in slot order, so the loop branches
        // on the pattern's end rather than on each block's bit.
        static constexpr int32_t kContextOfBit[6] = {256, 128, 0, 0, 0, 0};
        for (uint32_t bits = c & 0x3F; bits != 0;) {
          const int top = std::bit_width(bits) - 1;
          m.b[5 - top]->Intra = static_cast<uint8_t>(reader.Bit(kContextOfBit[top] + q));
          bits ^= 1u << top;
        }
#pragma GCC unroll 2
        for (int k = 6; k < kCount; ++k) {
          if (m.b[k]->Coded != 0) {
            m.b[k]->Intra = static_cast<uint8_t>(reader.Bit(kContextBase[PlaneOfSlot(k)] + q));
          }
        }
      }
#pragma GCC unroll 8
      for (int k = 0; k < kCount; ++k) {
        m.b[k]->QuantIndex = q;
        m.b[k]->FrameOrder = 1;
      }
      if ((c & 0x3C) != 0) {
        const auto leftOrder = static_cast<uint8_t>(SectionGetBit(flags));
        const auto rightOrder = static_cast<uint8_t>(SectionGetBit(flags));
        m.b[0]->FrameOrder = m.b[2]->FrameOrder = leftOrder;
        m.b[1]->FrameOrder = m.b[3]->FrameOrder = rightOrder;
      }
      if (!c422 && m.b[0]->Coded != 0) {
        const auto half = static_cast<uint8_t>((c >> 6) & 1);
        for (int k = 0; k < 4; ++k) m.b[k]->HalfRes = half;
        // Our encoder never codes the other luma blocks of a half-resolution
        // macroblock; each of them would write a 16x16 area across its
        // neighbours' and past the picture's edge.
        if (half != 0 && (m.b[1]->Coded | m.b[2]->Coded | m.b[3]->Coded) != 0) {
          result = 0;
          break;
        }
      }
    }
    if (result == 0) break;
  }
  *patternIn = patternBits;
  *quantIn = quantBits;
  *flagsIn = flagBits;
  return result;
}

}  // namespace

int32_t PresetQuantInter(_CodecInstanceStruct* inst, SectionReader* pattern, SectionReader* quant,
                         SectionReader* flags, SectionReader* intra) {
  AC_CoderState decisions;
  AC_Init_Decoder(&decisions, intra);
  zorl::arith::DecisionReader reader(&decisions);
  const int32_t result = inst->ChromaFormat == kChroma422
                             ? PresetQuantInterOf<8>(inst, pattern, quant, flags, reader)
                             : PresetQuantInterOf<6>(inst, pattern, quant, flags, reader);
  if (result == 0) return 0;
  return SectionReadOverrun(intra) ? 0 : 1;
}

int32_t DCTDecompressLoop(_CodecInstanceStruct* inst, BlockDescriptor* area, int32_t count, int32_t width,
                          int32_t height, std::span<const uint8_t> data, uint8_t* Y, uint8_t* U, uint8_t* V,
                          const ResidualRowPrediction* predict) {
  if (inst == nullptr || area == nullptr || inst->CoefficientClassMap == nullptr || width <= 0 || height <= 0 ||
      width % 16 != 0 || height % 16 != 0 || width != inst->Width || height != inst->Height) {
    return kResidualRefused;
  }
  int32_t N = 0;
  const int32_t headerBytes = ReadQuantzationMatrix(inst, &N, data);
  if (headerBytes < 0) return kResidualRefused;
  // An I frame has no prediction to stand for its picture: with nothing to
  // decode it would show whatever the buffer last held.
  if (N == 0 && inst->FrameType == kFrameI) return kResidualRefused;

  int32_t cw, ch;
  ChromaSize(width, height, inst->ChromaFormat, &cw, &ch);
  // The mirror runs before any block is written, so that the deblocking and
  // the scaled blocks read margin lines that the picture defines. With the
  // prediction built as the rows go, each side waits for its lines: the top
  // one for the first rows, the bottom one for the last, which the residual
  // of the rows above it neither writes nor filters (their reach ends a
  // macroblock row short of the lines it reads).
  const int32_t blockRows = height / 8;
  bool bottomMirrored = false;
  auto predictThrough = [&](int32_t end) {
    if (predict == nullptr) return;
    predict->through(predict->ctx, end);
    if (!bottomMirrored && end >= blockRows) {
      MirrorPictureEdgeLines(Y, U, V, width, height, inst->ChromaFormat, PictureEdges::kBottom);
      bottomMirrored = true;
    }
  };
  if (predict == nullptr) {
    MirrorPictureEdgeLines(Y, U, V, width, height, inst->ChromaFormat);
  } else {
    predictThrough(kPredictionAheadRows);
    MirrorPictureEdgeLines(Y, U, V, width, height, inst->ChromaFormat, PictureEdges::kTop);
  }

  if (N == 0) {
    predictThrough(blockRows);
    for (int32_t i = 0; i < count; ++i) area[i].Coded = 0;
    return headerBytes;
  }
  if (N > kMaxScanLength) return kResidualRefused;
  // Only 4:2:0 and 4:2:2 have a macroblock layer that covers every block.
  if (inst->ChromaFormat != kChroma420 && inst->ChromaFormat != kChroma422) return kResidualRefused;
  const FramePredictionSteps& steps = CodecFramePredictionSteps();
  if (inst->Vector8x8Mode != 0 && (steps.Filter_Pseudo_MV_CurY == nullptr || steps.Filter_Pseudo_MV_CurUV == nullptr)) {
    return kResidualRefused;
  }

  const bool intraFrame = inst->FrameType == kFrameI;
  SectionSet sections(inst, data, static_cast<size_t>(headerBytes));
  SectionReader pattern{}, decisions{}, quant{}, dcBits{}, flags{}, acV{}, acU{}, acY{};
  if (!intraFrame && (!sections.Open(kSectionBlockPattern, &pattern) ||
                      !sections.Open(kSectionBlockDecisions, &decisions))) {
    return kResidualRefused;
  }
  CodecIdle();
  if (!sections.Open(kSectionQuantIndexes, &quant) || !sections.Open(kSectionDC, &dcBits) ||
      !sections.Open(kSectionHalfResField, &flags) || !sections.Open(kSectionACV, &acV) ||
      !sections.Open(kSectionACU, &acU) || !sections.Open(kSectionACY, &acY)) {
    return kResidualRefused;
  }

  AC_CoderState dc;
  AC_Init_Decoder(&dc, &dcBits);
  CodecIdle();

  BlockDescriptor* descY = inst->BlockDescY;
  BlockDescriptor* descU = inst->BlockDescU;
  BlockDescriptor* descV = inst->BlockDescV;
  if (descY == nullptr || descU == nullptr || descV == nullptr) return kResidualRefused;
  if (intraFrame) {
    PresetQuantIntra(inst, &quant, &flags);
  } else if (PresetQuantInter(inst, &pattern, &quant, &flags, &decisions) == 0) {
    return kResidualRefused;
  }
  if (SectionReadOverrun(&pattern) || SectionReadOverrun(&quant) || SectionReadOverrun(&flags)) {
    return kResidualRefused;
  }

  AcScan scan;
  CompileAcScan(inst->CoefficientClassMap, N, &scan);
  const FrameState f{inst, intraFrame, &scan, width, height, cw, ch, CurrentInverseRowForms()};
  const PlaneGeometry planes[3] = {
      {Y, width, width / 8, height / 8, descY, 0},
      {U, cw, cw / 8, ch / 8, descU, 1},
      {V, cw, cw / 8, ch / 8, descV, 2},
  };
  SectionReader* acReaders[3] = {&acY, &acU, &acV};
  // The DC levels read descriptors only, never a pixel: all three planes'
  // come first, in the DC section's order.
  CodedNeighbours neighbours;
  for (int plane = 0; plane < 3; ++plane) {
    CodecIdle();
    if (!DecodePlaneDc(f, planes[plane], &dc, &neighbours)) return kResidualRefused;
  }
  if (SectionReadOverrun(&dcBits)) return kResidualRefused;
  // Then the blocks, a macroblock row of each plane in turn, each plane's
  // AC levels a section of its own. A block reads and filters only its own
  // plane, and each plane's blocks keep their order, so the pixels are those
  // of decoding one plane after the other; the rows' lines are still in the
  // cache from their prediction and from the plane decoded before.
  AC_CoderState ac[3];
  for (int plane = 0; plane < 3; ++plane) AC_Init_Decoder(&ac[plane], acReaders[plane]);
  const int32_t macroblockRows = height / 16;
  for (int32_t my = 0; my < macroblockRows; ++my) {
    predictThrough(2 * my + kPredictionAheadRows);
    for (int plane = 0; plane < 3; ++plane) {
      const PlaneGeometry& p = planes[plane];
      const int32_t perRow = p.rows / macroblockRows;
      if (!DecodePlaneRows(f, p, &ac[plane], my * perRow, (my + 1) * perRow)) return kResidualRefused;
    }
  }
  for (int plane = 0; plane < 3; ++plane) {
    if (SectionReadOverrun(acReaders[plane])) return kResidualRefused;
  }

  if (inst->Vector8x8Mode != 0) {
    steps.Filter_Pseudo_MV_CurY(inst, Y, 1);
    steps.Filter_Pseudo_MV_CurUV(inst, U, 1, 1);
    steps.Filter_Pseudo_MV_CurUV(inst, V, 1, 0);
  }
  return static_cast<int32_t>(sections.position());
}
