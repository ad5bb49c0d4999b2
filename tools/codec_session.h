// A codec instance in a memory block of its own, for the tools: an encoder
// or a decoder of one coded size and chroma format.
#pragma once

#include <cstdint>

struct _CodecInstanceStruct;

namespace zorl::tools {

class CodecSession {
 public:
  enum Kind { kEncoder, kDecoder };
  // w, h: source or coded size (the coded size is looked up).
  CodecSession(Kind kind, int32_t w, int32_t h, int32_t chroma);
  ~CodecSession();
  CodecSession(const CodecSession&) = delete;
  CodecSession& operator=(const CodecSession&) = delete;

  bool ok() const { return inst_ != nullptr && ok_; }
  _CodecInstanceStruct* get() { return inst_; }
  _CodecInstanceStruct* operator->() { return inst_; }

 private:
  void* block_ = nullptr;
  _CodecInstanceStruct* inst_ = nullptr;
  bool ok_ = false;
};

}  // namespace zorl::tools
