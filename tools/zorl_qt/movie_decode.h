// zorl-qt decode: plays a movie's video samples through the image
// decompressor component registered for the track's codec type, as
// QuickTime drives it (Preflight, Initialize, then BeginBand, DrawBand and
// EndBand per sample), and writes every picture raw at the sample
// description's size.
#pragma once

#include <string>

#include "Platform/mac/mac_types.h"

namespace zorl::tools {

struct MovieDecodeOptions {
  std::string input;
  std::string output;          // "-": standard output
  OSType pixelFormat = 0;      // 'yuvs', '2vuy', or 32 (32-bit RGB, no format code)
  std::string componentFolder;
};

// 'yuvs', '2vuy' or "rgb32"; false for anything else.
bool ParseDecodePixelFormat(const std::string& text, OSType* format);

// 0 when every sample was drawn and written; 1 on an unreadable movie, a
// missing decompressor, a refused set-up, a pixel format the codec type's
// decompressor cannot produce, or any sample not drawn (each still gives a
// picture: the one before it; the message counts them and names the first),
// with a message on stderr.
int DecodeMovie(const MovieDecodeOptions& options);

}  // namespace zorl::tools
