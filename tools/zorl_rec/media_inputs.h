// The inputs of a recording: zorl-enc streams (length-prefixed CodecFrames),
// raw s16le mono PCM coded here with libgsm or libspeex, and ADTS files cut
// at their frame boundaries. Every reader throws InputError with a one-line
// message on input it cannot use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorl::rec {

using Bytes = std::vector<uint8_t>;

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Bytes ReadWholeFile(const std::string& path);

// The frames of a zorl-enc stream, each with its 4-byte length prefix.
std::vector<Bytes> SplitCodecFrames(const Bytes& stream, const std::string& name);

// Signed 16-bit little-endian mono samples.
std::vector<int16_t> PcmSamples(const Bytes& raw, const std::string& name);

// GSM 06.10 frames (33 bytes) of 160 samples each; a last partial block is
// padded with silence.
std::vector<Bytes> GsmFrames(const std::vector<int16_t>& pcm);

// Narrowband Speex frames of 160 samples at a fixed quality (0..10), so every
// frame has the same size; a last partial block is padded with silence.
std::vector<Bytes> CelpFrames(const std::vector<int16_t>& pcm, int quality);

struct AdtsFrame {
  Bytes bytes;
  int sample_rate = 0;
  int channels = 0;
  int object_type = 0;  // 2 for AAC LC
};
std::vector<AdtsFrame> SplitAdts(const Bytes& stream, const std::string& name);

}  // namespace zorl::rec
