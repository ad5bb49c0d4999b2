// A codec instance initialised for encoding (full configuration only), in a
// memory block of its own sized by CodecGetCompressorMemory, or of a chosen
// size to run the pool short.
#pragma once

#include <cstddef>
#include <cstdint>

struct _CodecInstanceStruct;

namespace zorl::test {

class EncoderInstance {
 public:
  // pool_bytes 0: the figure CodecGetCompressorMemory gives.
  EncoderInstance(int32_t w, int32_t h, int32_t chroma = 0, int32_t pool_bytes = 0);
  ~EncoderInstance();
  EncoderInstance(const EncoderInstance&) = delete;
  EncoderInstance& operator=(const EncoderInstance&) = delete;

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
