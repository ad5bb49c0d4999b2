#include "tools/codec_session.h"

#include <cstdlib>

#include "Lib/common/codec_instance.h"
#include "Lib/common/memory_pool.h"
#include "Lib/encoder/compressor_setup.h"

namespace zorl::tools {

CodecSession::CodecSession(Kind kind, int32_t w, int32_t h, int32_t chroma) {
  const int32_t size =
      kind == kEncoder ? CodecGetCompressorMemory(w, h, chroma) : CodecGetDecompressorMemory(w, h, chroma);
  if (size <= 0) return;
  block_ = std::aligned_alloc(1024, (static_cast<size_t>(size) + 1023) / 1024 * 1024);
  if (block_ == nullptr || CodecInitMemory(block_, size) == 0) return;
  inst_ = CodecCreateInstance(CodecPoolOf(block_), chroma);
  if (inst_ == nullptr) return;
  ok_ = (kind == kEncoder ? CodecInitCompressor(inst_, w, h) : CodecInitDecompressor(inst_, w, h)) == 1;
}

CodecSession::~CodecSession() {
  if (inst_ != nullptr) {
    CodecClose(inst_);
    CodecDeleteInstance(inst_);
  }
  std::free(block_);
}

}  // namespace zorl::tools
