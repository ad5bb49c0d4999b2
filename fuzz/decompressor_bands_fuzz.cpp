// The SD decompressor's Preflight and DrawBand on arbitrary bytes: the first
// two bytes choose the description's size (from a few coded and uncoded
// sizes, some beyond the table) and the destination, the rest is the sample.
// The destination has a guard stretch that must never change.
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
constexpr PictureSize kSizes[] = {{64, 64}, {176, 144}, {352, 288}, {720, 480}, {720, 576}, {170, 100}, {8000, 144}, {176, 9000}, {0, 0}};
constexpr OSType kFormats[] = {FourCharCode("yuvs"), FourCharCode("2vuy"), 32};

ComponentInstance OpenDecompressor() {
  static bool registered = [] {
    zorl::platform::RegisterPlatformComponents();
    RegisterComponentRoutine({FourCharCode("imdc"), FourCharCode("ZC33"), FourCharCode("Qvln"), 0, 0},
                             "fuzzed decompressor", &ZORLCompComponentDispatch, &ZorlComponentResources);
    return true;
  }();
  (void)registered;
  ComponentInstance ci = nullptr;
  OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("ZC33"), &ci);
  return ci;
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const PictureSize s = kSizes[data[0] % std::size(kSizes)];
  const OSType format = kFormats[data[1] % std::size(kFormats)];
  const bool narrow = data[1] & 0x80;
  std::vector<uint8_t> sample(data + 2, data + size);

  ComponentInstance ci = DecompressorFor(data[0] % std::size(kSizes));
  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  (*desc)->idSize = sizeof(ImageDescription);
  (*desc)->width = s.w;
  (*desc)->height = s.h;
  CodecCapabilities caps{};
  CodecDecompressParams p{};
  p.imageDescription = desc;
  p.capabilities = &caps;
  if (ImageCodecPreflight(ci, &p) == noErr) {
    const int32_t rowsCoded = s.h + caps.extendHeight;
    const int32_t bpp = format == 32 ? 4 : 2;
    const int32_t rowBytes = (s.w + caps.extendWidth) * bpp - (narrow ? 2 : 0);
    constexpr size_t kGuard = 256;
    std::vector<uint8_t> dest(size_t(rowBytes) * size_t(rowsCoded) + kGuard, 0x5A);
    p.data = sample.empty() ? nullptr : reinterpret_cast<Ptr>(sample.data());
    p.bufferSize = int32_t(sample.size());
    p.dstPixMap.baseAddr = reinterpret_cast<Ptr>(dest.data());
    QTSetPixMapPtrRowBytes(&p.dstPixMap, rowBytes);
    if (format == 32) p.dstPixMap.pixelSize = 32; else p.dstPixMap.pixelFormat = format;
    ImageSubCodecDecompressRecord drp{};
    ImageCodecBeginBand(ci, &p, &drp, 0);
    // Drawn, drawn only in part (a description larger than the coded
    // picture), or said not to be.
    const ComponentResult r = ImageCodecDrawBand(ci, &drp);
    if (r != noErr && r != codecPartDrawnErr && r != codecBadDataErr && r != codecUnimpErr) std::abort();
    ImageCodecEndBand(ci, &drp, noErr, 0);
    for (size_t i = dest.size() - kGuard; i < dest.size(); ++i)
      if (dest[i] != 0x5A) std::abort();
  }
  DisposeHandle(reinterpret_cast<Handle>(desc));
  return 0;
}
