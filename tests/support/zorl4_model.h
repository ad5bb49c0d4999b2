// The model of what a ZORL4 plane section does to its plane, written from
// the format's rules for the tests (no call into the plane decoder): each
// coded block's 8x8 coefficients (0 past the scan limit; the low 16 bits of
// step x signed magnitude otherwise) through the inverse transform slot,
// stretched over the block by repetition, added with clamping; the coded
// flag of every 8x8 block a block covers. And random plane specs.
#pragma once

#include <cstdint>
#include <random>

#include "Lib/common/block_descriptor.h"
#include "tests/support/zorl4_writer.h"

namespace zorl::test {

// pixels: width x height (pitch width); descriptors: one per 8x8 block.
void ApplyZorl4Model(const Zorl4PlaneSpec& spec, uint8_t* pixels, BlockDescriptor* descriptors);

// A random plane: levels lo <= hi within 3..10, a random partition, a random
// scan limit, vectors of random steps (some 0) and magnitudes of several
// shapes (all zero, sparse, all equal, spread, up to 65535).
Zorl4PlaneSpec RandomZorl4Spec(int32_t w, int32_t h, std::mt19937& rng);

}  // namespace zorl::test
