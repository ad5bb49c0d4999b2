// Picture files of the command-line tools: YUV4MPEG2 (recognised by its
// signature) and raw planar 8-bit pictures (Y, then U, then V), read from or
// written to a file or, for "-", the standard streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace zorl::tools {

// How a raw picture lies in the file: planar 8-bit (Y, U, V), or one of the
// packed layouts the compressor's input converters take.
enum class RawLayout {
  kPlanar,
  kUYVY,   // uyvy422: U Y0 V Y1
  kYUYV,   // yuyv422: Y0 U Y1 V
  kRGB32,  // 4 bytes A R G B (ffmpeg's argb)
  kBGR24,  // 3 bytes B G R, top-down
};
// "uyvy422", "yuyv422", "rgb32", "bgr24" (and "yuv420p"/"yuv422p" for planar).
bool ParseRawLayout(const std::string& text, RawLayout* layout);
int32_t RawBytesPerPixel(RawLayout layout);

// 0: 4:2:0, 1: 4:2:2 (the codec's chroma format codes).
struct PictureFormat {
  int32_t width = 0;
  int32_t height = 0;
  int32_t chroma = 0;
  int32_t rateNum = 25;  // frames per second as a fraction
  int32_t rateDen = 1;
  RawLayout layout = RawLayout::kPlanar;  // raw input only; pictures of a YUV4MPEG2 file are planar

  int32_t ChromaWidth() const { return width / 2; }
  int32_t ChromaHeight() const { return chroma == 1 ? height : height / 2; }
  size_t FrameBytes() const {
    if (layout != RawLayout::kPlanar) return static_cast<size_t>(width) * height * RawBytesPerPixel(layout);
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(ChromaWidth()) * ChromaHeight();
  }
};

// Opens path for reading ("-": standard input); null with errno set on failure.
FILE* OpenInput(const std::string& path);
// Opens path for writing ("-": standard output).
FILE* OpenOutput(const std::string& path);
// Closes what Open* opened (never the standard streams); false when the
// file could not be written completely.
bool CloseFile(FILE* f);

bool EndsWith(const std::string& s, const std::string& tail);
// "WxH" with both parts positive; false otherwise.
bool ParseSize(const std::string& text, int32_t* w, int32_t* h);
// A whole decimal number in [lo, hi].
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out);
// A frame rate: a positive decimal ("25", "29.97") or a fraction "N/D" or
// "N:D", as a fraction.
bool ParseRate(const std::string& text, int32_t* num, int32_t* den);

// Reads pictures in either layout. The layout is told by the first bytes:
// "YUV4MPEG2 " opens a YUV4MPEG2 stream whose header gives size, chroma and
// frame rate; anything else is raw planar of the format given to Open.
class PictureReader {
 public:
  // raw: the format of raw input (size 0 when none was given). Returns
  // false with Error() set when the header is unreadable or unsupported, or
  // raw input has no size.
  bool Open(FILE* f, const PictureFormat& raw);
  bool IsY4m() const { return y4m_; }
  const PictureFormat& Format() const { return format_; }
  // Reads the next picture into frame (FrameBytes()). 1: a picture; 0: the
  // input ended cleanly; -1: it ended inside a picture or a frame marker is
  // damaged (Error() says which).
  int Read(std::vector<uint8_t>& frame);
  // The same into `frame`, which must hold exactly FrameBytes() (-1
  // otherwise). Every byte of it is read from the input when 1 is returned;
  // a picture the input ends inside is refused, never padded.
  int Read(std::span<uint8_t> frame);
  // The same into three planes that together hold FrameBytes(), filled in
  // turn: a picture read straight into the codec's source planes is not
  // copied again.
  int Read(std::span<uint8_t> y, std::span<uint8_t> u, std::span<uint8_t> v);
  const std::string& Error() const { return error_; }

 private:
  bool ReadLine(std::string* line, size_t limit);
  int ReadMarker();
  int ReadParts(std::span<const std::span<uint8_t>> parts);
  FILE* f_ = nullptr;
  bool y4m_ = false;
  PictureFormat format_;
  std::string pending_;  // bytes read while looking for the signature
  std::string error_;
};

// Writes pictures: YUV4MPEG2 when y4m is set (the header before the first
// picture), raw planar otherwise.
class PictureWriter {
 public:
  PictureWriter(FILE* f, bool y4m, const PictureFormat& format) : f_(f), y4m_(y4m), format_(format) {}
  // Writes the top-left format.width x format.height of three planes of
  // planeW x planeH (chroma sized by the format's chroma). False on a write
  // error.
  bool Write(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int32_t planeW, int32_t planeH);

 private:
  FILE* f_;
  bool y4m_;
  PictureFormat format_;
  bool headerDone_ = false;
};

}  // namespace zorl::tools
