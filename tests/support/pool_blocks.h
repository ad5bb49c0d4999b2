// Memory blocks for the codec instances the tests make, kept for the next
// instance of the same size instead of being freed.
//
// An instance clears its whole pool when it starts, and on new pages that
// clearing was most of the time of the tests that make an instance for each
// picture or slice. A kept block is the same allocation as before, so the
// bounds of the block are still checked by the address sanitizer; while it is
// kept it is marked unaddressable there, so a pointer into a closed
// instance's pool is still reported.
#pragma once

#include <cstddef>

namespace zorl::test {

// A block of at least `bytes` bytes aligned to 1024; nullptr when memory
// runs out. Its contents are unspecified (CodecInitMemory clears it).
void* TakePoolBlock(std::size_t bytes);
// Gives back a block that TakePoolBlock returned for the same `bytes`.
void GivePoolBlock(void* block, std::size_t bytes);

}  // namespace zorl::test
