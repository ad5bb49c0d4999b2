// zorl-qt encode: a YUV4MPEG2 file's pictures, each made a 'yuvs', '2vuy'
// or 32-bit pixel map, compressed through the image compressor component
// registered for the codec type (PreCompress once, BandCompress per
// picture, as QuickTime drives it) and written as a QuickTime movie.
#pragma once

#include <string>
#include <vector>

#include "Platform/mac/mac_types.h"

namespace zorl::tools {

struct MovieEncodeOptions {
  std::string input;             // YUV4MPEG2, "-": standard input
  std::string output;            // the movie
  OSType pixelFormat = 0;        // 'yuvs', '2vuy' or 32
  OSType codecType = 0;          // 0: ZC33 for 4:2:0 pictures, ZX33 for 4:2:2
  int64_t kbps = 0;              // data rate; 0: none given (the compressor's default)
  std::string rate;              // frame rate; empty: the YUV4MPEG2 header's
  int64_t keyFrameRate = 0;      // 0: none given
  double gamma = 0;              // the pixel maps' gamma; 0: none
  std::vector<std::string> settings;  // KEY=VALUE, through SetSettings
  std::string componentFolder;
};

// 0 when every picture was compressed and the movie written; 1 on an
// unreadable input, a missing compressor, a refused setting or frame, or a
// movie that cannot be written, with a message on stderr.
int EncodeMovie(const MovieEncodeOptions& options);

}  // namespace zorl::tools
