#include "Lib/encoder/residual_entropy_coding.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <span>
#include <utility>

#include <omp.h>

#include "Lib/common/arith_byte.h"
#include "Lib/common/bit_io.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/quant.h"
#include "Lib/common/zeroed_block.h"
#include "Lib/encoder/block_parameter_coding.h"
#include "Lib/encoder/coefficient_binarisation.h"
#include "Lib/encoder/parallel_team.h"
#include "Lib/encoder/quant_block.h"
#include "Lib/encoder/residual_section_packing.h"

namespace {

enum Buffer : int { kQuant, kPattern, kFlags, kIntra, kDC, kBinsY, kBinsU, kBinsV, kBufferCount };

// The scratch buffers of one frame, returned to the pool when it goes.
class ScratchBuffers {
 public:
  ScratchBuffers(CodecMemoryPool* pool, int64_t W, int64_t H) : pool_(pool) {
    const int64_t P = W * H;
    // Capacities; BitIO_Allocate adds the 5 bytes every buffer has beyond.
    const int64_t capacity[kBufferCount] = {
        3 * P, P, P, P, 3 * P, kBinArrayBytes - 5, kBinArrayBytes - 5, kBinArrayBytes - 5};
    ok_ = pool != nullptr;
    // The buffers of the last frame went back to the pool as separate
    // stretches; joined again, they hold this frame's buffers side by side
    // instead of leaving a stretch too short for a bin array.
    GarbidgeCollector(pool);
    const uint8_t* const untouched = ok_ ? CodecPoolMark(pool) : nullptr;
    uint8_t* data[kBufferCount] = {};
    for (int i = 0; i < kBufferCount && ok_; ++i) {
      ok_ = capacity[i] <= INT32_MAX - 5 && (data[i] = static_cast<uint8_t*>(CodecAlloc(pool, capacity[i] + 5))) != nullptr;
    }
    // The bin arrays are written from their start by every pass, hundreds of
    // kilobytes at usual rates: on small pages the first frame took a page
    // fault for every 4 kB of them, together dearer than clearing the few
    // huge pages they reach. Asked once, when the pool first hands them out
    // and before anything touches them (a 2 MB page that holds a small page
    // already stays small); later frames find them in place and resident.
    if (ok_ && CodecUntouchedSince(untouched, data[kBinsY]) && data[kBinsV] > data[kBinsY]) {
      CodecHintDensePages(data[kBinsY], static_cast<size_t>(data[kBinsV] + capacity[kBinsV] + 5 - data[kBinsY]));
    }
    // As BitIO_Allocate leaves them: first byte cleared, positions 0, owned.
    for (int i = 0; i < kBufferCount; ++i) {
      if (data[i] == nullptr) continue;
      data[i][0] = 0;
      b_[i].buffer = SectionBuffer{0, 0, data[i], 1, static_cast<int32_t>(capacity[i] + 5)};
    }
  }
  ~ScratchBuffers() {
    for (Slot& b : b_) BitIO_Release(pool_, &b.buffer);
  }
  ScratchBuffers(const ScratchBuffers&) = delete;
  ScratchBuffers& operator=(const ScratchBuffers&) = delete;

  bool ok() const { return ok_; }
  SectionBuffer* operator[](int i) { return &b_[i].buffer; }

 private:
  CodecMemoryPool* pool_;
  // A buffer's positions on a cache line of their own: the team's threads
  // write different buffers at once, and with the positions side by side
  // every byte the luma coder put out waited for the line to come back from
  // another core (a third of the coder's time on a team at 20 Mbit/s).
  struct alignas(64) Slot {
    SectionBuffer buffer;
  };
  Slot b_[kBufferCount] = {};
  bool ok_ = false;
};

// The blocks of a plane that Encode_DC visits: luma by whole macroblocks,
// chroma all.
struct DcPlane {
  std::ptrdiff_t first;  // block index of the plane's first in the descriptor area
  std::ptrdiff_t bpr;    // blocks per row
  std::ptrdiff_t rows;   // block rows visited
  std::ptrdiff_t cols;   // blocks of each row visited

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::ptrdiff_t y = 0; y < rows; ++y)
      for (std::ptrdiff_t x = 0; x < cols; ++x) visit(first + y * bpr + x);
  }
};

bool DcPlanes(const _CodecInstanceStruct* inst, DcPlane planes[3]) {
  const int64_t W = inst->Width, H = inst->Height;
  int64_t cw, ch;
  switch (inst->ChromaFormat) {
    case kChroma420: cw = W / 2; ch = H / 2; break;
    case kChroma422: cw = W / 2; ch = H; break;
    case kChroma411: cw = W / 4; ch = H; break;
    case kChroma444: cw = W; ch = H; break;
    default: return false;
  }
  const BlockDescriptor* starts[3] = {inst->BlockDescY, inst->BlockDescU, inst->BlockDescV};
  for (int p = 0; p < 3; ++p) {
    if (starts[p] == nullptr) return false;
    planes[p].first = starts[p] - inst->BlockDescriptorArea;
    planes[p].bpr = p == 0 ? W / 8 : cw / 8;
    planes[p].rows = p == 0 ? (H / 16) * 2 : ch / 8;
    planes[p].cols = p == 0 ? (W / 16) * 2 : cw / 8;
  }
  return true;
}

}  // namespace

void DcSectionReuse::Encode(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, SectionBuffer* out) {
  DcPlane planes[3];
  const bool starts_empty = out->BytePos == 0 && out->BitPos == 0 && out->Data != nullptr;
  if (inst->FrameType != kFrameI || inst->QuantizedBlocks == nullptr || !starts_empty || !DcPlanes(inst, planes)) {
    Encode_DC(inst, descriptors, out);
    return;
  }
  // Every block takes part, predicted from its left and upper neighbours
  // only, which it follows in the coding order: the section and the DC each
  // block is left with are then the levels' alone. A block outside that
  // (not coded, inter, half resolution) leaves the pass to the coder.
  std::ptrdiff_t total = 0;
  for (const DcPlane& p : planes) total += p.rows * p.cols;
  present_.resize(static_cast<size_t>(total));
  bool ordinary = true;
  int16_t* level = present_.data();
  for (const DcPlane& p : planes) {
    p.ForEach([&](std::ptrdiff_t i) {
      const BlockDescriptor& d = descriptors[i];
      ordinary = ordinary && d.NonZero == 1 && d.Intra == 1 && d.HalfRes == 0;
      *level++ = inst->QuantizedBlocks[64 * i];
    });
  }
  if (!ordinary) {
    Encode_DC(inst, descriptors, out);
    return;
  }
  for (const Pass& pass : passes_) {
    if (pass.size != out->Size || pass.levels != present_) continue;
    std::copy(pass.bytes.begin(), pass.bytes.end(), out->Data);
    out->BytePos = pass.byte_pos;
    out->BitPos = pass.bit_pos;
    std::ptrdiff_t k = 0;
    for (const DcPlane& p : planes) p.ForEach([&](std::ptrdiff_t i) { descriptors[i].DC = present_[k++]; });
    return;
  }
  Encode_DC(inst, descriptors, out);
  Pass pass;
  pass.levels = present_;
  const int32_t kept = std::clamp(SectionUsedBytes(out), 0, out->Size);
  pass.bytes.assign(out->Data, out->Data + kept);
  pass.byte_pos = out->BytePos;
  pass.bit_pos = out->BitPos;
  pass.size = out->Size;
  passes_.push_back(std::move(pass));
}

int32_t CodeBlocks(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, int32_t /*width*/, int32_t /*height*/,
                   std::span<uint8_t> output, DcSectionReuse* dc_reuse) {
  auto encodeDC = [&](SectionBuffer* out) {
    if (dc_reuse != nullptr) {
      dc_reuse->Encode(inst, descriptors, out);
    } else {
      Encode_DC(inst, descriptors, out);
    }
  };
  const int32_t N = CountLumaLen(inst);
  const int32_t S1 = StoreQuantzatioMatrix(inst, N, output);
  if (S1 >= kSectionOverflow) return kSectionOverflow;
  if (N == 0) return S1;

  ScratchBuffers b(inst->Pool, inst->Width, inst->Height);
  if (!b.ok()) {
    std::fprintf(stderr, "residual coding: no memory for the scratch buffers\n");
    return kSectionOverflow;
  }

  int overflowY = 0, overflowU = 0, overflowV = 0;
  bool binsPacked = false;
  ByteSectionsAhead ahead;
  if (inst->Threads == 0) {
    EncodeMBP(inst, descriptors, b[kQuant], b[kPattern], b[kFlags], b[kIntra]);
    overflowY = Encode_AC(inst, 0, N, b[kBinsY]);
    if (overflowY == 0) overflowU = Encode_AC(inst, 1, N, b[kBinsU]);
    if (overflowY == 0 && overflowU == 0) overflowV = Encode_AC(inst, 2, N, b[kBinsV]);
    if (overflowY == 0 && overflowU == 0 && overflowV == 0) {
      encodeDC(b[kDC]);
      // The coders side by side rather than one after another: the luma
      // bins' beside the chroma bins', then beside the byte-array sections'
      // (the packer takes those from here), which code what is left of them
      // side by side.
      const std::pair<int32_t, SectionBuffer*> bytes[] = {
          {kSectionBlockPattern, b[kPattern]}, {kSectionQuantIndexes, b[kQuant]}, {kSectionHalfResField, b[kFlags]}};
      const std::span<const std::pair<int32_t, SectionBuffer*>> all(bytes);
      StartByteSectionsAhead(inst, inst->FrameType == kFrameI ? all.subspan(1) : all, &ahead);
      PackACStreamsSideBySide(b[kBinsY], b[kBinsU], b[kBinsV], &ahead);
      binsPacked = true;
      FinishByteSectionsAhead(&ahead);
    }
  } else {
    // The luma bins are the longest producer and their coder the longest
    // packer, one after the other on one thread: with a second thread the
    // coder follows the luma bins as they are written, and the other
    // threads (the two luma threads too, once done) take the other
    // producers, each chroma plane's coder right after its bins, the
    // longest first: the DC section (4.9 ms a 1080 frame at 20 Mbit/s, more
    // than a chroma plane's bins and coder together) taken last ended after
    // the luma coder. The block parameters' byte-array sections are coded
    // here too, right after their producer (ByteSectionsAhead). Every buffer
    // has one writer; the bytes are those of the serial order.
    std::atomic<int> nextTask{0};
    FollowedCount lumaBins;
    b[kBinsY]->BitPos = 0;
    b[kBinsY]->BytePos = 0;
#pragma omp parallel num_threads(EncoderTeam(inst->Threads))
    {
      const int team = omp_get_num_threads(), id = omp_get_thread_num();
      if (id == 0) {
        overflowY = Encode_AC(inst, 0, N, b[kBinsY], team > 1 ? &lumaBins : nullptr);
        if (team == 1) PackACStream(b[kBinsY]);
      } else if (id == 1) {
        PackACStreamFollowing(b[kBinsY], &lumaBins);
      }
      for (int task = nextTask++; task < 4; task = nextTask++) {
        switch (task) {
          case 0:
            encodeDC(b[kDC]);
            break;
          case 1: {
            EncodeMBP(inst, descriptors, b[kQuant], b[kPattern], b[kFlags], b[kIntra]);
            const std::pair<int32_t, SectionBuffer*> bytes[] = {
                {kSectionBlockPattern, b[kPattern]}, {kSectionQuantIndexes, b[kQuant]}, {kSectionHalfResField, b[kFlags]}};
            // An I frame has no pattern section.
            const std::span<const std::pair<int32_t, SectionBuffer*>> all(bytes);
            CodeByteSectionsAhead(inst, inst->FrameType == kFrameI ? all.subspan(1) : all, &ahead);
            break;
          }
          case 2:
            overflowU = Encode_AC(inst, 1, N, b[kBinsU]);
            PackACStream(b[kBinsU]);
            break;
          default:
            overflowV = Encode_AC(inst, 2, N, b[kBinsV]);
            PackACStream(b[kBinsV]);
            break;
        }
      }
    }
    binsPacked = true;
  }
  if ((overflowY | overflowU | overflowV) != 0) return kSectionOverflow;

  const std::span<uint8_t> rest = output.subspan(static_cast<size_t>(S1));
  const int32_t packed =
      inst->FrameType == kFrameI
          ? PackBitArrays_I(inst, rest, b[kQuant], b[kPattern], b[kDC], b[kBinsY], b[kBinsU], b[kBinsV], b[kFlags],
                            binsPacked, &ahead)
          : PackBitArrays_P(inst, rest, b[kQuant], b[kPattern], b[kDC], b[kBinsY], b[kBinsU], b[kBinsV], b[kIntra],
                            b[kFlags], binsPacked, &ahead);
  return S1 + packed;
}
