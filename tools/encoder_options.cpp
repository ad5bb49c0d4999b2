#include "tools/encoder_options.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Lib/common/codec_instance.h"

namespace zorl::tools {

const char* const kEncoderOptionsUsage =
    "  -s WxH        size of raw input\n"
    "  -c 420|422    chroma of raw input (default 420)\n"
    "  -b KBPS       target rate in kbit/s, 1 kbit = 1024 bits (default 8000)\n"
    "  -r FPS        frame rate (default 25, or the YUV4MPEG2 header's)\n"
    "  -k N          key-frame interval in frames (default 100; 0: none)\n"
    "  --refresh     rolling refresh: R frames with 8x8 vectors, no I frames\n"
    "  -t N          worker threads (default 0)\n"
    "  -n N          stop after N frames\n";

int ParseEncoderOption(int argc, char** argv, int* i, EncoderOptions* o, std::string* error) {
  const std::string a = argv[*i];
  if (a == "--refresh") {
    o->refresh = true;
    return 1;
  }
  const bool takesValue = a == "-s" || a == "-c" || a == "-b" || a == "-r" || a == "-k" || a == "-t" || a == "-n";
  if (!takesValue) return 0;
  if (*i + 1 >= argc) {
    *error = "option " + a + " needs a value";
    return -1;
  }
  const std::string v = argv[++*i];
  bool good = true;
  if (a == "-s") {
    good = ParseSize(v, &o->raw.width, &o->raw.height) && o->raw.width % 2 == 0 && o->raw.height % 2 == 0;
  } else if (a == "-c") {
    good = v == "420" || v == "422";
    o->raw.chroma = v == "422" ? 1 : 0;
  } else if (a == "-b") {
    good = ParseInt(v, 1, 1000000, &o->kbps);
  } else if (a == "-r") {
    good = ParseRate(v, &o->raw.rateNum, &o->raw.rateDen);
    o->rateGiven = true;
  } else if (a == "-k") {
    good = ParseInt(v, 0, 100000000, &o->keyInterval);
  } else if (a == "-t") {
    good = ParseInt(v, 0, 64, &o->threads);
  } else {
    good = ParseInt(v, 0, INT32_MAX, &o->frames);
  }
  if (!good) {
    *error = "bad value '" + v + "' for " + a;
    return -1;
  }
  return 1;
}

PictureFormat EffectiveFormat(const PictureReader& reader, const EncoderOptions& o) {
  PictureFormat format = reader.Format();
  if (o.rateGiven) {
    format.rateNum = o.raw.rateNum;
    format.rateDen = o.raw.rateDen;
  }
  return format;
}

void ConfigureEncoder(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& format) {
  const double fps = static_cast<double>(format.rateNum) / format.rateDen;
  const double W = inst->Width, H = inst->Height;
  inst->Quantizer = 30;
  inst->BitRate = static_cast<int32_t>(o.kbps);
  inst->FrameRate = static_cast<float>(fps);
  inst->KeyInterval = o.keyInterval == 0 ? 100000000 : static_cast<int32_t>(o.keyInterval);
  inst->BitsPerPixel = static_cast<float>(fps * 24.0 * W * H / (static_cast<double>(o.kbps) * 1024.0 + 1.0));
  inst->DropEnable2 = 1;
  inst->BufferSeconds = 1.0f;
  inst->RefreshMode = o.refresh ? 1 : 0;
  inst->Vector8x8Mode = o.refresh ? 1 : 0;
  inst->Threads = static_cast<int32_t>(o.threads);
}

void LoadInput(_CodecInstanceStruct* inst, const PictureFormat& f, const std::vector<uint8_t>& frame) {
  const int32_t W = inst->Width, H = inst->Height;
  const int32_t CW = W / 2, CH = f.chroma == 1 ? H : H / 2;
  const uint8_t* src[3] = {frame.data(), frame.data() + static_cast<size_t>(f.width) * f.height,
                           frame.data() + static_cast<size_t>(f.width) * f.height +
                               static_cast<size_t>(f.ChromaWidth()) * f.ChromaHeight()};
  uint8_t* dst[3] = {inst->InputY, inst->InputU, inst->InputV};
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p == 0 ? W : CW, ph = p == 0 ? H : CH;
    const int32_t sw = p == 0 ? f.width : f.ChromaWidth(), sh = p == 0 ? f.height : f.ChromaHeight();
    const uint8_t fill = p == 0 ? 0 : 128;
    const int32_t cw = std::min(pw, sw), ch = std::min(ph, sh);
    for (int32_t y = 0; y < ph; ++y) {
      uint8_t* row = dst[p] + static_cast<size_t>(y) * pw;
      if (y < ch) {
        std::memcpy(row, src[p] + static_cast<size_t>(y) * sw, static_cast<size_t>(cw));
        if (cw < pw) std::memset(row + cw, fill, static_cast<size_t>(pw - cw));
      } else {
        std::memset(row, fill, static_cast<size_t>(pw));
      }
    }
  }
}

}  // namespace zorl::tools
