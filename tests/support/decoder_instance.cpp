/*
 * Builds a codec instance on its own pool block; a failed step leaves ok() false, and the
 * destructor releases whatever was obtained.
 */
#include "tests/support/decoder_instance.h"

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "tests/support/pool_blocks.h"

namespace zorl::test {

DecoderInstance::DecoderInstance(int32_t w, int32_t h, int32_t chroma) {
  const int32_t size = CodecGetDecompressorMemory(w, h, chroma);
  if (size <= 0) return;
  block_bytes_ = static_cast<size_t>(size);
  block_ = TakePoolBlock(block_bytes_);
  if (block_ == nullptr || CodecInitZeroedMemory(block_, size) == 0) return;
  inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
  ok_ = inst_ != nullptr && CodecInitDecompressor(inst_, w, h) == 1;
}

DecoderInstance::~DecoderInstance() {
  // The instance was created on the block's pool, so it is closed and deleted before the block
  // goes back.
  if (inst_ != nullptr) {
    CodecClose(inst_);
    CodecDeleteInstance(inst_);
  }
  GivePoolBlock(block_, block_bytes_);
}

}  // namespace zorl::test
