// Coding of the motion field into its five sections (the encoder side).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/block_measures.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/common/motion_field.h"
#include "Lib/common/motion_field_context.h"
#include "Lib/encoder/bin_lanes.h"
#include "Lib/encoder/motion_field_bins.h"
#include "Lib/encoder/motion_field_encode.h"
#include "Lib/encoder/parallel_team.h"

using namespace zorl::motion_field;


namespace {

// Steps of the field the walk writes before it publishes them to the coder
// on another thread: a field of 1080 has some tens of thousands.
constexpr int32_t kFieldStepStride = 1024;

// Payload bytes of the largest storable section.
constexpr int32_t kMaxSectionPayload = 2 * kMaxSectionWords;

// Marks the blocks of a side x side group headed at (x, y) that lie in the
// picture. A row wholly inside it is one store of a known width.
template <int32_t kSide>
[[gnu::always_inline]] inline void MarkSquare(uint8_t* map, int32_t cols, int32_t rows, int32_t x, int32_t y) {
  const int32_t yEnd = std::min(y + kSide, rows);
  uint8_t* row = map + static_cast<int64_t>(y) * cols + x;
  if (x + kSide <= cols) {
    for (int32_t my = y; my < yEnd; ++my, row += cols) std::memset(row, 1, kSide);
    return;
  }
  for (int32_t my = y; my < yEnd; ++my, row += cols) std::memset(row, 1, static_cast<size_t>(cols - x));
}

// Marks the blocks of the group a mode heads at (x, y). A lone block is
// left unmarked: the walk, down the columns, never comes back to a block
// it has passed, and nothing reads the marks after it.
[[gnu::always_inline]] inline void MarkGroup(uint8_t* map, int32_t cols, int32_t rows, int32_t x, int32_t y,
                                             uint32_t mode) {
  switch (mode) {
    case 1:
      MarkSquare<2>(map, cols, rows, x, y);
      break;
    case 2:
      MarkSquare<4>(map, cols, rows, x, y);
      break;
    case 3:
      MarkSquare<8>(map, cols, rows, x, y);
      break;
    default:
      break;
  }
}

// The contexts of a block's flags and mode, from its neighbours.
struct NeighbourContexts {
  const Neighbours& n;
  int32_t Field() const { return n.a->FieldVectors + n.b->FieldVectors; }
  int32_t Ref() const { return (n.a->AltRef + n.b->AltRef) * 4 + 8; }
  int32_t Mode() const { return n.a->Mode * 64 + n.b->Mode * 4 + 128; }
};

// Room for the bins of one column of the field, per section: a block has at
// most five flags' decisions, two vectors (a choice, two signs and two
// magnitudes each) or three fill values.
struct ColumnBins {
  std::vector<uint16_t> words;
  uint16_t* start[kMotionSections];
  void Reserve(int32_t rows) {
    const size_t rowsRoom = static_cast<size_t>(std::max(rows, 0));
    const size_t magnitudes = std::max<int32_t>(kShortMagnitudeStore, kMostMagnitudeBins);
    const size_t room[kMotionSections] = {4 * rowsRoom + 1, 2 * rowsRoom + 1, 2 * rowsRoom * magnitudes + magnitudes,
                                          2 * rowsRoom * magnitudes + magnitudes, 5 * rowsRoom + 3};
    size_t total = 0;
    for (size_t r : room) total += r;
    if (words.size() < total) words.resize(total);
    uint16_t* at = words.data();
    for (int32_t k = 0; k < kMotionSections; ++k) {
      start[k] = at;
      at += room[k];
    }
  }
};

// Lays out what the field's walk hands it as each section's bins, and codes
// them into the five sections a column at a time (the sections' runs two
// side by side); tells the walk to stop before a column once the sections
// hold stopAt bytes or more.
class SectionCoder {
 public:
  SectionCoder(AC_CoderState* enc, const SectionBuffer* out, int64_t stopAt, const ColumnBins& bins)
      : enc_(enc), out_(out), stopAt_(stopAt), bins_(bins) {
    for (int32_t k = 0; k < kMotionSections; ++k) at_[k] = bins_.start[k];
  }
  // Before each column: false to stop.
  [[gnu::always_inline]] bool Column() {
    Code();
    int64_t written = 0;
    for (int32_t k = 0; k < kMotionSections; ++k) written += out_[k].BytePos;
    return written < stopAt_;
  }
  // After the last column.
  void Finish() { Code(); }
  template <class Contexts>
  [[gnu::always_inline]] void Flags(bool fillForm, int32_t field, int32_t alt, uint32_t mode, const Contexts& n) {
    uint16_t* flags = at_[kFlags];
    if (!fillForm) {
      flags[0] = BinWord(static_cast<uint32_t>(field), n.Field());
      flags[1] = BinWord(static_cast<uint32_t>(alt), n.Ref());
      flags += 2;
    } else {
      // The field flag only when the block is not a fill block.
      flags[0] = BinWord(static_cast<uint32_t>(alt), n.Ref());
      flags[1] = BinWord(static_cast<uint32_t>(field), n.Field());
      flags += alt == 0 ? 2 : 1;
    }
    at_[kFlags] = PutMode(flags, n.Mode(), mode);
  }
  // A vector against its prediction (px, py), or against the zero vector
  // when that is cheaper, with the choice first.
  [[gnu::always_inline]] void Vector(int32_t x, int32_t y, int32_t px, int32_t py) {
    const int64_t absolute = std::abs(int64_t{x} - kZeroVector) + std::abs(int64_t{y} - kZeroVector);
    const int64_t differential = std::abs(int64_t{x} - px) + std::abs(int64_t{y} - py);
    // Picked by masks: the choice follows the field and cannot be
    // predicted.
    const bool fromZero = absolute < differential + 2;
    const int32_t pick = -static_cast<int32_t>(fromZero);
    const int32_t dx = x - (px ^ ((px ^ kZeroVector) & pick));
    const int32_t dy = y - (py ^ ((py ^ kZeroVector) & pick));
    const int32_t differentialClass = 2 * (py < kZeroVector) + 4 * (px < kZeroVector);
    const int32_t cls = differentialClass ^ ((differentialClass ^ 1) & pick);
    *at_[kChoice]++ = BinWord(static_cast<uint32_t>(fromZero), 0);
    at_[kSign] = PutSign(PutSign(at_[kSign], dx, cls), dy, cls);
    at_[kMagX] = PutMagnitude(at_[kMagX], dx, cls);
    at_[kMagY] = PutMagnitude(at_[kMagY], dy, cls);
  }
  // A fill value's difference, its magnitude in the first or second
  // magnitude section.
  [[gnu::always_inline]] void FillFirst(int32_t v) { Fill(v, kMagX); }
  [[gnu::always_inline]] void FillSecond(int32_t v) { Fill(v, kMagY); }

 private:
  [[gnu::always_inline]] void Fill(int32_t v, int32_t section) {
    at_[kSign] = PutSign(at_[kSign], v, kFillValueClass);
    at_[section] = PutMagnitude(at_[section], v, kFillValueClass);
  }
  // Codes the bins laid out since the last time, each section's in order.
  void Code() {
    zorl::arith::BinRun runs[kMotionSections];
    for (int32_t k = 0; k < kMotionSections; ++k) {
      runs[k] = {k, bins_.start[k], static_cast<int32_t>(at_[k] - bins_.start[k])};
      at_[k] = bins_.start[k];
    }
    zorl::arith::CodeRunsInTwoLanes(enc_, runs);
  }

  AC_CoderState* enc_;
  const SectionBuffer* out_;
  int64_t stopAt_;
  const ColumnBins& bins_;
  uint16_t* at_[kMotionSections];
};

// Walks the field in the stream's order, marking the blocks of coded groups
// in map (cols * rows bytes), and hands coder each decision's values; false when
// the coder stopped the walk before a column.
// The form (fill values or not) is a parameter of the loop, fixed for the
// field, so the loop does not test it at every block.
template <bool kFillForm, class Coder>
[[gnu::always_inline]] inline bool WalkFieldIn(const _CodecInstanceStruct* inst, uint8_t* map, Coder& coder) {
  const int32_t cols = std::max(inst->Width / 8, 0);
  const int32_t rows = std::max(inst->Height / 8, 0);
  const BlockMotionRecord* records = inst->MotionRecords;
  if (cols > 0 && rows > 0) memset_kyr(map, 0, cols * rows);

  constexpr bool fillForm = kFillForm;
  const bool interlaced = inst->InterlacedCoding == 1;
  const BlockMotionRecord fallback = DefaultRecord();
  int32_t runningY = kFillStart, runningU = kFillStart, runningV = kFillStart;

  for (int32_t x = 0; x < cols; ++x) {
    if (!coder.Column()) return false;
    for (int32_t y = 0; y < rows; ++y) {
      const int64_t index = static_cast<int64_t>(y) * cols + x;
      if (map[index] != 0) continue;
      const BlockMotionRecord& rec = records[index];
      const Neighbours n = NeighboursOf(records, cols, x, y, &fallback);
      const int32_t field = rec.FieldVectors != 0 ? 1 : 0;
      const int32_t alt = rec.AltRef != 0 ? 1 : 0;
      const uint32_t mode = rec.Mode <= 3 ? rec.Mode : 0;
      coder.Flags(fillForm, field, alt, mode, NeighbourContexts{n});

      if (fillForm && alt != 0) {
        const bool aFill = n.a->AltRef != 0;
        const bool bFill = n.b->AltRef != 0;
        const int32_t predY = FillPrediction(n.a->VecY, aFill, n.b->VecY, bFill, runningY);
        coder.FillFirst(rec.VecY - predY);
        runningY = rec.VecY;
        if ((x & 1) == 0 && (y & 1) == 0) {
          const int32_t predU = FillPrediction(n.a->Vec2X, aFill, n.b->Vec2X, bFill, runningU);
          const int32_t predV = FillPrediction(n.a->Vec2Y, aFill, n.b->Vec2Y, bFill, runningV);
          coder.FillSecond(rec.Vec2X - predU);
          coder.FillSecond(rec.Vec2Y - predV);
          runningU = rec.Vec2X;
          runningV = rec.Vec2Y;
        }
      } else {
        const BlockMotionRecord* pa = fillForm && n.a->AltRef != 0 ? &fallback : n.a;
        const BlockMotionRecord* pb = fillForm && n.b->AltRef != 0 ? &fallback : n.b;
        if (field == 0 || interlaced) {
          coder.Vector(rec.VecX, rec.VecY, PredictWithoutBranch(pa->VecX, pb->VecX), PredictWithoutBranch(pa->VecY, pb->VecY));
        }
        if (field != 0 && interlaced) {
          coder.Vector(rec.Vec2X, rec.Vec2Y, PredictWithoutBranch(pa->Vec2X, pb->Vec2X),
                       PredictWithoutBranch(pa->Vec2Y, pb->Vec2Y));
        }
      }
      MarkGroup(map, cols, rows, x, y, mode);
    }
  }
  return true;
}

template <class Coder>
[[gnu::always_inline]] inline bool WalkField(const _CodecInstanceStruct* inst, uint8_t* map, Coder& coder) {
  return inst->Vector8x8Mode != 0 ? WalkFieldIn<true>(inst, map, coder) : WalkFieldIn<false>(inst, map, coder);
}

// One step of the walk written down for a coder on another thread.
struct FieldStep {
  enum Kind : uint8_t { kColumn, kFlags, kFillFlags, kVector, kFillFirst, kFillSecond };
  int32_t a, b, c, d;
  uint8_t kind, field, alt, mode;
};

// The walk's side of the field's coding on two threads: it writes each
// step down and publishes how many are written. It stops before a column
// once the coder has stopped.
class StepWriter {
 public:
  StepWriter(FieldStep* steps, FollowedCount* count, const std::atomic<bool>* stopped)
      : steps_(steps), count_(count), stopped_(stopped) {}
  bool Column() {
    Put({0, 0, 0, 0, FieldStep::kColumn, 0, 0, 0});
    return !stopped_->load(std::memory_order_relaxed);
  }
  void Flags(bool fillForm, int32_t field, int32_t alt, uint32_t mode, const NeighbourContexts& n) {
    Put({n.Field(), n.Ref(), n.Mode(), 0, fillForm ? FieldStep::kFillFlags : FieldStep::kFlags,
         static_cast<uint8_t>(field), static_cast<uint8_t>(alt), static_cast<uint8_t>(mode)});
  }
  void Vector(int32_t x, int32_t y, int32_t px, int32_t py) { Put({x, y, px, py, FieldStep::kVector, 0, 0, 0}); }
  void FillFirst(int32_t v) { Put({v, 0, 0, 0, FieldStep::kFillFirst, 0, 0, 0}); }
  void FillSecond(int32_t v) { Put({v, 0, 0, 0, FieldStep::kFillSecond, 0, 0, 0}); }
  void Finish() { count_->Finish(written_); }

 private:
  void Put(const FieldStep& step) {
    steps_[written_++] = step;
    count_->Publish(written_);
  }
  FieldStep* steps_;
  FollowedCount* count_;
  const std::atomic<bool>* stopped_;
  int32_t written_ = 0;
};

// The same contexts as written down in a step.
struct StepContexts {
  const FieldStep& s;
  int32_t Field() const { return s.a; }
  int32_t Ref() const { return s.b; }
  int32_t Mode() const { return s.c; }
};

// The coder's side: codes the steps as they are published, and stops
// (false) where the one-thread walk would have stopped.
bool CodeSteps(const FieldStep* steps, FollowedCount* count, SectionCoder& coder) {
  for (int32_t taken = 0;;) {
    const int32_t available = count->WaitBeyond(taken);
    if (available < 0) return true;
    for (; taken < available; ++taken) {
      const FieldStep& s = steps[taken];
      switch (s.kind) {
        case FieldStep::kColumn:
          if (!coder.Column()) return false;
          break;
        case FieldStep::kFlags:
        case FieldStep::kFillFlags:
          coder.Flags(s.kind == FieldStep::kFillFlags, s.field, s.alt, s.mode, StepContexts{s});
          break;
        case FieldStep::kVector:
          coder.Vector(s.a, s.b, s.c, s.d);
          break;
        case FieldStep::kFillFirst:
          coder.FillFirst(s.a);
          break;
        default:
          coder.FillSecond(s.a);
          break;
      }
    }
  }
}

// Codes what source hands a SectionCoder into the five coders enc, whose
// outputs are out; the bins' room is the calling thread's own.
template <class Source>
[[gnu::always_inline]] inline bool CodeInto(const _CodecInstanceStruct* inst, AC_CoderState* enc,
                                            const SectionBuffer* out, int64_t stopAt, const Source& source) {
  thread_local ColumnBins bins;
  bins.Reserve(std::max(inst->Height / 8, 0));
  SectionCoder coder(enc, out, stopAt, bins);
  if (!source(coder)) return false;
  coder.Finish();
  return true;
}

// The walk and the coding on the calling thread, for a field coded without
// a second thread.
bool WalkAndCode(_CodecInstanceStruct* inst, AC_CoderState* enc, const SectionBuffer* out, int64_t stopAt) {
  return CodeInto(inst, enc, out, stopAt, [inst](SectionCoder& coder) { return WalkField(inst, inst->BlockMap, coder); });
}

// Codes the whole field into the five buffers (flushed). The buffers keep
// counting bytes beyond their capacity, so the caller can tell how much each
// section needed. When the bytes written reach stopAt (checked before each
// block column) the coding stops there and false is returned: the
// sections, once done, could only be larger.
//
// With worker threads the walk (from a third to half of the time on a
// 1080 pan, less as the rate and so the coded vectors grow) runs on one
// thread and the coding on another, a stride of steps behind it; the coder
// stops where the one walk would, so the sections and the answer are the
// same.
bool CodeField(_CodecInstanceStruct* inst, SectionBuffer* out, int64_t stopAt) {
  AC_CoderState enc[kMotionSections];
  for (int32_t k = 0; k < kMotionSections; ++k) AC_Init_Coder(&enc[k], &out[k]);
  bool coded = true;
  if (inst->Threads == 0 || EncoderTeam(inst->Threads) < 2 || omp_in_parallel()) {
    coded = WalkAndCode(inst, enc, out, stopAt);
  } else {
    // Steps of the largest field: a column mark a column, flags and at
    // most three values a block. Kept by the calling thread from frame to
    // frame.
    const size_t most = static_cast<size_t>(std::max(inst->Width / 8, 0)) * (4 * std::max(inst->Height / 8, 0) + 1);
    thread_local std::vector<FieldStep> steps;
    if (steps.size() < most) steps.resize(most);
    FieldStep* const written = steps.data();  // the caller's, not each thread's own
    FollowedCount count(kFieldStepStride);
    std::atomic<bool> stopped{false};
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    {
      const int32_t thread = omp_get_thread_num();
      if (omp_get_num_threads() < 2) {
        coded = WalkAndCode(inst, enc, out, stopAt);
      } else if (thread == 0) {
        StepWriter writer(written, &count, &stopped);
        WalkField(inst, inst->BlockMap, writer);
        writer.Finish();
      } else if (thread == 1) {
        coded = CodeInto(inst, enc, out, stopAt,
                         [written, &count](SectionCoder& coder) { return CodeSteps(written, &count, coder); });
        if (!coded) stopped.store(true, std::memory_order_relaxed);
      }
    }
  }
  if (!coded) return false;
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

// The two words of a record that its coding reads: its four vector
// components as they lie in memory, and the four bytes from Mode with
// Covered, which the coding does not read, cleared. Two loads a record
// rather than one per field: the words are taken of every record at each
// field the coder remembers or compares.
static_assert(offsetof(BlockMotionRecord, VecX) == 0 && offsetof(BlockMotionRecord, VecY) == 2 &&
              offsetof(BlockMotionRecord, Vec2X) == 4 && offsetof(BlockMotionRecord, Vec2Y) == 6);
static_assert(offsetof(BlockMotionRecord, Mode) == 8 && offsetof(BlockMotionRecord, FieldVectors) == 9 &&
              offsetof(BlockMotionRecord, Covered) == 10 && offsetof(BlockMotionRecord, AltRef) == 11);
inline void CodedWords(const BlockMotionRecord& r, uint64_t* w) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  std::memcpy(&w[0], bytes, sizeof(uint64_t));
  uint32_t flags;
  std::memcpy(&flags, bytes + offsetof(BlockMotionRecord, Mode), sizeof flags);
  constexpr uint32_t kWithoutCovered = std::endian::native == std::endian::little ? 0xFF00FFFFu : 0xFFFF00FFu;
  w[1] = flags & kWithoutCovered;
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
  return StoreGroupedRemembered(inst, output, memo, stopAt);
}

int32_t StoreGroupedRemembered(_CodecInstanceStruct* inst, std::span<uint8_t> output, StoredField* memo,
                               int64_t stopAt) {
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
