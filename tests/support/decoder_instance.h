// A codec instance initialised for decoding, in a memory block of its own
// sized by CodecGetDecompressorMemory.
#pragma once

#include <cstddef>
#include <cstdint>

struct _CodecInstanceStruct;

namespace zorl::test {

class DecoderInstance {
 public:
  DecoderInstance(int32_t w, int32_t h, int32_t chroma = 0);
  ~DecoderInstance();
  DecoderInstance(const DecoderInstance&) = delete;
  DecoderInstance& operator=(const DecoderInstance&) = delete;

  bool ok() const { return ok_; }
  _CodecInstanceStruct* get() { return inst_; }
  _CodecInstanceStruct* operator->() { return inst_; }

 private:
  void* block_ = nullptr;
  std::size_t block_bytes_ = 0;
  _CodecInstanceStruct* inst_ = nullptr;
  bool ok_ = false;
};

}  // namespace zorl::test
