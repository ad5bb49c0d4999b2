/*
 * Turns command-line options into a configured encoder and fills its input planes from raw
 * pictures. Parsed options are merged with the reader's format, CodedSize derives the dimensions
 * to create the instance with, ConfigureEncoder writes the settings into that instance, and
 * LoadInput then runs for each picture. The half-size option changes the last three steps, so all
 * of them need the same options and format.
 */
#include "tools/encoder_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compressor_setup.h"
#include "Lib/encoder/half_size_subsampling.h"
#include "tools/packed_picture_input.h"

namespace zorl::tools {

const char* const kEncoderOptionsUsage =
    "  -s WxH        size of raw input\n"
    "  -c 420|422    chroma of raw input (default 420); packed and RGB input\n"
    "                is converted to it\n"
    "  --pix-fmt F   layout of raw input: yuv420p/yuv422p (planar, default),\n"
    "                uyvy422, yuyv422, rgb32 (A R G B) or bgr24\n"
    "  -b KBPS       target rate in kbit/s, 1 kbit = 1024 bits (default 8000;\n"
    "                rate buffer of half a second)\n"
    "  -r FPS        frame rate (default 25, or the YUV4MPEG2 header's)\n"
    "  -k N          key-frame interval in frames (default 100; 0: none)\n"
    "  --refresh     rolling refresh: R frames with 8x8 vectors, no I frames\n"
    "  --prefilter   clean each source picture with the cross-border prefilter\n"
    "                before its residual is coded\n"
    "  --half        code at half size: each 4:2:0 picture is halved (adaptive\n"
    "                smoothing, decimation, sharpening) before it is coded\n"
    "  --single-ref  search the first reference only (the compressor's FMOT)\n"
    "  --qmax-i N    quantiser limit of I frames, 0..300 (default 40)\n"
    "  --qmax-p N    quantiser limit of P and R frames, 0..300 (default 200)\n"
    "  --drop1 0|1   first drop enable: the residual coder's rate-dependent\n"
    "                overflow rules and the buffer-level drops (default 1)\n"
    "  --drop2 0|1   second drop enable: every frame-drop rule (default 1)\n"
    "  --buffer S    rate buffer length in seconds (default 0.5)\n"
    "  -t N          worker threads (default 0)\n"
    "  -n N          stop after N frames\n";

// Leaves *i on the last argument it consumed, so the caller's loop still steps once to reach the
// next option. Fields are written before the value is judged, so after -1 the options may be
// partly changed.
int ParseEncoderOption(int argc, char** argv, int* i, EncoderOptions* o, std::string* error) {
  const std::string a = argv[*i];
  bool* flag = a == "--refresh"      ? &o->refresh
               : a == "--prefilter"  ? &o->prefilter
               : a == "--half"       ? &o->half
               : a == "--single-ref" ? &o->singleRef
                                     : nullptr;
  if (flag != nullptr) {
    *flag = true;
    return 1;
  }
  // Keep this list in step with the chain below: a name added only here would fall through to the
  // final else and be read as a frame count.
  const bool takesValue =
      a == "-s" || a == "-c" || a == "-b" || a == "-r" || a == "-k" || a == "-t" || a == "-n" || a == "--pix-fmt" ||
      a == "--qmax-i" || a == "--qmax-p" || a == "--drop1" || a == "--drop2" || a == "--buffer";
  if (!takesValue) return 0;
  if (*i + 1 >= argc) {
    *error = "option " + a + " needs a value";
    return -1;
  }
  const std::string v = argv[++*i];
  bool good = true;
  if (a == "-s") {
    // Both dimensions must be even so that subsampled chroma halves exactly: 720x576 passes,
    // 720x575 is refused.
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
  } else if (a == "--pix-fmt") {
    good = ParseRawLayout(v, &o->raw.layout);
  } else if (a == "--qmax-i" || a == "--qmax-p") {
    // The range starts at 0, so the default of -1 still tells ConfigureEncoder that no limit was
    // given.
    good = ParseInt(v, 0, 300, a == "--qmax-i" ? &o->maxQuantI : &o->maxQuantP);
  } else if (a == "--drop1" || a == "--drop2") {
    good = ParseInt(v, 0, 1, a == "--drop1" ? &o->drop1 : &o->drop2);
  } else if (a == "--buffer") {
    char* end = nullptr;
    o->bufferSeconds = std::strtod(v.c_str(), &end);
    // strtod stops at the first character it cannot use, so the whole string counts as read only
    // if end is at the terminator: "0.5" passes, "0.5s" fails. An empty string would also end
    // there, hence its own test. The range comparisons turn away NaN as well.
    good = !v.empty() && end != nullptr && *end == '\0' && o->bufferSeconds >= 0.0 && o->bufferSeconds <= 3600.0;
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

bool CodedSize(const PictureFormat& format, const EncoderOptions& o, int32_t* W, int32_t* H, std::string* error) {
  if (o.half && format.chroma != 0) {
    *error = "--half takes 4:2:0 pictures only";
    return false;
  }
  // Rounding up keeps an odd last column or row: a width of 721 gives 361, and twice that covers
  // the source. The lookup then picks a coded size for the halved picture.
  const int32_t codedW = o.half ? (format.width + 1) / 2 : format.width;
  const int32_t codedH = o.half ? (format.height + 1) / 2 : format.height;
  *W = FindZOR_Resolution(codedW, 0);
  *H = FindZOR_Resolution(codedH, 1);
  if (*W < 0 || *H < 0) {
    *error = "picture size " + std::to_string(format.width) + "x" + std::to_string(format.height) +
             " is larger than any coded size" + (o.half ? " at half size" : "");
    return false;
  }
  return true;
}

// Needs an initialised instance, since the coded size is read back from it. The half-size check
// comes last, so on false the other settings have already been written.
bool ConfigureEncoder(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& format,
                      std::string* error) {
  const double fps = static_cast<double>(format.rateNum) / format.rateDen;
  const int32_t W = inst->Width, H = inst->Height;
  inst->Quantizer = 30;
  inst->BitRate = static_cast<int32_t>(o.kbps);
  inst->FrameRate = static_cast<float>(fps);
  // Zero becomes an interval too long to be reached in practice, the same value as the upper bound
  // of -k.
  inst->KeyInterval = o.keyInterval == 0 ? 100000000 : static_cast<int32_t>(o.keyInterval);
  // Despite the field's name this grows as the target rate falls: 24 times the coded pixels per
  // second, over the target bits per second. At 720x576, 25 fps and 8000 kbit/s it is 248832000 /
  // 8192001, about 30.4.
  inst->BitsPerPixel =
      static_cast<float>(fps * 24.0 * W * H / (static_cast<double>(o.kbps) * 1024.0 + 1.0));
  inst->DropEnable = static_cast<int32_t>(o.drop1);
  inst->DropEnable2 = static_cast<int32_t>(o.drop2);
  // Zero is a valid limit, so only a negative value keeps what the instance already holds.
  if (o.maxQuantI >= 0) inst->MaxQuantI = static_cast<int32_t>(o.maxQuantI);
  if (o.maxQuantP >= 0) inst->MaxQuantP = static_cast<int32_t>(o.maxQuantP);
  // Half a second of rate buffer by default: the 5 seconds initialisation
  // leaves let a short sequence overspend its target by a fifth before the
  // buffer floors of rate control take hold.
  inst->BufferSeconds = static_cast<float>(o.bufferSeconds);
  inst->RefreshMode = o.refresh ? 1 : 0;
  inst->Vector8x8Mode = o.refresh ? 1 : 0;
  inst->MotionOption = o.singleRef ? 1 : 0;
  inst->Threads = static_cast<int32_t>(o.threads);
  // Set with OR so that other option bits stay as they were.
  if (o.prefilter) inst->Options |= 0x80u;
  if (o.half) {
    InitSubsampleImageMsk(W, H);
    // The full-size planes hold 2W x 2H; a larger source is refused rather
    // than written past them.
    if (format.width > 2 * W || format.height > 2 * H) {
      *error = "picture size " + std::to_string(format.width) + "x" + std::to_string(format.height) +
               " does not fit the half-size input of " + std::to_string(2 * W) + "x" + std::to_string(2 * H);
      return false;
    }
  }
  return true;
}

namespace {

// Copies the overlap of source and destination plane by plane, cropping a larger source and
// padding a smaller one. Both sides are stored without gaps between rows, and the frame must hold
// all three planes at the size the format states.
void LoadPlanes(uint8_t* const dst[3], int32_t W, int32_t H, const PictureFormat& f, std::span<const uint8_t> frame) {
  const int32_t CW = W / 2, CH = f.chroma == 1 ? H : H / 2;
  // Y, U and V follow one another: for 720x576 in 4:2:0, U starts at byte 414720 and V at 518400.
  const uint8_t* src[3] = {frame.data(), frame.data() + static_cast<size_t>(f.width) * f.height,
                           frame.data() + static_cast<size_t>(f.width) * f.height +
                               static_cast<size_t>(f.ChromaWidth()) * f.ChromaHeight()};
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p == 0 ? W : CW, ph = p == 0 ? H : CH;
    const int32_t sw = p == 0 ? f.width : f.ChromaWidth(), sh = p == 0 ? f.height : f.ChromaHeight();
    const uint8_t fill = p == 0 ? 0 : 128;
    // For a 1920x1080 source in 1920x1088 planes, 1080 luma rows are copied and the last 8 filled;
    // in 4:2:0 chroma it is 540 and 4.
    const int32_t cw = std::min(pw, sw), ch = std::min(ph, sh);
    for (int32_t y = 0; y < ph; ++y) {
      uint8_t* row = dst[p] + static_cast<size_t>(y) * pw;
      if (y < ch) {
        std::memcpy(row, src[p] + static_cast<size_t>(y) * sw, static_cast<size_t>(cw));
        // Every byte outside the picture is rewritten on each call, so nothing from an earlier use
        // of the planes remains in the margins.
        if (cw < pw) std::memset(row + cw, fill, static_cast<size_t>(pw - cw));
      } else {
        std::memset(row, fill, static_cast<size_t>(pw));
      }
    }
  }
}

}  // namespace

bool LoadSourcePlanes(uint8_t* const planes[3], int32_t W, int32_t H, const PictureFormat& f,
                      std::span<const uint8_t> frame) {
  // Planar input is a plain copy and cannot be refused; only the packed converters can return
  // false.
  if (f.layout == RawLayout::kPlanar) {
    LoadPlanes(planes, W, H, f, frame);
    return true;
  }
  return LoadPackedPicture(f, frame, planes[0], planes[1], planes[2], W, H);
}

bool LoadInput(_CodecInstanceStruct* inst, const EncoderOptions& o, const PictureFormat& f,
               std::span<const uint8_t> frame) {
  const int32_t W = inst->Width, H = inst->Height;
  // At half size the source goes into the full-size planes, then is halved.
  uint8_t* const input[3] = {inst->InputY, inst->InputU, inst->InputV};
  uint8_t* const full[3] = {inst->InputFullY, inst->InputFullU, inst->InputFullV};
  if (o.half) CodecPrepareFullSizeInput(inst);
  uint8_t* const* dst = o.half ? full : input;
  // The destination doubles in both directions at half size: a coded 960x544 is loaded as
  // 1920x1088. ConfigureEncoder has already refused a source larger than that, so the planar copy
  // crops nothing here.
  const int32_t dw = o.half ? 2 * W : W, dh = o.half ? 2 * H : H;
  if (f.layout == RawLayout::kPlanar) {
    LoadPlanes(dst, dw, dh, f, frame);
  } else if (!LoadPackedPicture(f, frame, dst[0], dst[1], dst[2], dw, dh)) {
    return false;
  }
  if (!o.half) return true;
  // Halves the whole 2W x 2H area, filled margins included, so the result covers the input planes
  // completely. Only a return of 1 counts as success.
  return SubsampleImageMsk(inst->InputFullY, inst->InputFullU, inst->InputFullV, inst->InputY, inst->InputU,
                           inst->InputV, 2 * W, 2 * H) == 1;
}

}  // namespace zorl::tools
