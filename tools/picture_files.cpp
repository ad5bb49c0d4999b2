/*
 * Parses the tools' size, rate and layout arguments and moves whole pictures between streams and
 * memory. A reader is opened once: Open takes the first bytes to tell YUV4MPEG2 from raw input,
 * and for raw input keeps them in pending_, which later reads drain before touching the stream, so
 * pipes work without seeking. The Read forms all end in ReadParts, which checks the buffer size,
 * then the frame marker, then fills the parts in turn. The writer mirrors this, putting out the
 * header once and then a marker and three cropped planes per picture.
 */
#include "tools/picture_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zorl::tools {

namespace {

constexpr char kY4mSignature[] = "YUV4MPEG2 ";
// The terminating null is left out, so this is 10 bytes, the trailing space included.
constexpr size_t kSignatureBytes = sizeof(kY4mSignature) - 1;
constexpr size_t kMaxHeaderLine = 4096;
constexpr int32_t kMaxDimension = 16384;

// Up to n bytes, first from what the signature test read ahead.
size_t ReadAhead(FILE* f, std::string& pending, uint8_t* dst, size_t n) {
  // A count below n means the stream ended or failed, since the read-ahead bytes are used up
  // first.
  const size_t take = std::min(n, pending.size());
  std::memcpy(dst, pending.data(), take);
  pending.erase(0, take);
  return take + (n > take ? std::fread(dst + take, 1, n - take, f) : 0);
}

// Takes "N:D" with both parts from 1 to INT32_MAX, so "30000:1001" passes and "0:0" is refused.
// The outputs are written only when both parts are good.
bool ParseY4mRate(const std::string& v, int32_t* num, int32_t* den) {
  const size_t colon = v.find(':');
  if (colon == std::string::npos) return false;
  int64_t n = 0, d = 0;
  if (!ParseInt(v.substr(0, colon), 1, INT32_MAX, &n) || !ParseInt(v.substr(colon + 1), 1, INT32_MAX, &d)) return false;
  *num = static_cast<int32_t>(n);
  *den = static_cast<int32_t>(d);
  return true;
}

}  // namespace

// Both planar names give the same layout: the chroma format is not carried by the result, so the
// caller has to set it separately. On an unknown name *layout is left as it was.
bool ParseRawLayout(const std::string& text, RawLayout* layout) {
  static const struct {
    const char* name;
    RawLayout layout;
  } kNames[] = {{"yuv420p", RawLayout::kPlanar}, {"yuv422p", RawLayout::kPlanar}, {"uyvy422", RawLayout::kUYVY},
                {"yuyv422", RawLayout::kYUYV},   {"rgb32", RawLayout::kRGB32},     {"bgr24", RawLayout::kBGR24}};
  for (const auto& n : kNames) {
    if (text == n.name) {
      *layout = n.layout;
      return true;
    }
  }
  return false;
}

int32_t RawBytesPerPixel(RawLayout layout) {
  switch (layout) {
    case RawLayout::kUYVY:
    case RawLayout::kYUYV:
      return 2;
    case RawLayout::kRGB32:
      return 4;
    case RawLayout::kBGR24:
      return 3;
    // Planar lands here; FrameBytes does not use this value for it, as its chroma planes are
    // counted separately.
    default:
      return 1;
  }
}

FILE* OpenInput(const std::string& path) { return path == "-" ? stdin : std::fopen(path.c_str(), "rb"); }
FILE* OpenOutput(const std::string& path) { return path == "-" ? stdout : std::fopen(path.c_str(), "wb"); }
bool CloseFile(FILE* f) {
  if (f == nullptr) return true;
  if (f == stdin) return true;
  // Flushing brings out write errors still hidden in the buffer, while the stream itself stays
  // open.
  if (f == stdout) return std::fflush(f) == 0 && !std::ferror(f);
  // The error flag is read before fclose, after which the stream may not be touched; fclose comes
  // first in the return so that it runs even after an error.
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first because the subtraction would wrap around for a tail longer than
  // s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  // At most 18 characters, sign included, always fit in int64_t, so strtoll below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  // Checking each character refuses what strtoll would let through: leading spaces, a plus sign,
  // or trailing text as in "12a".
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  const int64_t v = std::strtoll(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseSize(const std::string& text, int32_t* w, int32_t* h) {
  // The text is split at the first x; a second one, as in "10x20x30", stays in the height part and
  // makes ParseInt refuse it.
  const size_t x = text.find_first_of("xX");
  int64_t a = 0, b = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), 1, kMaxDimension, &a) ||
      !ParseInt(text.substr(x + 1), 1, kMaxDimension, &b)) {
    return false;
  }
  *w = static_cast<int32_t>(a);
  *h = static_cast<int32_t>(b);
  return true;
}

bool ParseRate(const std::string& text, int32_t* num, int32_t* den) {
  const size_t sep = text.find_first_of("/:");
  // Either separator is rewritten to the colon form, so "30000/1001" and "30000:1001" share one
  // parser.
  if (sep != std::string::npos) return ParseY4mRate(text.substr(0, sep) + ":" + text.substr(sep + 1), num, den);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The negated comparison also refuses NaN. The upper bound of 1000 keeps v * 1000 within
  // int32_t.
  if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(v > 0.0) || v > 1000.0) return false;
  // A whole rate keeps denominator 1, so "25" gives 25/1; others are rounded to thousandths, so
  // "29.97" gives 29970/1000.
  if (std::floor(v) == v) {
    *num = static_cast<int32_t>(v);
    *den = 1;
  } else {
    *num = static_cast<int32_t>(std::lround(v * 1000.0));
    *den = 1000;
  }
  return true;
}

// Reads up to a newline, which is consumed but not stored. On failure the bytes read so far stay
// in *line, which lets ReadMarker tell a clean end from a cut marker.
bool PictureReader::ReadLine(std::string* line, size_t limit) {
  line->clear();
  for (;;) {
    uint8_t c = 0;
    if (ReadAhead(f_, pending_, &c, 1) != 1) return false;
    if (c == '\n') return true;
    if (line->size() >= limit) return false;
    line->push_back(static_cast<char>(c));
  }
}

bool PictureReader::Open(FILE* f, const PictureFormat& raw) {
  f_ = f;
  pending_.assign(kSignatureBytes, '\0');
  const size_t got = std::fread(pending_.data(), 1, kSignatureBytes, f);
  // Input shorter than the signature leaves only the bytes really read, without the zero filling.
  pending_.resize(got);
  y4m_ = got == kSignatureBytes && pending_ == kY4mSignature;
  if (y4m_ && raw.layout != RawLayout::kPlanar) {
    error_ = "a packed or RGB layout (--pix-fmt) is for raw input, not YUV4MPEG2";
    return false;
  }
  if (!y4m_) {
    if (raw.width <= 0 || raw.height <= 0) {
      error_ = "raw input needs its size (-s WxH), or give a YUV4MPEG2 file";
      return false;
    }
    format_ = raw;
    return true;
  }
  // The signature is consumed here, so the header line starts at its first field; for raw input
  // these bytes are kept as the start of the first picture.
  pending_.clear();
  std::string header;
  if (!ReadLine(&header, kMaxHeaderLine)) {
    error_ = "YUV4MPEG2 header is cut short or too long";
    return false;
  }
  format_ = PictureFormat{};
  // The caller's rate stands unless the header has an F field; size and chroma come from the
  // header alone.
  format_.rateNum = raw.rateNum;
  format_.rateDen = raw.rateDen;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(' ', pos);
    if (end == std::string::npos) end = header.size();
    const std::string field = header.substr(pos, end - pos);
    pos = end + 1;
    // Repeated spaces give empty fields, which have no tag letter to look at.
    if (field.empty()) continue;
    const std::string v = field.substr(1);
    int64_t n = 0;
    switch (field[0]) {
      case 'W':
        if (!ParseInt(v, 1, kMaxDimension, &n)) {
          error_ = "YUV4MPEG2 header: bad width '" + v + "'";
          return false;
        }
        format_.width = static_cast<int32_t>(n);
        break;
      case 'H':
        if (!ParseInt(v, 1, kMaxDimension, &n)) {
          error_ = "YUV4MPEG2 header: bad height '" + v + "'";
          return false;
        }
        format_.height = static_cast<int32_t>(n);
        break;
      case 'F':
        if (!ParseY4mRate(v, &format_.rateNum, &format_.rateDen)) {
          error_ = "YUV4MPEG2 header: bad frame rate '" + v + "'";
          return false;
        }
        break;
      case 'C':
        if (v == "420" || v == "420jpeg" || v == "420mpeg2" || v == "420paldv") {
          format_.chroma = 0;
        } else if (v == "422") {
          format_.chroma = 1;
        } else {
          error_ = "YUV4MPEG2 chroma '" + v + "' is not supported (8-bit 420 or 422 only)";
          return false;
        }
        break;
      default:  // interlacing, aspect, comments: not needed
        break;
    }
  }
  if (format_.width <= 0 || format_.height <= 0) {
    error_ = "YUV4MPEG2 header has no size";
    return false;
  }
  // Chroma planes are half as wide in both formats but half as high only in 4:2:0, so an odd
  // height passes for 4:2:2.
  if (format_.width % 2 != 0 || (format_.chroma == 0 && format_.height % 2 != 0)) {
    error_ = "YUV4MPEG2 picture size must be even";
    return false;
  }
  return true;
}

int PictureReader::Read(std::vector<uint8_t>& frame) {
  frame.resize(format_.FrameBytes());
  return Read(std::span<uint8_t>(frame));
}

// 1: a frame marker (or raw input, which has none); 0: the input ended
// cleanly; -1: the marker is damaged.
int PictureReader::ReadMarker() {
  if (!y4m_) return 1;
  std::string marker;
  if (!ReadLine(&marker, kMaxHeaderLine)) {
    // The end is clean only when not one byte of a marker was read.
    if (marker.empty() && std::feof(f_)) return 0;
    error_ = "YUV4MPEG2 frame marker is cut short or too long";
    return -1;
  }
  // Only the first five characters are compared, so parameters after FRAME are accepted and
  // ignored.
  if (marker.compare(0, 5, "FRAME") != 0) {
    error_ = "YUV4MPEG2 frame marker missing";
    return -1;
  }
  return 1;
}

int PictureReader::ReadParts(std::span<const std::span<uint8_t>> parts) {
  size_t total = 0;
  for (const std::span<uint8_t>& p : parts) total += p.size();
  // Checked before anything is read, so a wrong buffer size does not move the stream.
  if (total != format_.FrameBytes()) {
    error_ = "picture buffer of " + std::to_string(total) + " bytes for pictures of " +
             std::to_string(format_.FrameBytes());
    return -1;
  }
  const int marker = ReadMarker();
  if (marker <= 0) return marker;
  size_t got = 0;
  for (const std::span<uint8_t>& p : parts) {
    const size_t n = ReadAhead(f_, pending_, p.data(), p.size());
    got += n;
    if (n != p.size()) break;
  }
  if (got == total) return 1;
  // Raw input has no marker, so its end shows up here as zero bytes; after a YUV4MPEG2 marker a
  // picture must follow, and zero bytes are an error.
  if (got == 0 && !y4m_) return 0;
  error_ = "input ends inside a picture (" + std::to_string(got) + " of " + std::to_string(total) + " bytes)";
  return -1;
}

int PictureReader::Read(std::span<uint8_t> frame) {
  const std::span<uint8_t> parts[] = {frame};
  return ReadParts(parts);
}

int PictureReader::Read(std::span<uint8_t> y, std::span<uint8_t> u, std::span<uint8_t> v) {
  const std::span<uint8_t> parts[] = {y, u, v};
  return ReadParts(parts);
}

bool PictureWriter::Write(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int32_t planeW, int32_t planeH) {
  if (y4m_ && !headerDone_) {
    std::fprintf(f_, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C%s\n", format_.width, format_.height, format_.rateNum,
                 format_.rateDen, format_.chroma == 1 ? "422" : "420jpeg");
    headerDone_ = true;
  }
  if (y4m_) std::fputs("FRAME\n", f_);
  // Picture rows are limited to what the chroma planes hold. A 1920x1080 4:2:0 picture in
  // 1920x1088 planes writes 540 of 544 chroma rows.
  const int32_t chromaPlaneH = format_.chroma == 1 ? planeH : planeH / 2;
  const struct {
    const uint8_t* base;
    int32_t pitch, w, h;
  } planes[3] = {{Y, planeW, format_.width, format_.height},
                 {U, planeW / 2, format_.ChromaWidth(), std::min(format_.ChromaHeight(), chromaPlaneH)},
                 {V, planeW / 2, format_.ChromaWidth(), std::min(format_.ChromaHeight(), chromaPlaneH)}};
  for (const auto& p : planes) {
    // A plane whose rows are back to back goes out in one call: a row per
    // call costs hundreds of calls per HD picture.
    if (p.pitch == p.w) {
      const size_t bytes = static_cast<size_t>(p.w) * static_cast<size_t>(p.h);
      if (std::fwrite(p.base, 1, bytes, f_) != bytes) return false;
      continue;
    }
    // Planes wider than the picture are written row by row, skipping the margin at the right of
    // each row.
    for (int32_t r = 0; r < p.h; ++r) {
      if (std::fwrite(p.base + static_cast<size_t>(r) * p.pitch, 1, static_cast<size_t>(p.w), f_) !=
          static_cast<size_t>(p.w)) {
        return false;
      }
    }
  }
  // The results of fprintf and fputs are not looked at above; the stream's error flag covers them.
  return !std::ferror(f_);
}

}  // namespace zorl::tools
