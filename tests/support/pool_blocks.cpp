/*
 * Forwards both calls to the library's zeroed-block allocator; the release ignores its size
 * argument.
 */
#include "tests/support/pool_blocks.h"

#include "Lib/common/zeroed_block.h"

namespace zorl::test {

void* TakePoolBlock(std::size_t bytes) { return CodecAllocZeroedBlock(bytes); }

void GivePoolBlock(void* block, std::size_t) { CodecFreeZeroedBlock(block); }

}  // namespace zorl::test
