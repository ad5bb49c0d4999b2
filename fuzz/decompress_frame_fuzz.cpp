// Compressed frames from outside, as a receiver gets them: every input must
// decode or be refused, never crash, over-read, hang or trip a sanitizer.
// Built twice: for the library's SD decoder, and for the receiver's decoder
// (ZORL_FUZZ_RECEIVER), whose residual switches to ZORL4 plane sections after
// an R frame with the three-word refresh header.
//
// Input: one control byte (bit 0: 4:2:2 instead of 4:2:0, bit 1: persistent
// byte models; receiver build, bit 2: start with the 8x8-vector mode on, so
// that the first frames already carry ZORL4 sections), then frames back to
// back; each frame is handed over in a buffer of exactly its stated length, so
// any read past it faults.
//
// The motion-compensated prediction is replaced by a copy of the reference
// (and the pseudo-vector fills by nothing), so that P and R frames reach the
// refresh, motion and residual decoding whatever their vectors say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "Lib/decoder/decompress_frame.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/decoder/prediction_steps.h"
#include "fuzz/section_caps.h"

namespace {

constexpr int32_t kSize = 64;
constexpr int kMaxFrames = 8;

int32_t CopyReference(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v) {
  std::memcpy(y, inst->RefY, static_cast<size_t>(CodecYPixels(inst)));
  std::memcpy(u, inst->RefU, static_cast<size_t>(CodecUPixels(inst)));
  std::memcpy(v, inst->RefV, static_cast<size_t>(CodecVPixels(inst)));
  return 0;
}
int32_t InRange(const _CodecInstanceStruct*) { return 1; }

// One decoder per chroma format for the whole run. Right after its
// initialisation the pool block (pool header, instance record and every
// buffer but the predecoder's work buffer, which no input reaches) is
// saved; every input starts from that image again, so it sees the state of
// a freshly initialised decoder and a finding reproduces from the input
// alone, without paying for a new instance each time.
class SavedDecoder {
 public:
  explicit SavedDecoder(int32_t chroma) {
    const int32_t poolBytes = CodecGetDecompressorMemory(kSize, kSize, chroma);
    block_.reset(new std::max_align_t[poolBytes / sizeof(std::max_align_t) + 1]);
    if (CodecInitMemory(block_.get(), poolBytes) == 0) std::abort();
    inst_ = CodecCreateInstance(CodecPoolOf(block_.get()), chroma);
    if (inst_ == nullptr || CodecInitDecompressor(inst_, kSize, kSize) != 1) std::abort();
    const CodecMemoryPool* pool = CodecPoolOf(block_.get());
    auto* base = reinterpret_cast<uint8_t*>(block_.get());
    uint8_t* end = pool->HeapStart;
    for (int i = 0; i < pool->LiveCount; ++i) end = std::max(end, pool->Live[i].Address + pool->Live[i].Size);
    uint8_t* work = inst_->WorkBuffer;
    const uint8_t* workEnd = work + CodecAligned(kWorkBufferSize);
    before_.assign(base, work);
    after_.assign(workEnd, static_cast<const uint8_t*>(end));
    workEnd_ = workEnd;
  }
  _CodecInstanceStruct* Fresh() {
    std::memcpy(block_.get(), before_.data(), before_.size());
    std::memcpy(const_cast<uint8_t*>(workEnd_), after_.data(), after_.size());
    return inst_;
  }

 private:
  std::unique_ptr<std::max_align_t[]> block_;
  _CodecInstanceStruct* inst_ = nullptr;
  std::vector<uint8_t> before_, after_;
  const uint8_t* workEnd_ = nullptr;
};
int32_t NoFillY(_CodecInstanceStruct*, uint8_t*, int32_t) { return 0; }
int32_t NoFillUV(_CodecInstanceStruct*, uint8_t*, int32_t, int32_t) { return 0; }

}  // namespace

// The portable kernels, unless the run asks for others: processor forms
// still missing from the build would abort.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZORL_CPU_FEATURES", "none", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool installed = [] {
    ConstrApprNew = &CopyReference;
    CodecSetFramePredictionSteps({&InRange, nullptr, &NoFillY, &NoFillUV});
    return true;
  }();
  (void)installed;

  const int32_t chroma = (data[0] & 1) ? kChroma422 : kChroma420;
  static SavedDecoder decoders[2] = {SavedDecoder(kChroma420), SavedDecoder(kChroma422)};
  _CodecInstanceStruct* inst = decoders[chroma == kChroma422 ? 1 : 0].Fresh();
  inst->KeepModels = (data[0] >> 1) & 1;
#ifdef ZORL_FUZZ_RECEIVER
  inst->Vector8x8Mode = (data[0] >> 2) & 1;
#endif

  std::span<const uint8_t> rest(data + 1, size - 1);
  for (int f = 0; f < kMaxFrames && rest.size() >= 4; ++f) {
    const size_t stated = 4 + static_cast<size_t>(GetLE_INT(rest.data()));
    const size_t take = stated < rest.size() ? stated : rest.size();
    std::vector<uint8_t> frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
    if (frame.size() > 7) zorl::fuzz::CapCodedSections(std::span<uint8_t>(frame).subspan(7), 20, 256);
    const int32_t used = CodecDecompressFrame(inst, frame, 0, nullptr, nullptr, nullptr, 0, 0);
    if (used < 0 || static_cast<size_t>(used) > frame.size()) std::abort();
    rest = rest.subspan(take);
  }
  return 0;
}
