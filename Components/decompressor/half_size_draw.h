// Frames coded at half the description's size (the compressor's half-size
// coding): decoded by a decoder of their own size into planes, enlarged two
// times with the library's upsampler and converted into the destination.
#pragma once

#include <cstdint>
#include <span>

#include "Components/decompressor/globals_record.h"
#include "Platform/component/component_types.h"

namespace zorl::apple {

// True when a frame of width x height is what half-size coding makes of the
// instance's image description and not the decoder's own coded size.
bool IsHalfSizeFrame(const ZORLGlobalsRecord* g, int32_t width, int32_t height);

// Decodes the sample and draws rows rows of the enlarged picture into the
// destination; noErr or why nothing was drawn.
ComponentResult DrawHalfSizeFrame(ZORLGlobalsRecord* g, std::span<const uint8_t> sample, int32_t width,
                                  int32_t height, uint8_t* base, int32_t rowBytes, int32_t rows, int32_t format);

// Frees the half-size decoder and its planes (Close).
void ReleaseHalfSize(ZORLGlobalsRecord* g);

}  // namespace zorl::apple
