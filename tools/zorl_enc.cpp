// zorl-enc: compresses 8-bit planar pictures (YUV4MPEG2 or raw) into a
// ZOR-L3 stream: the frames one after another, each with its 4-byte length
// prefix.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "tools/codec_session.h"
#include "tools/packed_picture_input.h"
#include "tools/picture_files.h"

namespace {

using zorl::tools::PictureFormat;

constexpr const char* kUsage =
    "usage: zorl-enc [options] INPUT OUTPUT\n"
    "Compresses 8-bit pictures into a ZOR-L3 stream (length-prefixed frames).\n"
    "INPUT is YUV4MPEG2 (size, chroma and rate from its header) or raw planar\n"
    "yuv420p / yuv422p; '-' reads standard input or writes standard output.\n"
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
    "  -t N          worker threads (default 0)\n"
    "  -n N          stop after N frames\n"
    "  --recon FILE  write the encoder's reconstructed pictures (coded size;\n"
    "                YUV4MPEG2 when FILE ends in .y4m, else planar)\n"
    "  -v            one line per frame: index, type, bytes, quantiser\n"
    "  --help        this text\n";

struct Options {
  std::string input, output, recon;
  PictureFormat raw;
  bool rateGiven = false;
  int64_t kbps = 8000;
  int64_t keyInterval = 100;
  bool refresh = false;
  int64_t threads = 0;
  int64_t frames = -1;
  bool verbose = false;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-enc: %s\n", message.c_str());
  return 2;
}

// Returns -1 when the options are good, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--refresh") {
      o->refresh = true;
      continue;
    }
    if (a == "-v") {
      o->verbose = true;
      continue;
    }
    const bool takesValue = a == "-s" || a == "-c" || a == "-b" || a == "-r" || a == "-k" || a == "-t" || a == "-n" ||
                            a == "--recon" || a == "--pix-fmt";
    if (!takesValue) return Fail("unknown option '" + a + "' (try --help)");
    if (i + 1 >= argc) return Fail("option " + a + " needs a value");
    const std::string v = argv[++i];
    bool good = true;
    if (a == "-s") {
      good = zorl::tools::ParseSize(v, &o->raw.width, &o->raw.height) && o->raw.width % 2 == 0 && o->raw.height % 2 == 0;
    } else if (a == "-c") {
      good = v == "420" || v == "422";
      o->raw.chroma = v == "422" ? 1 : 0;
    } else if (a == "-b") {
      good = zorl::tools::ParseInt(v, 1, 1000000, &o->kbps);
    } else if (a == "-r") {
      good = zorl::tools::ParseRate(v, &o->raw.rateNum, &o->raw.rateDen);
      o->rateGiven = true;
    } else if (a == "-k") {
      good = zorl::tools::ParseInt(v, 0, 100000000, &o->keyInterval);
    } else if (a == "-t") {
      good = zorl::tools::ParseInt(v, 0, 64, &o->threads);
    } else if (a == "-n") {
      good = zorl::tools::ParseInt(v, 0, INT32_MAX, &o->frames);
    } else if (a == "--pix-fmt") {
      good = zorl::tools::ParseRawLayout(v, &o->raw.layout);
    } else {
      o->recon = v;
    }
    if (!good) return Fail("bad value '" + v + "' for " + a);
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

char TypeLetter(int32_t t) { return t == kFrameI ? 'I' : t == kFrameP ? 'P' : t == kFrameR ? 'R' : 'S'; }

// The source picture into the coder's input planes at the top left; what
// it does not cover is filled as the input converters fill margins (luma 0,
// chroma 128).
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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;

  FILE* in = zorl::tools::OpenInput(o.input);
  if (in == nullptr) return Fail("cannot open " + o.input + ": " + std::strerror(errno));
  zorl::tools::PictureReader reader;
  if (!reader.Open(in, o.raw)) return Fail(o.input + ": " + reader.Error());
  PictureFormat format = reader.Format();
  if (o.rateGiven) {
    format.rateNum = o.raw.rateNum;
    format.rateDen = o.raw.rateDen;
  }
  const int32_t W = FindZOR_Resolution(format.width, 0), H = FindZOR_Resolution(format.height, 1);
  if (W < 0 || H < 0) {
    return Fail("picture size " + std::to_string(format.width) + "x" + std::to_string(format.height) +
                " is larger than any coded size");
  }

  ZorlInitCommonProcessState();
  zorl::tools::CodecSession enc(zorl::tools::CodecSession::kEncoder, W, H, format.chroma);
  if (!enc.ok()) {
    std::fprintf(stderr, "zorl-enc: cannot set up an encoder of %dx%d\n", W, H);
    return 1;
  }
  _CodecInstanceStruct* inst = enc.get();
  const double fps = static_cast<double>(format.rateNum) / format.rateDen;
  inst->Quantizer = 30;
  inst->BitRate = static_cast<int32_t>(o.kbps);
  inst->FrameRate = static_cast<float>(fps);
  inst->KeyInterval = o.keyInterval == 0 ? 100000000 : static_cast<int32_t>(o.keyInterval);
  inst->BitsPerPixel = static_cast<float>(fps * 24.0 * W * H / (static_cast<double>(o.kbps) * 1024.0 + 1.0));
  inst->DropEnable2 = 1;
  // Half a second of rate buffer: the 5 seconds initialisation leaves let a
  // short sequence overspend its target by a fifth before the buffer floors
  // of rate control take hold.
  inst->BufferSeconds = 0.5f;
  inst->RefreshMode = o.refresh ? 1 : 0;
  inst->Vector8x8Mode = o.refresh ? 1 : 0;
  inst->Threads = static_cast<int32_t>(o.threads);

  FILE* out = zorl::tools::OpenOutput(o.output);
  if (out == nullptr) return Fail("cannot write " + o.output + ": " + std::strerror(errno));
  FILE* reconFile = nullptr;
  PictureFormat reconFormat = format;
  reconFormat.width = W;
  reconFormat.height = H;
  if (!o.recon.empty()) {
    reconFile = zorl::tools::OpenOutput(o.recon);
    if (reconFile == nullptr) return Fail("cannot write " + o.recon + ": " + std::strerror(errno));
  }
  zorl::tools::PictureWriter recon(reconFile, zorl::tools::EndsWith(o.recon, ".y4m"), reconFormat);

  const bool progress = isatty(fileno(stderr)) != 0 && !o.verbose;
  const auto start = std::chrono::steady_clock::now();
  double lastShown = 0.0;
  int status = 0;
  int64_t frames = 0, bytes = 0;
  std::vector<uint8_t> picture;
  while (o.frames < 0 || frames < o.frames) {
    const int got = reader.Read(picture);
    if (got == 0) break;
    if (got < 0) {
      std::fprintf(stderr, "zorl-enc: %s: picture %lld: %s\n", o.input.c_str(), static_cast<long long>(frames),
                   reader.Error().c_str());
      status = 1;
      break;
    }
    if (format.layout == zorl::tools::RawLayout::kPlanar) {
      LoadInput(inst, format, picture);
    } else if (!zorl::tools::LoadPackedPicture(format, picture, inst->InputY, inst->InputU, inst->InputV, W, H)) {
      std::fprintf(stderr, "zorl-enc: picture %lld could not be converted\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    if (CodecCompress(inst, 1) != 1) {
      std::fprintf(stderr, "zorl-enc: picture %lld could not be coded\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    const size_t n = static_cast<size_t>(inst->LastFrameSize);
    if (std::fwrite(inst->OutputBuffer, 1, n, out) != n) {
      std::fprintf(stderr, "zorl-enc: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
      return 1;
    }
    if (reconFile != nullptr && !recon.Write(inst->RefY, inst->RefU, inst->RefV, W, H)) {
      std::fprintf(stderr, "zorl-enc: cannot write %s: %s\n", o.recon.c_str(), std::strerror(errno));
      return 1;
    }
    if (o.verbose) {
      std::fprintf(stderr, "frame=%lld type=%c bytes=%zu q=%d\n", static_cast<long long>(frames),
                   TypeLetter(inst->LastFrameType), n, inst->Quantizer);
    }
    ++frames;
    bytes += static_cast<int64_t>(n);
    const double t = Seconds(start);
    if (progress && t - lastShown >= 0.5) {
      lastShown = t;
      std::fprintf(stderr, "\rframes=%lld fps=%.1f kbps=%.0f ", static_cast<long long>(frames), frames / t,
                   bytes * 8.0 / 1024.0 * fps / frames);
    }
  }
  if (progress && lastShown > 0.0) std::fputc('\n', stderr);
  const double t = std::max(Seconds(start), 1e-9);
  if (!zorl::tools::CloseFile(out) || !zorl::tools::CloseFile(reconFile)) {
    std::fprintf(stderr, "zorl-enc: cannot finish writing the output\n");
    return 1;
  }
  zorl::tools::CloseFile(in);
  std::fprintf(stderr, "frames=%lld bytes=%lld kbps=%.1f fps=%.1f\n", static_cast<long long>(frames),
               static_cast<long long>(bytes), frames > 0 ? bytes * 8.0 / 1024.0 * fps / frames : 0.0, frames / t);
  return status;
}
