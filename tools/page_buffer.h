// A byte buffer of the tools for whole pictures: it starts as zero bytes
// from fresh pages (nothing is cleared or copied to make it), on 2 MB pages
// where the system grants them, so a 1080 picture costs a few page faults
// instead of hundreds of small ones and no pass writing zeros before the
// picture is read or decoded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "Lib/common/zeroed_block.h"

namespace zorl::tools {

class PageBuffer {
 public:
  PageBuffer() = default;
  // `bytes` zero bytes; empty when memory runs out.
  explicit PageBuffer(size_t bytes) { Assign(bytes); }
  ~PageBuffer() { CodecFreeZeroedBlock(data_); }
  PageBuffer(PageBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Replaces the contents with `bytes` zero bytes; false (and empty) when
  // memory runs out.
  bool Assign(size_t bytes) {
    CodecFreeZeroedBlock(data_);
    data_ = bytes == 0 ? nullptr : static_cast<uint8_t*>(CodecAllocZeroedBlock(bytes));
    size_ = data_ == nullptr ? 0 : bytes;
    if (data_ != nullptr) CodecHintDensePages(data_, size_);
    return size_ == bytes;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> bytes() { return {data_, size_}; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zorl::tools
