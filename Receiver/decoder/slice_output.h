// Decoding one slice and writing its band into the output picture: planar
// into the decoder's picture buffer (Put2Slice), or packed 4:2:2 straight
// into the video output's frame slot.
#pragma once

#include <cstdint>
#include <span>

struct _CodecInstanceStruct;

namespace zorl::receiver {

// Eight slices at 1920 or 1280 wide other than 2160 lines: two pictures of
// four slices each, placed side by side.
bool IsTwoPicturesLayout();

// Decodes slice `index` (area: its 4-byte stored length, then the frame)
// with inst and writes the band; a slice without data, an unreadable or
// foreign header or a refused frame writes nothing.
void ProcessSlice(int index, _CodecInstanceStruct* inst, std::span<const uint8_t> area, uint8_t* Y, uint8_t* U,
                  uint8_t* V, int packedMode);

// Copies a decoded slice (planes sY, sU, sV of sliceW x rows) into the
// planar picture Y, U, V of w x h at the slice's band. Returns 1 when it
// wrote, 0 for a slice count other than 2, 4 or 8 or an index out of range.
int Put2Slice(uint8_t* Y, uint8_t* U, uint8_t* V, const uint8_t* sY, const uint8_t* sU, const uint8_t* sV, int w,
              int h, int sliceW, int rows, int colorSpace, int index, int enable2Slice, bool twoPictures);

}  // namespace zorl::receiver
