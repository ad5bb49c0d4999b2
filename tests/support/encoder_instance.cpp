/*
 * Sets up an encoding codec instance on its own pool block, except in decoder-only builds; ok() is
 * true only if each step succeeded.
 */
#include "tests/support/encoder_instance.h"

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "tests/support/pool_blocks.h"

#if !defined(ZORL_DECODER_ONLY)
#include "Lib/encoder/compressor_setup.h"

namespace zorl::test {

EncoderInstance::EncoderInstance(int32_t w, int32_t h, int32_t chroma, int32_t pool_bytes) {
  // A positive pool_bytes replaces the computed size, even when too small.
  const int32_t size = pool_bytes > 0 ? pool_bytes : CodecGetCompressorMemory(w, h, chroma);
  if (size <= 0) return;
  block_bytes_ = static_cast<size_t>(size);
  block_ = TakePoolBlock(block_bytes_);
  if (block_ == nullptr || CodecInitZeroedMemory(block_, size) == 0) return;
  inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
  ok_ = inst_ != nullptr && CodecInitCompressor(inst_, w, h) == 1;
}

EncoderInstance::~EncoderInstance() {
  // An instance whose initialisation failed is still closed and deleted, before its block goes
  // back.
  if (inst_ != nullptr) {
    CodecClose(inst_);
    CodecDeleteInstance(inst_);
  }
  GivePoolBlock(block_, block_bytes_);
}

}  // namespace zorl::test

#endif
