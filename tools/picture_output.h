// zorl-dec's output layouts: the destination each decoded picture is
// written into by the decoder's output step (CodecVideoOut), and the file
// form of that picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Lib/decoder/decompress_frame.h"
#include "tools/page_buffer.h"
#include "tools/picture_files.h"

namespace zorl::tools {

enum class OutputLayout {
  kPlanar,  // three planes (raw or YUV4MPEG2)
  kYUY2,    // Y0 U Y1 V
  kUYVY,    // U Y0 V Y1
  kV210,    // 10-bit packed 4:2:2, rows padded to 128 bytes
  kBMP24,   // one BMP file per picture (24-bit, bottom-up), one after another
  kRGB32,   // A R G B, A = 0 (4:2:0 pictures only)
};
// "planar", "yuy2", "uyvy", "v210", "bmp24", "rgb32".
bool ParseOutputLayout(const std::string& text, OutputLayout* layout);

// Bytes of one v210 row of width pixels: groups of 48 pixels in 128 bytes.
int32_t V210RowBytes(int32_t width);

// Writes the 54-byte header of a 24-bit bottom-up BMP file of width x height
// whose rows are padded to 4 bytes. False on a write error.
bool WriteBmpHeader(FILE* f, int32_t width, int32_t height);

class PictureOutput {
 public:
  // format: the pictures written (the top-left format.width x
  // format.height of the coded picture; format.chroma the stream's).
  PictureOutput(OutputLayout layout, const PictureFormat& format, bool y4m);
  // Empty when the layout can be written for the format, else why not.
  std::string Unsupported() const;
  // Points the request's destination and format code at this output's
  // picture buffer; the decoder's output step fills it. Planar pictures
  // need no output step (the request is left alone): they are written
  // straight from the decoder's picture.
  void Aim(CodecVideoOutRequest* request);
  // Writes the picture shown after a frame: the one the buffer holds (the
  // last one converted), or for planar pictures the decoder's reference
  // picture, which is that picture (a refused frame leaves it as it was).
  // Before any frame has gone through the decoder the picture is black
  // (all zero), as an empty buffer is. False on a write error.
  bool Write(FILE* f, const _CodecInstanceStruct* shown);

 private:
  OutputLayout layout_;
  PictureFormat format_;
  bool y4m_;
  int32_t pitch_ = 0;  // destination row bytes of CodecVideoOut
  // Zero until the first picture is converted into it, which writes it whole.
  // Planar pictures use it only while no picture has been decoded.
  PageBuffer picture_;
  std::vector<uint8_t> packed_;  // the v210 rows
  std::unique_ptr<PictureWriter> planar_;
};

}  // namespace zorl::tools
