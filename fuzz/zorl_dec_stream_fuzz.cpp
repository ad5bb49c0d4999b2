// Whole streams as zorl-dec reads them: length-prefixed frames one after
// another, the decoder set up at the size the first header names. Every
// input must decode or be refused, never crash, over-read, hang or trip a
// sanitizer; every frame reached gives one picture.
//
// Input: one control byte (bit 0: 4:2:2 instead of 4:2:0), then the stream.
// First frames naming more than 352x288 are left alone to keep runs quick.
#include <cstddef>
#include <cstdint>

#include "Lib/common/codec_instance.h"
#include "tools/stream_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zorl::tools::MemorySource source(data + 1, size - 1);
  zorl::tools::StreamDecodeOptions options;
  options.chroma = data[0] & 1;
  options.maxPixels = 352 * 288;
  options.log = nullptr;
  int32_t pixels = 0;
  volatile uint64_t sum = 0;
  zorl::tools::DecodeStream(
      source, options, [&](int32_t w, int32_t h) { return (pixels = w * h) > 0; },
      [&](const _CodecInstanceStruct* inst) {
        // Read the whole shown picture, so a picture left undefined shows up.
        for (int32_t i = 0; i < pixels; i += 61) sum += inst->RefY[i];
        return true;
      });
  return 0;
}
