// What zorl-enc and zorl-mp share: the encoder options, the instance set-up
// they imply, and loading a source picture into the coder's input planes.
#pragma once

#include <cstdint>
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
  int64_t threads = 0;
  int64_t frames = -1;
};

// Usage lines of the shared options.
extern const char* const kEncoderOptionsUsage;

// Reads the shared option at argv[*i] (and its value, advancing *i).
// 1: taken; 0: not a shared option; -1: bad or missing value (*error says).
int ParseEncoderOption(int argc, char** argv, int* i, EncoderOptions* o, std::string* error);

// The picture format of the input after the options (-r overrides the rate).
PictureFormat EffectiveFormat(const PictureReader& reader, const EncoderOptions& o);

// Rate, quantiser, key interval, refresh and threads of a fresh encoder.
void ConfigureEncoder(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& format);

// The source picture into the coder's input planes at the top left; what
// it does not cover is filled as the input converters fill margins (luma 0,
// chroma 128).
void LoadInput(_CodecInstanceStruct* inst, const PictureFormat& f, const std::vector<uint8_t>& frame);

}  // namespace zorl::tools
