// The answers of the query selectors that every image codec component
// gives in the same form, as plain functions of their inputs.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/component/image_compression.h"

namespace zorl::apple {

// Gamma 2.14 as 16.16 fixed point: the compressor's level at Open.
constexpr Fixed kCompressorGamma = 0x223D7;
// Similarity 128.0 as 16.16 fixed point.
constexpr Fixed kSimilarityAnswer = 0x800000;
constexpr int32_t kMinimumMaxCompressionSize = 100000;

// 3 x width x height of the rectangle, at least 100000. Worked in 64 bits:
// an extent below 0 counts as 0 and the answer stops at 2^31 - 1.
int32_t MaxCompressionSizeFor(const Rect& source);

// The bytes of one compressed sample. With data of at least four bytes the
// answer is 4 + the frame's little-endian length prefix, when that fits the
// buffer; otherwise 3 x width x height of the description, rounded down to
// an even number, never above a buffer size given (bufferSize > 0).
int32_t CompressedImageSizeFor(const ImageDescription& description, std::span<const uint8_t> data,
                               long bufferSize);

}  // namespace zorl::apple
