// The HD decompressor's Preflight and DrawBand on arbitrary bytes: the first
// byte chooses the description's size and the destination, the rest is cut
// in two samples, the first handed to Preflight (which sizes the slice
// decoders from it) and both drawn. The destination has a guard stretch that
// must never change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"

ZORL_COMPONENT_EXPORT ComponentResult ZORLCompComponentDispatch(ComponentParameters* params, Handle storage);
ZORL_COMPONENT_EXPORT const ComponentResourceTable ZorlComponentResources;

namespace {

struct PictureSize {
  int16_t w, h;
};
constexpr PictureSize kSizes[] = {{64, 64}, {176, 144}, {352, 288}, {320, 240}, {1920, 1080}, {64, 40}};
constexpr OSType kFormats[] = {FourCharCode("yuvs"), FourCharCode("2vuy"), 32};
// Slice sizes beyond this make decoders too large for a quick run; the
// component takes them, the harness skips them.
constexpr int64_t kMaxCodedArea = 720 * 576;

ComponentInstance OpenDecompressor() {
  static bool registered = [] {
    zorl::platform::RegisterPlatformComponents();
    RegisterComponentRoutine({FourCharCode("imdc"), FourCharCode("ZHH3"), FourCharCode("Qvln"), 0, 0},
                             "fuzzed HD decompressor", &ZORLCompComponentDispatch, &ZorlComponentResources);
    return true;
  }();
  (void)registered;
  ComponentInstance ci = nullptr;
  OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("ZHH3"), &ci);
  return ci;
}

// A cheap look at the sizes the sample's headers name (width index bits
// 13-8, height index bits 7-2 of the header word), to skip huge decoders.
bool SmallEnough(const std::vector<uint8_t>& s) {
  static const int32_t kTable[64] = {
      16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
      208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
      464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
      1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 2048, 2464, 2848, 3808, 3112, 3680, 4096, 4928};
  int64_t area = 0;
  size_t pos = s.size() >= 4 && s[1] == 'Z' && s[2] == 'O' && s[3] == 'R' ? 4 : 0;
  for (int i = 0; i < 4 && pos + 7 <= s.size(); ++i) {
    const uint32_t length = uint32_t(s[pos]) | uint32_t(s[pos + 1]) << 8 | uint32_t(s[pos + 2]) << 16 |
                            uint32_t(s[pos + 3]) << 24;
    const uint16_t word = uint16_t(s[pos + 5] | s[pos + 6] << 8);
    area += int64_t(kTable[(word >> 8) & 63]) * kTable[(word >> 2) & 63];
    if (length > s.size()) break;
    pos += 4 + length;
  }
  return area <= kMaxCodedArea;
}

void Draw(ComponentInstance ci, CodecDecompressParams& p, std::vector<uint8_t>& sample, OSType format,
          int32_t rowBytes, int32_t rows) {
  constexpr size_t kGuard = 256;
  std::vector<uint8_t> dest(size_t(rowBytes) * size_t(rows) + kGuard, 0x5A);
  p.data = sample.empty() ? nullptr : reinterpret_cast<Ptr>(sample.data());
  p.bufferSize = int32_t(sample.size());
  p.dstPixMap = PixMap{};
  p.dstPixMap.baseAddr = reinterpret_cast<Ptr>(dest.data());
  QTSetPixMapPtrRowBytes(&p.dstPixMap, rowBytes);
  if (format == 32) p.dstPixMap.pixelSize = 32; else p.dstPixMap.pixelFormat = format;
  ImageSubCodecDecompressRecord drp{};
  ImageCodecBeginBand(ci, &p, &drp, 0);
  // Drawn, drawn only in part (a description larger than the coded
  // picture), or said not to be.
  const ComponentResult r = ImageCodecDrawBand(ci, &drp);
  if (r != noErr && r != codecPartDrawnErr && r != codecBadDataErr && r != codecCantWhenErr) std::abort();
  ImageCodecEndBand(ci, &drp, noErr, 0);
  for (size_t i = dest.size() - kGuard; i < dest.size(); ++i)
    if (dest[i] != 0x5A) std::abort();
}

// One open decompressor per picture size, kept from input to input: a
// fresh one set up its codec memory (tens of megabytes cleared) for every
// input, most of the run's time. An instance keeps the decoder of the first
// description it was given, so each size has its own; the pictures it holds
// from earlier inputs are what a movie's earlier samples leave, which the
// component must take as well. To replay a crash, run the inputs before it
// too (or the single input, which starts from a fresh instance).
ComponentInstance DecompressorFor(size_t sizeIndex) {
  static ComponentInstance open[std::size(kSizes)] = {};
  if (open[sizeIndex] == nullptr) open[sizeIndex] = OpenDecompressor();
  if (open[sizeIndex] == nullptr) std::abort();
  return open[sizeIndex];
}

}  // namespace

// The slice loop's threads sleep between runs instead of spinning: the
// harness shares the machine with the other fuzz runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("OMP_WAIT_POLICY", "passive", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const PictureSize s = kSizes[data[0] % std::size(kSizes)];
  const OSType format = kFormats[(data[0] >> 4) % std::size(kFormats)];
  const bool narrow = data[0] & 0x80;
  const size_t split = 1 + (data[1] | data[2] << 8) % (size - 2);
  std::vector<uint8_t> first(data + 3, data + 2 + split), second(data + 2 + split, data + size);
  if (!SmallEnough(first)) return 0;

  ComponentInstance ci = DecompressorFor(data[0] % std::size(kSizes));
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  (*desc)->idSize = sizeof(ImageDescription);
  (*desc)->width = s.w;
  (*desc)->height = s.h;
  CodecCapabilities caps{};
  CodecDecompressParams p{};
  p.imageDescription = desc;
  p.capabilities = &caps;
  p.data = first.empty() ? nullptr : reinterpret_cast<Ptr>(first.data());
  p.bufferSize = int32_t(first.size());
  if (ImageCodecPreflight(ci, &p) == noErr) {
    const int32_t rows = s.h + caps.extendHeight;
    const int32_t width = s.w + caps.extendWidth;
    const int32_t bpp = format == 32 ? 4 : 2;
    if (rows > 0 && width > 0) {
      const int32_t rowBytes = width * bpp - (narrow ? 2 : 0);
      Draw(ci, p, first, format, rowBytes, rows);
    }
    // The second sample under another description, into a destination of
    // exactly what that Preflight announces.
    const PictureSize s2 = kSizes[(data[1] >> 3) % std::size(kSizes)];
    (*desc)->width = s2.w;
    (*desc)->height = s2.h;
    p.data = second.empty() ? nullptr : reinterpret_cast<Ptr>(second.data());
    p.bufferSize = int32_t(second.size());
    if (SmallEnough(second) && ImageCodecPreflight(ci, &p) == noErr) {
      const int32_t rows2 = s2.h + caps.extendHeight;
      const int32_t width2 = s2.w + caps.extendWidth;
      const int32_t bpp = format == 32 ? 4 : 2;
      if (rows2 < s2.h || width2 < s2.w) std::abort();
      Draw(ci, p, second, format, width2 * bpp - (narrow ? 2 : 0), rows2);
    }
  }
  DisposeHandle(reinterpret_cast<Handle>(desc));
  return 0;
}
