#include "Lib/encoder/coefficient_binarisation.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/quant.h"
#include "Lib/decoder/residual_decode.h"
#include "Lib/encoder/parallel_team.h"
#include "Lib/encoder/quant_block.h"

namespace {

// floor(log2 v) for v >= 1.
inline int32_t FloorLog2(uint32_t v) { return static_cast<int32_t>(std::bit_width(v)) - 1; }

inline uint16_t BinWord(int32_t bit, int32_t context) {
  return static_cast<uint16_t>((bit != 0 ? 0x8000u : 0u) | (static_cast<uint32_t>(context) & 1023u));
}

struct PlaneLayout {
  BlockDescriptor* desc;  // first record of the plane
  const int16_t* levels;  // first quantised block of the plane
  int32_t bpr;            // blocks per row
  int32_t rows;           // block rows
};

void ChromaSize(const _CodecInstanceStruct* inst, int32_t* cw, int32_t* ch) {
  const int32_t W = inst->Width, H = inst->Height;
  *cw = W / 2;
  *ch = H / 2;
  if (inst->ChromaFormat == kChroma422) *ch = H;
  if (inst->ChromaFormat == kChroma411) {
    *cw = W / 4;
    *ch = H;
  }
  if (inst->ChromaFormat == kChroma444) {
    *cw = W;
    *ch = H;
  }
}

PlaneLayout LayoutOf(const _CodecInstanceStruct* inst, BlockDescriptor* area, int32_t plane) {
  int32_t cw, ch;
  ChromaSize(inst, &cw, &ch);
  BlockDescriptor* starts[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  // The plane's records are found by their offset in the instance's area and
  // taken from `area`, which the caller may pass in its place.
  const std::ptrdiff_t offset = starts[plane] - inst->BlockDescriptorArea;
  PlaneLayout p;
  p.desc = area + offset;
  p.levels = inst->QuantizedBlocks + 64 * offset;
  p.bpr = plane == 0 ? inst->Width / 8 : cw / 8;
  p.rows = plane == 0 ? inst->Height / 8 : ch / 8;
  return p;
}

// A block takes part when it has a non-zero level; of a half-resolution
// macroblock only the top-left block does.
inline bool TakesPart(const BlockDescriptor& d, int32_t x, int32_t y) {
  return d.NonZero != 0 && (d.HalfRes == 0 || ((x | y) & 1) == 0);
}

// Visits the blocks of a plane in coding order: luma by macroblock, the left
// 8-pixel column top to bottom first; chroma in raster order. visit returns
// false to stop.
template <typename Visit>
bool ForEachBlock(const PlaneLayout& p, int32_t plane, Visit visit) {
  if (plane == 0) {
    for (int32_t my = 0; my < p.rows / 2; ++my) {
      for (int32_t mx = 0; mx < p.bpr / 2; ++mx) {
        for (int32_t k = 0; k < 4; ++k) {
          if (!visit(2 * mx + (k >> 1), 2 * my + (k & 1))) return false;
        }
      }
    }
    return true;
  }
  for (int32_t y = 0; y < p.rows; ++y) {
    for (int32_t x = 0; x < p.bpr; ++x) {
      if (!visit(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

int32_t BinArrayCount(const SectionBuffer* bins) {
  if (bins == nullptr || bins->Data == nullptr || bins->Size < kBinArrayHeaderBytes) return 0;
  uint32_t count;
  std::memcpy(&count, bins->Data + kBinCountOffset, sizeof(count));
  return static_cast<int32_t>(count);
}

bool ResidualOverFillBlock(const _CodecInstanceStruct* inst, int32_t plane, int32_t x, int32_t y) {
  if (inst->FrameType == kFrameI || inst->Vector8x8Mode == 0 || inst->MotionRecords == nullptr) return false;
  const int64_t W = inst->Width, H = inst->Height;
  int64_t record;
  if (plane == 0) {
    record = static_cast<int64_t>(y) * (W / 8) + x;
  } else {
    int32_t cw, ch;
    ChromaSize(inst, &cw, &ch);
    const int64_t cbw = cw / 8;
    record = ((static_cast<int64_t>(y) * H / ch) * cbw + x) * W / cw;
  }
  if (record < 0 || record >= (W / 8) * (H / 8)) return false;
  return inst->MotionRecords[record].AltRef != 0;
}

namespace {

// Scan positions of a class map, as bit masks: the positions that take part
// (class not 0) and, of those, the ones whose magnitude is known to be 1
// (class 1). codedBefore[i] counts the positions below i that take part, so
// a run of zeros between two positions is one subtraction: the processors
// the library is built for may lack a population-count instruction, and its
// stand-in was a call for every level.
struct ClassMasks {
  uint64_t coded = 0;
  uint64_t unitMagnitude = 0;
  uint8_t codedBefore[65] = {};
};

ClassMasks MasksOf(const int16_t* classMap) {
  ClassMasks m;
  for (int32_t i = 0; i < 64; ++i) {
    m.coded |= static_cast<uint64_t>(classMap[i] != 0) << i;
    m.unitMagnitude |= static_cast<uint64_t>(classMap[i] == 1) << i;
    m.codedBefore[i + 1] = static_cast<uint8_t>(m.codedBefore[i] + (classMap[i] != 0 ? 1 : 0));
  }
  return m;
}

// Zero-run words by the run's first position L: first[T - 2][L] holds the
// first eight words of a run from L (the first T in the contexts of the
// near set), far[L + k] the words after those. A run is copied eight words
// at a time, whole: the words past its end are written over by the words
// that follow (or lie past the block's end), so no branch waits on the
// run's exact length, which follows the picture and cannot be predicted.
struct RunWords {
  uint16_t first[2][64][8];
  uint16_t far[64 + 8];
  RunWords() : first{}, far{} {
    for (int32_t j = 0; j < 64 + 8; ++j) far[j] = BinWord(0, 2 * j);
    for (int32_t T = 2; T <= 3; ++T) {
      for (int32_t L = 0; L < 64; ++L) {
        for (int32_t k = 0; k < 8; ++k) first[T - 2][L][k] = BinWord(0, 2 * (L + k) + (k < T ? 1 : 0));
      }
    }
  }
};
const RunWords kRunWords;

// Words a block may write past its last one (a run's whole stores); they
// stay within kMaxBinsPerBlock of its start.
constexpr int32_t kScratchWords = 7;

// The binarisation of one block on class masks: only the non-zero levels
// are visited; each run of zeros before one is counted from the masks.
// Up to kScratchWords words past the returned cursor may be written.
int32_t CodeBlockLevels(int32_t base, int32_t N, const int16_t* block, uint16_t*& cursor, const ClassMasks& classes) {
  if (N <= 1) return 1;
  if (N > 64) N = 64;
  const int32_t T = N >= 37 ? 2 : 3;
  const uint16_t (&runFirst)[64][8] = kRunWords.first[T - 2];
  const uint64_t inScan = (N == 64 ? ~uint64_t{0} : (uint64_t{1} << N) - 1) & ~uint64_t{1};
  const uint64_t coded = classes.coded & inScan;
  const int32_t last = N - 1;
  uint64_t levels = NonZeroScanPositions(block) & coded;
  int32_t L = 1;
  uint16_t* out = cursor;
  for (; levels != 0; levels &= levels - 1) {
    const int32_t i = std::countr_zero(levels);
    // Coded zeros from L up to i: the run before this level (L and i lie
    // in 1..N-1, inside the scan).
    const int32_t R = classes.codedBefore[i] - classes.codedBefore[L];
    *out++ = BinWord(0, base + L + 128);
    // The run's zero decisions: contexts 2 (L + k) + 1 for the first T,
    // 2 (L + k) after them.
    std::memcpy(out, runFirst[L], sizeof(runFirst[L]));
    for (int32_t k = 8; k < R; k += 8) std::memcpy(out + k, &kRunWords.far[L + k], 8 * sizeof(uint16_t));
    out += R;
    if (i != last) *out++ = BinWord(1, 2 * (L + R) + (R < T ? 1 : 0));
    const auto word = static_cast<uint16_t>(block[iZigZag[i]]);
    if ((classes.unitMagnitude >> i & 1) == 0) {
      const uint32_t magnitude = word & 0x7FFFu;
      const int32_t K = FloorLog2(magnitude);
      for (int32_t t = 0; t < K; ++t) {
        *out++ = BinWord(0, 8 * i + 256 + t);
        *out++ = BinWord(static_cast<int32_t>((magnitude >> t) & 1u), 1000 + t);
      }
      *out++ = BinWord(1, 8 * i + 256 + K);
    }
    *out++ = BinWord((word >> 15) & 1, 1023);
    L = i + 1;
  }
  // A block whose last scan position takes part and holds a zero ends with
  // an end-of-block decision; one whose last level stands there needs none.
  if ((coded >> last & 1) != 0 && L != N) *out++ = BinWord(1, base + L + 128);
  cursor = out;
  return L;
}

}  // namespace

int32_t C_Code_AC3(int32_t base, int32_t N, const int16_t* block, uint16_t*& cursor, const int16_t* classMap) {
  // Through a block of its own, so that nothing past the words is written.
  uint16_t words[kMaxBinsPerBlock + kScratchWords];
  uint16_t* end = words;
  const int32_t count = CodeBlockLevels(base, N, block, end, MasksOf(classMap));
  cursor = std::copy(words, end, cursor);
  return count;
}

int32_t Encode_AC(_CodecInstanceStruct* inst, int32_t plane, int32_t N, SectionBuffer* bins,
                  FollowedCount* followed) {
  if (followed == nullptr) {
    bins->BitPos = 0;
    bins->BytePos = 0;
  }
  // The limit is tested after each block, so the array keeps room for one
  // whole block beyond it; a smaller array lowers the limit instead of being
  // overrun.
  const int64_t room = static_cast<int64_t>(bins->Size) - kBinArrayHeaderBytes - 2 * kMaxBinsPerBlock;
  if (bins->Data == nullptr || room < 0) {
    if (followed != nullptr) followed->Finish(0);
    return 1;
  }
  const int64_t limit = std::min<int64_t>(kBinArrayLimitBytes, room);

  const PlaneLayout p = LayoutOf(inst, inst->BlockDescriptorArea, plane);
  const ClassMasks classes = MasksOf(inst->CoefficientClassMap);
  const bool intraFrame = inst->FrameType == kFrameI;
  uint16_t* const first = reinterpret_cast<uint16_t*>(bins->Data + kBinArrayHeaderBytes);
  uint16_t* cursor = first;
  int64_t written = 0;

  // The levels of a block are read only here and by the DC coder after
  // the three planes, so they come from memory: their lines (a block's 128
  // bytes) are asked for a few blocks ahead in the row, which also covers
  // the macroblock order's second row.
  constexpr std::ptrdiff_t kLookAhead = 16;
  const std::ptrdiff_t blocks = static_cast<std::ptrdiff_t>(p.bpr) * p.rows;

  const bool complete = ForEachBlock(p, plane, [&](int32_t x, int32_t y) {
    const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(y) * p.bpr + x;
    if (index + kLookAhead < blocks) {
      const int16_t* ahead = p.levels + 64 * (index + kLookAhead);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 32);
    }
    BlockDescriptor& d = p.desc[index];
    if (!TakesPart(d, x, y)) return true;
    const int16_t* levels = p.levels + 64 * index;
    int32_t base;
    if (intraFrame) {
      base = d.QuantIndex >> 1;
    } else {
      // A block over a fill block has DC level 0 in the stream.
      base = ResidualOverFillBlock(inst, plane, x, y) ? 0 : std::abs(static_cast<int32_t>(levels[0]));
    }
    d.CoefCount = static_cast<uint8_t>(CodeBlockLevels(base, N, levels, cursor, classes));
    written = 2 * static_cast<int64_t>(cursor - first);
    if (followed != nullptr) followed->Publish(static_cast<int32_t>(cursor - first));
    if (written > limit) {
      std::fprintf(stderr, "stream overflow, size=%d\n", static_cast<int32_t>(written));
      return false;
    }
    return true;
  });

  const auto count = static_cast<uint32_t>(cursor - first);
  if (followed != nullptr) {
    followed->Finish(static_cast<int32_t>(count));
    return complete ? 0 : 1;
  }
  std::memcpy(bins->Data + kBinCountOffset, &count, sizeof(count));
  bins->BytePos = kBinArrayHeaderBytes + static_cast<int32_t>(written);
  return complete ? 0 : 1;
}

namespace {

[[gnu::always_inline]] inline void CodeDC(int32_t value, int32_t prediction, zorl::arith::DecisionWriter& coder,
                                          int32_t cls) {
  int32_t v;
  int32_t d;
  if (std::abs(value - prediction) > 2 * std::abs(value) + 1) {
    coder.Bit(1, 1023);
    v = value;
    d = 1;
  } else {
    coder.Bit(0, 1023);
    v = value - prediction;
    d = prediction < 0 ? 2 : 0;
  }
  const int32_t X = 4 * cls + d;
  const auto m = static_cast<uint32_t>(std::abs(v)) + 1;
  const int32_t K = FloorLog2(m);
  for (int32_t t = 0; t < K; ++t) coder.Bit(0, 16 * X + t);
  coder.Bit(1, 16 * X + K);
  for (int32_t t = 0; t < K; ++t) coder.Bit((m >> t) & 1u, 512 + t);
  if (v != 0) coder.Bit(v < 0 ? 1 : 0, 1022 - X);
}

}  // namespace

void AC3_CodeDC(int32_t value, int32_t prediction, AC_CoderState* coder, int32_t cls) {
  zorl::arith::DecisionWriter writer(coder);
  CodeDC(value, prediction, writer, cls);
}

namespace {

// The P- and R-frame DC prediction reads, per intra flag, the nearest coded
// block to the left in the block's row and above in its column. The walk
// visits every block left of and above the one it codes first (luma goes by
// macroblock, but each row and each column still runs in order), and no
// block's DC changes after its visit, so the last coded block of each row and
// column seen so far is that nearest block: PredictDC's value without its
// scans, which in a sparsely coded frame went far along the rows.
class NearestCoded {
 public:
  void Reset(int32_t bpr, int32_t rows) {
    for (int32_t flag = 0; flag < 2; ++flag) {
      rows_[flag].assign(static_cast<size_t>(rows), Last{});
      columns_[flag].assign(static_cast<size_t>(bpr), Last{});
    }
  }

  // After the visit of block (x, y), whose DC is then final.
  void Note(const BlockDescriptor& d, int32_t x, int32_t y) {
    if (d.Coded == 0 || d.Intra > 1) return;
    rows_[d.Intra][static_cast<size_t>(y)] = Last{x, d.DC};
    columns_[d.Intra][static_cast<size_t>(x)] = Last{y, d.DC};
  }

  int32_t Predict(const BlockDescriptor* d, int32_t x, int32_t y, int32_t bpr) const {
    // The flag is 0 or 1 in the encoder's blocks; any other value matches
    // only blocks of its own, which the scan finds.
    if (d->Intra > 1) return PredictDC(d, x, y, bpr, 2);
    const Last& left = rows_[d->Intra][static_cast<size_t>(y)];
    const Last& up = columns_[d->Intra][static_cast<size_t>(x)];
    return PredictFromCoded(left.at >= 0, left.dc, left.at >= 0 ? x - left.at : x + 1, up.at >= 0, up.dc,
                            up.at >= 0 ? y - up.at : y + 1);
  }

 private:
  struct Last {
    int32_t at = -1;  // column or row of the last coded block, -1 none yet
    int32_t dc = 0;
  };
  std::vector<Last> rows_[2];
  std::vector<Last> columns_[2];
};

}  // namespace

int32_t Encode_DC(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* out) {
  constexpr std::ptrdiff_t kDcLookAhead = 8;
  AC_CoderState coder;
  AC_Init_Coder(&coder, out);
  const int32_t mode = inst->FrameType == kFrameI ? 1 : 2;
  NearestCoded nearest;
  {
    // The coder's state stays in the writer until the flush.
    zorl::arith::DecisionWriter writer(&coder);
    for (int32_t plane = 0; plane < 3; ++plane) {
      const PlaneLayout p = LayoutOf(inst, descriptors, plane);
      const std::ptrdiff_t blocks = static_cast<std::ptrdiff_t>(p.bpr) * p.rows;
      if (mode == 2) nearest.Reset(p.bpr, p.rows);
      // Inlined whole into the loops: a writer reached from a loop body
      // that stays a call lives in memory, and each decision then loads and
      // stores its registers.
      ForEachBlock(p, plane, [&](int32_t x, int32_t y) __attribute__((always_inline)) {
        const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(y) * p.bpr + x;
        // Of each block only the first level is read here, 128 bytes after
        // the last one's: the lines are asked for a few blocks ahead, as the
        // processor's own prefetching does not follow the macroblock order.
        if (index + kDcLookAhead < blocks) __builtin_prefetch(p.levels + 64 * (index + kDcLookAhead));
        BlockDescriptor* d = p.desc + index;
        if (!TakesPart(*d, x, y)) {
          if (mode == 2) nearest.Note(*d, x, y);
          return true;
        }
        const int32_t prediction = mode == 1 ? PredictDC(d, x, y, p.bpr, 1) : nearest.Predict(d, x, y, p.bpr);
        int16_t value = p.levels[64 * index];
        if (ResidualOverFillBlock(inst, plane, x, y)) {
          value = 0;
        } else {
          CodeDC(value, prediction, writer, d->Intra != 0 ? 1 : 0);
        }
        d->DC = value;
        if (d->HalfRes != 0 && x + 1 < p.bpr && y + 1 < p.rows) {
          // Later predictions see the macroblock's DC in all four blocks.
          d[1].DC = value;
          d[p.bpr].DC = value;
          d[p.bpr + 1].DC = value;
        }
        if (mode == 2) nearest.Note(*d, x, y);
        return true;
      });
    }
  }
  AC_Flush_Coder(&coder);
  return 0;
}
