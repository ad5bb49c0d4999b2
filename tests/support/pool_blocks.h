// Memory blocks for the codec instances the tests make: fresh zero pages, so
// an instance starts on them without clearing its pool (CodecInitZeroedMemory)
// and only the pages it uses are ever touched. Under the address sanitizer
// they are heap blocks, so their bounds are checked and a pointer into a
// closed instance's pool is reported.
#pragma once

#include <cstddef>

namespace zorl::test {

// A block of at least `bytes` zero bytes aligned to 1024; nullptr when
// memory runs out.
void* TakePoolBlock(std::size_t bytes);
// Releases a block that TakePoolBlock returned for the same `bytes`.
void GivePoolBlock(void* block, std::size_t bytes);

}  // namespace zorl::test
