// Buffers whose last byte sits right before an inaccessible page, so that a
// kernel reading or writing past its documented footprint faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorl::test {

class GuardBuffer {
 public:
  // size usable bytes; the byte after the last one is in a PROT_NONE page.
  // With guard_before, the page before the first byte is inaccessible too
  // and the buffer starts on a page boundary instead of ending at one.
  explicit GuardBuffer(std::size_t size, bool guard_before = false);
  ~GuardBuffer();
  GuardBuffer(const GuardBuffer&) = delete;
  GuardBuffer& operator=(const GuardBuffer&) = delete;

  uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  std::span<uint8_t> bytes() { return {data_, size_}; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zorl::test
