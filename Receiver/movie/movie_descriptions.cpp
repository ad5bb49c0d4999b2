/*
 * Translates the stream's picture size, slice mode and colour format into what a movie file
 * records about its samples. The codec type and name chosen here are meant as inputs to the image
 * description, which is written into a handle the caller has allocated and cleared. The width and
 * height setters patch such a handle later, so it must already be filled.
 */
#include "Receiver/movie/movie_descriptions.h"

#include <algorithm>
#include <cstring>

#include "Platform/movie/sample_descriptions.h"

namespace zorl::receiver {

DisplaySize MovieDisplaySize(int w, int h) {
  switch (int16_t(h)) {
    // Heights 1080 and 720 ignore the width, so 1440x1080 is shown as 1920x1080. The smaller
    // heights are ambiguous and count only with their full width: 1920x540 becomes 1920x1080, but
    // 960x540 stays.
    case 1080: return {1920, 1080};
    case 720: return {1280, 720};
    case 544:
    case 540:
      if (w == 1920) return {1920, 1080};
      break;
    case 240:
      if (w == 720) return {720, 480};
      break;
    case 288:
      if (w == 720) return {720, 576};
      break;
    case 360:
      if (w == 1280) return {1280, 720};
      break;
    default: break;
  }
  return {w, h};
}

OSType MovieCodecType(int enable2Slice, int colorSpace) {
  if (enable2Slice >= 1) return colorSpace ? FourCharCode("ZHX3") : FourCharCode("ZHH3");
  return colorSpace ? FourCharCode("ZX33") : FourCharCode("ZC33");
}

const char* MovieCodecName(int enable2Slice) {
  return enable2Slice >= 1 ? "Quorvalen ZORL-3 HD" : "Quorvalen ZORL-3";
}

void FillImageDescription(Handle h, OSType codecType, const char* name, int width, int height) {
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  d->idSize = sizeof(ImageDescription);
  d->cType = codecType;
  d->version = 1;
  d->revisionLevel = 1;
  d->vendor = FourCharCode("DIVE");
  d->temporalQuality = 512;
  d->spatialQuality = 512;
  d->width = int16_t(width);
  d->height = int16_t(height);
  d->hRes = 0;
  d->vRes = 0;
  d->dataSize = 0;
  d->frameCount = 1;
  const size_t n = std::min<size_t>(std::strlen(name), sizeof(d->name) - 1);
  // The name is a Pascal string: a length byte, then the characters without a terminator.
  // "Quorvalen ZORL-3 HD" stores 19 first.
  d->name[0] = uint8_t(n);
  std::memcpy(d->name + 1, name, n);
  d->depth = 32;
  d->clutID = -1;
}

void FillSoundDescription(Handle h, int channels, int rate) {
  auto* d = reinterpret_cast<SoundDescriptionV1*>(*h);
  d->desc.descSize = sizeof(SoundDescriptionV1);
  d->desc.dataFormat = FourCharCode("sowt");
  d->desc.dataRefIndex = 1;
  d->desc.version = 1;
  d->desc.revlevel = 0;
  d->desc.vendor = 0;
  d->desc.numChannels = int16_t(channels);
  d->desc.sampleSize = 16;
  d->desc.compressionID = 0;
  d->desc.packetSize = 0;
  // The rate is 16.16 fixed point. The unsigned cast comes before the shift because 48000 << 16
  // exceeds a signed 32-bit integer; rates from 65536 up do not fit.
  d->desc.sampleRate = UnsignedFixed(uint32_t(rate) << 16);
  d->samplesPerPacket = 1;
  d->bytesPerPacket = 2;
  // A frame holds one 16-bit sample per channel, so stereo gives 4, while the packet and sample
  // sizes count a single channel.
  d->bytesPerFrame = 2 * channels;
  d->bytesPerSample = 2;
}

void SetImageDescriptionWidth(Handle h, int width) {
  reinterpret_cast<ImageDescription*>(*h)->width = int16_t(width);
}

void SetImageDescriptionHeight(Handle h, int height) {
  reinterpret_cast<ImageDescription*>(*h)->height = int16_t(height);
}

}  // namespace zorl::receiver
