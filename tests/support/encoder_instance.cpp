#include "tests/support/encoder_instance.h"

#include <cstdlib>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"

#if !defined(ZORL_DECODER_ONLY)
#include "Lib/encoder/compressor_setup.h"

namespace zorl::test {

EncoderInstance::EncoderInstance(int32_t w, int32_t h, int32_t chroma, int32_t pool_bytes) {
  const int32_t size = pool_bytes > 0 ? pool_bytes : CodecGetCompressorMemory(w, h, chroma);
  if (size <= 0) return;
  block_ = std::aligned_alloc(1024, static_cast<size_t>((size + 1023) / 1024 * 1024));
  if (block_ == nullptr || CodecInitMemory(block_, size) == 0) return;
  inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
  ok_ = inst_ != nullptr && CodecInitCompressor(inst_, w, h) == 1;
}

EncoderInstance::~EncoderInstance() {
  if (inst_ != nullptr) {
    CodecClose(inst_);
    CodecDeleteInstance(inst_);
  }
  std::free(block_);
}

}  // namespace zorl::test

#endif
