/*
 * Builds a codec instance in stages, each entered only if the one before succeeded, and releases
 * it in reverse. The constructor reports failure through ok() alone, so test that before using
 * get() or the arrow operator.
 */
#include "tools/codec_session.h"

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/common/zeroed_block.h"
#include "Lib/encoder/compressor_setup.h"

namespace zorl::tools {

CodecSession::CodecSession(Kind kind, int32_t w, int32_t h, int32_t chroma) {
  const int32_t size =
      kind == kEncoder ? CodecGetCompressorMemory(w, h, chroma) : CodecGetDecompressorMemory(w, h, chroma);
  if (size <= 0) return;
  // Fresh zero pages: no clearing at start-up, and pages no picture needs
  // are never touched.
  block_ = CodecAllocZeroedBlock(static_cast<size_t>(size));
  if (block_ == nullptr || CodecInitZeroedMemory(block_, size) == 0) return;
  inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
  if (inst_ == nullptr) return;
  ok_ = (kind == kEncoder ? CodecInitCompressor(inst_, w, h) : CodecInitDecompressor(inst_, w, h)) == 1;
}

// Also runs after a constructor that stopped halfway. The instance goes first because it was
// created from the pool inside the block.
CodecSession::~CodecSession() {
  if (inst_ != nullptr) {
    CodecClose(inst_);
    CodecDeleteInstance(inst_);
  }
  CodecFreeZeroedBlock(block_);
}

}  // namespace zorl::tools
