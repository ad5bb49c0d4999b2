// What zorl-enc and zorl-mp share: the encoder options, the instance set-up
// they imply, and loading a source picture into the coder's input planes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/picture_files.h"

struct _CodecInstanceStruct;

namespace zorl::tools {

struct EncoderOptions {
  PictureFormat raw;
  bool rateGiven = false;
  int64_t kbps = 8000;
  int64_t keyInterval = 100;
  bool refresh = false;
  bool prefilter = false;  // option bit 0x80: the cross-border prefilter
  bool half = false;       // code at half size, the source halved first
  bool singleRef = false;  // search the first reference only
  int64_t threads = 0;
  int64_t frames = -1;
  int64_t maxQuantI = -1;  // -1: the encoder's own limits
  int64_t maxQuantP = -1;
  int64_t drop1 = 1;
  int64_t drop2 = 1;
  double bufferSeconds = 0.5;
};

// Usage lines of the shared options.
extern const char* const kEncoderOptionsUsage;

// Reads the shared option at argv[*i] (and its value, advancing *i).
// 1: taken; 0: not a shared option; -1: bad or missing value (*error says).
int ParseEncoderOption(int argc, char** argv, int* i, EncoderOptions* o, std::string* error);

// The picture format of the input after the options (-r overrides the rate).
PictureFormat EffectiveFormat(const PictureReader& reader, const EncoderOptions& o);

// The coded size for a source of this format (at half size, half the
// source rounded up). False when no coded size holds it (*error says).
bool CodedSize(const PictureFormat& format, const EncoderOptions& o, int32_t* W, int32_t* H, std::string* error);

// Rate, quantiser, key interval, refresh, motion, prefilter and threads of a
// fresh encoder, and the half-size input when asked. False when the source
// does not fit the half-size input (*error says).
bool ConfigureEncoder(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& format,
                      std::string* error);

// The source picture into the coder's input planes at the top left (at half
// size: into the full-size planes, then halved); what it does not cover is
// filled as the input converters fill margins (luma 0, chroma 128). Packed
// and RGB raw pictures go through the compressor's input converters. False
// when the conversion or the halving refuses the picture.
bool LoadInput(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& f,
               std::span<const uint8_t> frame);

// The source picture into three planes of W x H (chroma by the format) at
// the top left, filled around as LoadInput fills; packed and RGB pictures
// through the compressor's input converters. False when they refuse it.
bool LoadSourcePlanes(uint8_t* const planes[3], int32_t W, int32_t H, const PictureFormat& f,
                      std::span<const uint8_t> frame);

}  // namespace zorl::tools
