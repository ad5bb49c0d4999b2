// Sample descriptions as callers fill them in memory (host byte order, the
// two-byte packing of the platform's records). The Movie Toolbox stand-in
// writes them to the movie file big-endian.
#pragma once

#include <cstddef>

#include "Platform/mac/mac_types.h"

using CodecType = OSType;
using CodecQ = uint32_t;
using UnsignedFixed = uint32_t;
using Str31 = unsigned char[32];

#pragma pack(push, 2)

// Header common to every sample description.
struct SampleDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
};

struct ImageDescription {
  int32_t idSize;  // 86, or more when extensions follow the record
  CodecType cType;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revisionLevel;
  OSType vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  int16_t width;
  int16_t height;
  Fixed hRes;
  Fixed vRes;
  int32_t dataSize;
  int16_t frameCount;
  Str31 name;  // length-prefixed
  int16_t depth;
  int16_t clutID;
};

struct SoundDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revlevel;
  OSType vendor;
  int16_t numChannels;
  int16_t sampleSize;
  int16_t compressionID;
  int16_t packetSize;
  UnsignedFixed sampleRate;  // 16.16
};

struct SoundDescriptionV1 {
  SoundDescription desc;
  int32_t samplesPerPacket;
  int32_t bytesPerPacket;
  int32_t bytesPerFrame;
  int32_t bytesPerSample;
};

#pragma pack(pop)

static_assert(sizeof(SampleDescription) == 16);
static_assert(sizeof(ImageDescription) == 86);
static_assert(offsetof(ImageDescription, width) == 32);
static_assert(offsetof(ImageDescription, name) == 50);
static_assert(offsetof(ImageDescription, clutID) == 84);
static_assert(sizeof(SoundDescription) == 36);
static_assert(sizeof(SoundDescriptionV1) == 52);

using SampleDescriptionPtr = SampleDescription*;
using SampleDescriptionHandle = SampleDescriptionPtr*;
using ImageDescriptionHandle = ImageDescription**;
using SoundDescriptionHandle = SoundDescription**;
using SoundDescriptionV1Handle = SoundDescriptionV1**;
