#include "Lib/encoder/residual_entropy_coding.h"

#include <atomic>
#include <cstdio>

#include <omp.h>

#include "Lib/common/arith_byte.h"
#include "Lib/common/bit_io.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/quant.h"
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
    for (int i = 0; i < kBufferCount && ok_; ++i) {
      ok_ = capacity[i] <= INT32_MAX - 5 && BitIO_Allocate(pool, &b_[i], static_cast<int32_t>(capacity[i])) != nullptr;
    }
  }
  ~ScratchBuffers() {
    for (SectionBuffer& b : b_) BitIO_Release(pool_, &b);
  }
  ScratchBuffers(const ScratchBuffers&) = delete;
  ScratchBuffers& operator=(const ScratchBuffers&) = delete;

  bool ok() const { return ok_; }
  SectionBuffer* operator[](int i) { return &b_[i]; }

 private:
  CodecMemoryPool* pool_;
  SectionBuffer b_[kBufferCount] = {};
  bool ok_ = false;
};

}  // namespace

int32_t CodeBlocks(_CodecInstanceStruct* inst, BlockDescriptor* descriptors, int32_t /*width*/, int32_t /*height*/,
                   std::span<uint8_t> output) {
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
  if (inst->Threads == 0) {
    EncodeMBP(inst, descriptors, b[kQuant], b[kPattern], b[kFlags], b[kIntra]);
    overflowY = Encode_AC(inst, 0, N, b[kBinsY]);
    if (overflowY == 0) overflowU = Encode_AC(inst, 1, N, b[kBinsU]);
    if (overflowY == 0 && overflowU == 0) overflowV = Encode_AC(inst, 2, N, b[kBinsV]);
    if (overflowY == 0 && overflowU == 0 && overflowV == 0) Encode_DC(inst, descriptors, b[kDC]);
  } else {
    // The luma bins are the longest producer and their coder the longest
    // packer, one after the other on one thread: with a second thread the
    // coder follows the luma bins as they are written, and the other
    // threads (the two luma threads too, once done) take the other
    // producers, each chroma plane's coder right after its bins. Every
    // buffer has one writer; the bytes are those of the serial order.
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
            overflowU = Encode_AC(inst, 1, N, b[kBinsU]);
            PackACStream(b[kBinsU]);
            break;
          case 1:
            overflowV = Encode_AC(inst, 2, N, b[kBinsV]);
            PackACStream(b[kBinsV]);
            break;
          case 2:
            EncodeMBP(inst, descriptors, b[kQuant], b[kPattern], b[kFlags], b[kIntra]);
            break;
          default:
            Encode_DC(inst, descriptors, b[kDC]);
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
                            binsPacked)
          : PackBitArrays_P(inst, rest, b[kQuant], b[kPattern], b[kDC], b[kBinsY], b[kBinsU], b[kBinsV], b[kIntra],
                            b[kFlags], binsPacked);
  return S1 + packed;
}
