// YUV4MPEG2 files as zorl-enc and zorl-qt encode read them: the stream
// header, then FRAME lines each followed by a picture. Every input must be
// read or refused with a message, never crash, over-read or hang; a picture
// handed out is whole.
//
// Headers naming pictures of more than 4 MB are refused here before the
// first picture is read, to keep runs quick.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/picture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  zorl::tools::PictureReader reader;
  // No raw format: like zorl-qt encode, only a YUV4MPEG2 stream opens.
  if (!reader.Open(f, zorl::tools::PictureFormat{})) {
    if (reader.Error().empty()) std::abort();  // a refusal always says why
    std::fclose(f);
    return 0;
  }
  if (!reader.IsY4m()) std::abort();
  const zorl::tools::PictureFormat& format = reader.Format();
  if (format.width <= 0 || format.height <= 0 || format.width % 2 != 0) std::abort();
  if (format.rateNum <= 0 || format.rateDen <= 0) std::abort();
  if (format.FrameBytes() > (4u << 20)) {
    std::fclose(f);
    return 0;
  }
  std::vector<uint8_t> frame;
  size_t pictures = 0;
  for (;;) {
    const int got = reader.Read(frame);
    if (got == 1) {
      if (frame.size() != format.FrameBytes()) std::abort();
      // Each picture takes its bytes from the input.
      if (++pictures * format.FrameBytes() > size) std::abort();
      continue;
    }
    if (got == -1 && reader.Error().empty()) std::abort();
    if (got != 0 && got != -1) std::abort();
    break;
  }
  std::fclose(f);
  return 0;
}
