// Memory blocks for codec pools that arrive as zero bytes from the system.
//
// A pool must be zero when an instance starts. CodecInitMemory clears the
// whole block to make it so, which at HD sizes is a hundred megabytes or more
// written before the first picture, most of it never used by the pictures
// actually coded. A block from CodecAllocZeroedBlock is already zero (fresh
// pages of an anonymous mapping), so CodecInitZeroedMemory can skip the clear
// and the pages the codec never touches are never made resident.
#pragma once

#include <cstddef>

// A block of `bytes` zero bytes aligned to 1024, or nullptr when memory runs
// out. Release it with CodecFreeZeroedBlock.
void* CodecAllocZeroedBlock(std::size_t bytes);
// Releases a block of CodecAllocZeroedBlock; nullptr is ignored.
void CodecFreeZeroedBlock(void* block);
// Asks for huge pages on every 2 MB page that [begin, begin + bytes)
// reaches into: for memory every picture touches in full (the picture planes
// and their margins), where one fault per 2 MB beats 512 faults of 4 kB; the
// pages at both ends go along, as a dense buffer fills most of them and the
// rest costs less than the small faults would. Sparse buffers keep 4 kB
// pages, so a first touch never clears 2 MB for a few bytes. Only a hint:
// where the system has no huge pages it does nothing, and a 2 MB page that
// already holds small pages keeps them. A block of CodecAllocZeroedBlock
// starts on a 2 MB boundary, ends on one, and has its first 2 MB page (the
// pool's tables and the instance record) hinted already.
void CodecHintDensePages(void* begin, std::size_t bytes);
