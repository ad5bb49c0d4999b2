// What the movie says about its samples: the display size of the video
// track, and the image and sound descriptions every sample carries.
#pragma once

#include <cstdint>

#include "Platform/mac/mac_types.h"

namespace zorl::receiver {

struct DisplaySize {
  int width;
  int height;
};

// The track size for a picture of w x h: HD and SD field or slice heights
// become their full frame.
DisplaySize MovieDisplaySize(int w, int h);

// ZHX3 / ZHH3 for sliced streams (4:2:2 / 4:2:0), ZX33 / ZC33 otherwise.
OSType MovieCodecType(int enable2Slice, int colorSpace);
// "Quorvalen ZORL-3 HD" for sliced streams, "Quorvalen ZORL-3" otherwise.
const char* MovieCodecName(int enable2Slice);

constexpr Size kDescriptionHandleSize = 4096;

// Fills a cleared description handle of kDescriptionHandleSize bytes.
void FillImageDescription(Handle h, OSType codecType, const char* name, int width, int height);
void FillSoundDescription(Handle h, int channels, int rate);

// Changes the picture size of an image description.
void SetImageDescriptionWidth(Handle h, int width);
void SetImageDescriptionHeight(Handle h, int height);

}  // namespace zorl::receiver
