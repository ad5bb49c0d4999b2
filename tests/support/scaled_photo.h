// Natural test pictures: photos of Debian's gnome-backgrounds, decoded and
// scaled by ffmpeg into a raw planar layout (Y, then U, then V). Nothing is
// committed; a test skips when ffmpeg or the photos are missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorl::test {

// Folder of the photos and the names the tests use.
extern const char* const kGnomePhotoDir;
extern const std::vector<std::string> kGnomePhotos;

bool HaveFfmpeg();

// The photo `name` of kGnomePhotoDir scaled to w x h in ffmpeg's planar
// format `pixfmt` ("yuv420p", "yuv422p", ...), optionally cropped to a
// zoomed part first (zoom 1: the whole photo; zoom 2: the middle half,
// shifted right by shift_x pixels of the source). Empty when ffmpeg or the
// photo is missing or the conversion fails.
std::vector<uint8_t> ScaledPhoto(const std::string& name, int32_t w, int32_t h, const std::string& pixfmt,
                                 int32_t zoom = 1, int32_t shift_x = 0);

}  // namespace zorl::test
