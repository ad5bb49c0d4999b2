// Reading the layout of an HD sample: nothing past its byte count is read.
#include "Components/hd_decompressor/sliced_sample.h"

#include "Lib/common/frame_format.h"

namespace zorl::apple::hd {

namespace {

// Turns the raw bytes of a sample into a list of slices with offsets and coded sizes, or into a
// reason for refusal. ReadSlicedSample tells the two layouts apart by their leading bytes, then
// walks the length-prefixed frames, checking each against the end of the sample before its header
// is read. A plain frame takes the same walk with a count of one.
constexpr int32_t kSlicedHeadBytes = 4;
constexpr int32_t kMaxSampleSlices = 4;

bool IsSlicedHead(std::span<const uint8_t> sample) {
  return sample.size() >= size_t(kSlicedHeadBytes) && sample[1] == 'Z' && sample[2] == 'O' && sample[3] == 'R';
}

// The strict comparison guarantees that the marker byte after the length word exists.
bool IsPlainFrame(std::span<const uint8_t> sample) {
  return sample.size() > size_t(kFramePrefixSize) && sample[kFramePrefixSize] == kFrameHeaderMarker;
}

// A size the look-ups give, so a decoder can be made for it.
bool DecoderSize(int32_t width, int32_t height) {
  // The look-up must give back the very size asked for; one it maps to another value is refused,
  // not rounded.
  return width > 0 && height > 0 && FindZOR_Resolution(width, 0) == width && FindZOR_Resolution(height, 1) == height;
}

}  // namespace

const char* ReadSlicedSample(std::span<const uint8_t> sample, SlicedSample* out) {
  *out = SlicedSample{};
  int64_t position = 0;
  if (IsSlicedHead(sample)) {
    out->count = sample[0];
    if (out->count < 1 || out->count > kMaxSampleSlices) return "a slice count outside 1 to 4";
    position = kSlicedHeadBytes;
  } else if (IsPlainFrame(sample)) {
    out->count = 1;
  } else {
    return "neither a sliced frame nor a frame";
  }
  for (int32_t i = 0; i < out->count; ++i) {
    uint32_t length = 0;
    // Each earlier end was checked against the sample size, so position is never past it and
    // subspan is valid.
    if (RestoreSize(sample.subspan(size_t(position)), &length) == 0) return "a slice past the end of the sample";
    if (length == 0) return "a slice of length 0";
    // Summed in 64 bits because a 32-bit length could overflow int32_t. With position 4 and length
    // 100 the end is 4 + 4 + 100 = 108, where the next slice begins.
    const int64_t end = position + kFramePrefixSize + int64_t(length);
    if (end > int64_t(sample.size())) return "a slice past the end of the sample";
    int32_t type = 0, width = 0, height = 0, flag = 0;
    const auto frame = sample.subspan(size_t(position + kFramePrefixSize), length);
    if (CodecReadHeader(frame, &type, &width, &height, &flag) == 0) return "a slice without a frame header";
    if (!DecoderSize(width, height)) return "a slice of a coded size no decoder takes";
    if (i > 0 && width != out->slice[0].width) return "slices of different widths";
    out->slice[i] = SampleSlice{int32_t(position), int32_t(end - position), width, height};
    position = end;
  }
  return nullptr;
}

}  // namespace zorl::apple::hd
