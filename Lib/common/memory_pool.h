// The codec's memory pool. A caller hands the library one block sized by
// CodecGetDecompressorMemory or CodecGetCompressorMemory; every buffer of an
// instance, the instance record included, is carved out of it. Blocks are
// taken first-fit from the low end of a free stretch, so consecutive
// allocations from a fresh pool lie back to back (the plane margins rely on
// this). The pool has no lock: one pool belongs to one thread at a time.
#pragma once

#include <cstdint>

constexpr int kCodecPoolTableSize = 2048;
// Granule of the pool: every block size and address is a multiple of it.
constexpr int kCodecPoolGranule = 128;
// The free table is merged when a free pushes it past this many entries.
constexpr int kCodecPoolMergeThreshold = 1024;

struct CodecPoolEntry {
  uint8_t* Address;
  int32_t Size;
};

struct CodecMemoryPool {
  int32_t LiveCount;   // entries in Live
  int32_t FreeCount;   // entries in Free
  uint8_t* HeapBase;   // just behind this header
  uint8_t* HeapStart;  // HeapBase rounded up to a multiple of 1024
  int32_t FreeTotal;   // sum of the sizes in Free
  // Bytes from HeapStart to the end of the highest block handed out since
  // the pool was made: the heap above has never been handed out, so it is
  // still the zero the pool started as (it sits in the header's padding).
  int32_t HandedOut;
  CodecPoolEntry Live[kCodecPoolTableSize];  // blocks handed out, oldest first
  CodecPoolEntry Free[kCodecPoolTableSize];  // free stretches, unordered
};

// Turns block into a pool whose heap is one free stretch and returns the
// heap's size. Returns 0 (and leaves no usable pool) when block is null, not
// aligned for the header, or too small to hold the header and one granule.
int32_t CodecInitMemory(void* block, int32_t size);
// CodecInitMemory for a block whose `size` bytes are all zero already (from
// CodecAllocZeroedBlock, calloc or a fresh anonymous mapping): the same pool
// and result, without clearing the heap, so pages the codec never uses stay
// untouched. A block that is not all zero breaks the pool's promise of zeroed
// memory; it needs CodecInitMemory.
int32_t CodecInitZeroedMemory(void* block, int32_t size);

// The pool that CodecInitMemory made in block.
inline CodecMemoryPool* CodecPoolOf(void* block) { return static_cast<CodecMemoryPool*>(block); }

// Block size a request of n takes: (n + 128) & ~127 (always more than n).
// Negative requests and requests too large for the pool yield -1.
int32_t CodecAligned(int64_t n);

// A block of at least n bytes, 128-byte aligned; null when the pool cannot
// supply it or its block table is full.
void* CodecAlloc(CodecMemoryPool* pool, int32_t n);

// True when [p, p + bytes) lies wholly in the part of the heap that no
// block had reached before `mark` (a CodecPoolMark taken earlier): such
// bytes are still zero unless written since the mark. Lets a caller skip
// clearing a block it has just taken, so that its pages stay untouched.
inline uint8_t* CodecPoolMark(const CodecMemoryPool* pool) { return pool->HeapStart + pool->HandedOut; }
inline bool CodecUntouchedSince(const uint8_t* mark, const void* p) {
  return p != nullptr && static_cast<const uint8_t*>(p) >= mark;
}

// Returns a block. A pointer the pool did not hand out (null included) is
// ignored.
void CodecFree(CodecMemoryPool* pool, void* p);

// Merges adjacent free stretches until no two are adjacent.
void GarbidgeCollector(CodecMemoryPool* pool);
