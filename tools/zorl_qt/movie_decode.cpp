#include "tools/zorl_qt/movie_decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "Platform/component/component_loader.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"
#include "Platform/movie/movie_sample_reader.h"
#include "tools/zorl_qt/source_pictures.h"

namespace zorl::tools {

namespace {

constexpr OSType kDecompressorType = FourCharCode("imdc");
constexpr size_t kImageDescriptionBytes = 86;  // the stored record before its extensions

uint16_t Be16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t Be32(std::span<const uint8_t> b, size_t at) { return uint32_t(Be16(b, at)) << 16 | Be16(b, at + 2); }

std::string FourCC(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((t >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-qt: %s\n", message.c_str());
  return 1;
}

// A stored image description entry as the in-memory record, with its
// extensions ('gama' among them) added after it. Null when the entry is too
// short or an extension passes its end.
ImageDescriptionHandle MakeDescription(std::span<const uint8_t> entry, std::string* error) {
  if (entry.size() < kImageDescriptionBytes) {
    *error = "the sample description holds " + std::to_string(entry.size()) + " bytes, too few for an image";
    return nullptr;
  }
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  if (desc == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  ImageDescription& d = **desc;
  d.idSize = sizeof(ImageDescription);
  d.cType = Be32(entry, 4);
  d.dataRefIndex = int16_t(Be16(entry, 14));
  d.version = int16_t(Be16(entry, 16));
  d.revisionLevel = int16_t(Be16(entry, 18));
  d.vendor = Be32(entry, 20);
  d.temporalQuality = Be32(entry, 24);
  d.spatialQuality = Be32(entry, 28);
  d.width = int16_t(Be16(entry, 32));
  d.height = int16_t(Be16(entry, 34));
  d.hRes = Fixed(Be32(entry, 36));
  d.vRes = Fixed(Be32(entry, 40));
  d.dataSize = int32_t(Be32(entry, 44));
  d.frameCount = int16_t(Be16(entry, 48));
  std::memcpy(d.name, entry.data() + 50, sizeof d.name);
  d.depth = int16_t(Be16(entry, 82));
  d.clutID = int16_t(Be16(entry, 84));
  size_t pos = kImageDescriptionBytes;
  while (entry.size() - pos >= 8) {
    const uint32_t size = Be32(entry, pos);
    if (size == 0) break;  // a zero terminator ends the list
    if (size < 8 || size > entry.size() - pos) {
      *error = "an extension of the sample description passes its end";
      DisposeHandle(reinterpret_cast<Handle>(desc));
      return nullptr;
    }
    Handle ext = NewHandle(long(size - 8));
    if (ext != nullptr) {
      if (size > 8) std::memcpy(*ext, entry.data() + pos + 8, size - 8);
      AddImageDescriptionExtension(desc, ext, long(Be32(entry, pos + 4)));
      DisposeHandle(ext);
    }
    pos += size;
  }
  return desc;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// One decompressor instance and the description it was set up for.
class Decompressor {
 public:
  ~Decompressor() {
    if (ci_ != nullptr) CloseComponent(ci_);
    if (desc_ != nullptr) DisposeHandle(reinterpret_cast<Handle>(desc_));
  }
  // Opens the component for the description's codec type (first use) and
  // runs Preflight and Initialize for it, with the description's first
  // sample, as QuickTime hands it (the HD decompressor sizes its slices
  // from it).
  bool SetUp(std::span<const uint8_t> entry, std::span<const uint8_t> firstSample, std::string* error) {
    if (desc_ != nullptr) DisposeHandle(reinterpret_cast<Handle>(desc_));
    desc_ = MakeDescription(entry, error);
    if (desc_ == nullptr) return false;
    const OSType type = (*desc_)->cType;
    if (ci_ != nullptr && type != type_) {
      // Another codec type: its own decompressor.
      CloseComponent(ci_);
      ci_ = nullptr;
    }
    type_ = type;
    if (ci_ == nullptr) {
      const OSErr err = OpenADefaultComponent(kDecompressorType, type, &ci_);
      if (err != noErr || ci_ == nullptr) {
        ci_ = nullptr;
        *error = "no decompressor for codec type '" + FourCC(type) + "' (" + std::to_string(err) + ")";
        return false;
      }
    }
    return Preflight(firstSample, error);
  }
  // Preflight with the sample at hand (the HD decompressor sizes its slices
  // from it), then Initialize.
  bool Preflight(std::span<const uint8_t> sample, std::string* error) {
    const OSType type = type_;
    params_ = CodecDecompressParams{};
    caps_ = CodecCapabilities{};
    params_.imageDescription = desc_;
    params_.capabilities = &caps_;
    params_.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(sample.data()));
    params_.bufferSize = int32_t(sample.size());
    const ComponentResult r = ImageCodecPreflight(ci_, &params_);
    if (r != noErr) {
      *error = "the '" + FourCC(type) + "' decompressor refuses " + std::to_string((*desc_)->width) + "x" +
               std::to_string((*desc_)->height) + " (" + std::to_string(r) + ")";
      return false;
    }
    ImageSubCodecDecompressCapabilities cap{};
    const ComponentResult ri = ImageCodecInitialize(ci_, &cap);
    if (ri != noErr) {
      *error = "the '" + FourCC(type) + "' decompressor's Initialize answers " + std::to_string(ri);
      return false;
    }
    return true;
  }
  OSType type() const { return type_; }
  int32_t width() const { return (*desc_)->width; }
  int32_t height() const { return (*desc_)->height; }
  const CodecCapabilities& caps() const { return caps_; }

  // One sample into dest (rows of rowBytes); coded: the size the sample
  // codes, as DrawBand read it (0 x 0 when it did not get that far).
  ComponentResult Draw(std::span<const uint8_t> sample, uint8_t* dest, int32_t rowBytes, OSType pixelFormat,
                       std::pair<int32_t, int32_t>* coded) {
    params_.data = reinterpret_cast<Ptr>(const_cast<uint8_t*>(sample.data()));
    params_.bufferSize = int32_t(sample.size());
    params_.dstPixMap = PixMap{};
    params_.dstPixMap.baseAddr = reinterpret_cast<Ptr>(dest);
    QTSetPixMapPtrRowBytes(&params_.dstPixMap, rowBytes);
    if (pixelFormat == 32) {
      params_.dstPixMap.pixelSize = 32;
    } else {
      params_.dstPixMap.pixelFormat = pixelFormat;
      params_.dstPixMap.pixelSize = 16;
    }
    ImageSubCodecDecompressRecord drp{};
    ComponentResult r = ImageCodecBeginBand(ci_, &params_, &drp, 0);
    if (r != noErr) return r;
    r = ImageCodecDrawBand(ci_, &drp);
    *coded = {drp.codedWidth, drp.codedHeight};
    const ComponentResult e = ImageCodecEndBand(ci_, &drp, r, 0);
    return r != noErr ? r : e;
  }

 private:
  ComponentInstance ci_ = nullptr;
  OSType type_ = 0;
  ImageDescriptionHandle desc_ = nullptr;
  CodecDecompressParams params_{};
  CodecCapabilities caps_{};
};

}  // namespace

bool CanProduce(OSType codecType, OSType pixelFormat) {
  // The 4:2:2 decompressors have no 32-bit converter.
  const bool chroma422 = codecType == FourCharCode("ZX33") || codecType == FourCharCode("ZHX3");
  return !(chroma422 && pixelFormat == 32);
}

bool ParseDecodePixelFormat(const std::string& text, OSType* format) {
  if (text == "yuvs") *format = FourCharCode("yuvs");
  else if (text == "2vuy") *format = FourCharCode("2vuy");
  else if (text == "rgb32") *format = 32;
  else return false;
  return true;
}

int DecodeMovie(const MovieDecodeOptions& o) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(o.input, &file)) return Fail("cannot read " + o.input + ": " + std::strerror(errno));
  zorl::platform::MovieVideoTrack track;
  std::string error;
  if (!zorl::platform::ReadMovieVideoTrack(file, &track, &error)) return Fail(o.input + ": " + error);
  if (track.samples.empty()) return Fail(o.input + ": the video track holds no samples");

  zorl::platform::RegisterPlatformComponents();
  std::vector<std::string> loadErrors;
  zorl::platform::LoadComponentFolder(o.componentFolder, &loadErrors);
  for (const std::string& e : loadErrors) std::fprintf(stderr, "zorl-qt: %s\n", e.c_str());

  Decompressor dec;
  uint32_t current = 0;  // the description the decompressor is set up for
  const int32_t bytesPerPixel = o.pixelFormat == 32 ? 4 : 2;
  std::vector<uint8_t> picture;
  int32_t rowBytes = 0;
  // Opened at the first picture, so a movie refused before any is drawn
  // leaves nothing at the output.
  FILE* out = nullptr;
  // A picture of the description plus the extends Preflight announces (the
  // rows the decompressor may write); never smaller than the description.
  auto sizePicture = [&](size_t i) {
    const CodecCapabilities& caps = dec.caps();
    if (caps.extendWidth < 0 || caps.extendHeight < 0) {
      Fail(o.input + ": sample " + std::to_string(i) + ": the '" + FourCC(dec.type()) +
           "' decompressor announces a negative extend (" + std::to_string(caps.extendWidth) + "x" +
           std::to_string(caps.extendHeight) + ")");
      return false;
    }
    rowBytes = (dec.width() + caps.extendWidth) * bytesPerPixel;
    PixMap probe{};
    if (QTSetPixMapPtrRowBytes(&probe, rowBytes) != noErr) {
      Fail(o.input + ": sample " + std::to_string(i) + ": " + RowBytesLimit(bytesPerPixel, dec.width() + caps.extendWidth));
      return false;
    }
    // A fresh block of exactly that size, as a host allocates it.
    picture = std::vector<uint8_t>(size_t(rowBytes) * size_t(dec.height() + caps.extendHeight), 0);
    return true;
  };
  int status = 0;
  size_t notDrawn = 0, firstNotDrawn = 0;
  // Samples drawn over only part of their description; the first one's
  // coded and described sizes.
  size_t partDrawn = 0, firstPartDrawn = 0;
  std::pair<int32_t, int32_t> coded, partCoded, partDescribed;
  for (size_t i = 0; i < track.samples.size() && status == 0; ++i) {
    const zorl::platform::MovieSample& s = track.samples[i];
    const std::span<const uint8_t> sample = std::span<const uint8_t>(file).subspan(s.offset, s.size);
    if (s.description != current) {
      if (!dec.SetUp(track.descriptions[s.description - 1], sample, &error)) {
        status = Fail(o.input + ": sample " + std::to_string(i) + ": " + error);
        break;
      }
      current = s.description;
      if (dec.width() <= 0 || dec.height() <= 0) {
        status = Fail(o.input + ": sample " + std::to_string(i) + ": the sample description has no picture size");
        break;
      }
      if (!CanProduce(dec.type(), o.pixelFormat)) {
        status = Fail(o.input + ": the '" + FourCC(dec.type()) +
                      "' decompressor draws 4:2:2 pictures, which it cannot give as rgb32 (use yuvs or 2vuy)");
        break;
      }
      if (!sizePicture(i)) {
        status = 1;
        break;
      }
    }
    ComponentResult r = dec.Draw(sample, picture.data(), rowBytes, o.pixelFormat, &coded);
    if (r == codecCantWhenErr) {
      // Not set up yet (the HD decompressor found no usable sample before):
      // Preflight again with this one.
      if (!dec.Preflight(sample, &error)) {
        status = Fail(o.input + ": sample " + std::to_string(i) + ": " + error);
        break;
      }
      if (!sizePicture(i)) {
        status = 1;
        break;
      }
      r = dec.Draw(sample, picture.data(), rowBytes, o.pixelFormat, &coded);
    }
    // A sample not drawn leaves the picture before it (or black) in its
    // place; one drawn in part, in the rows and columns it does not cover.
    if (r == codecPartDrawnErr) {
      if (partDrawn++ == 0) {
        firstPartDrawn = i;
        partCoded = coded;
        partDescribed = {dec.width(), dec.height()};
      }
    } else if (r != noErr && notDrawn++ == 0) {
      firstNotDrawn = i;
    }
    const size_t line = size_t(dec.width()) * size_t(bytesPerPixel);
    if (out == nullptr) {
      out = o.output == "-" ? stdout : std::fopen(o.output.c_str(), "wb");
      if (out == nullptr) {
        status = Fail("cannot write " + o.output + ": " + std::strerror(errno));
        break;
      }
    }
    for (int32_t row = 0; row < dec.height(); ++row) {
      if (std::fwrite(picture.data() + size_t(row) * size_t(rowBytes), 1, line, out) != line) {
        status = Fail("cannot write " + o.output + ": " + std::strerror(errno));
        break;
      }
    }
  }
  if (status == 0 && notDrawn > 0)
    status = Fail(o.input + ": " + std::to_string(notDrawn) + " of " + std::to_string(track.samples.size()) +
                  " samples not drawn, the first is sample " + std::to_string(firstNotDrawn));
  if ((status == 0 || notDrawn > 0) && partDrawn > 0) {
    auto size = [](std::pair<int32_t, int32_t> s) { return std::to_string(s.first) + "x" + std::to_string(s.second); };
    status = Fail(o.input + ": " + std::to_string(partDrawn) + " of " + std::to_string(track.samples.size()) +
                  " samples drawn only in part (coded " + size(partCoded) + ", described " + size(partDescribed) +
                  "), the first is sample " + std::to_string(firstPartDrawn));
  }
  if (out != nullptr) {
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!closed && status == 0) status = Fail("cannot finish writing " + o.output);
  }
  return status;
}

}  // namespace zorl::tools
