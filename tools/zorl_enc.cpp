// zorl-enc: compresses 8-bit planar pictures (YUV4MPEG2 or raw) into a
// ZOR-L3 stream: the frames one after another, each with its 4-byte length
// prefix.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"
#include "tools/frame_drops.h"
#include "tools/picture_files.h"

namespace {

using zorl::tools::PictureFormat;

constexpr const char* kUsage =
    "usage: zorl-enc [options] INPUT OUTPUT\n"
    "Compresses 8-bit pictures into a ZOR-L3 stream (length-prefixed frames).\n"
    "INPUT is YUV4MPEG2 (size, chroma and rate from its header) or raw planar\n"
    "yuv420p / yuv422p; '-' reads standard input or writes standard output.\n"
    "%s"
    "  --recon FILE  write the encoder's reconstructed pictures (coded size;\n"
    "                YUV4MPEG2 when FILE ends in .y4m, else planar)\n"
    "  -v            one line per frame: index, type, bytes, quantiser\n"
    "  --help        this text\n"
    "-b is a ceiling, not a promise: the rate reached falls short of it when the\n"
    "quantiser reaches 0 (the finest quantiser caps the rate) and when frames\n"
    "overflow their limits and are coded again at a much coarser quantiser (most\n"
    "P frames at low targets). -t splits the rate control of the residual into\n"
    "bands, so it changes the stream and its rate, not only the speed.\n"
    "Ends with frames=N bytes=B kbps=K fps=F dropped=D unfit=U on standard error\n"
    "(D: rate-control drops; U: frames dropped because they could not fit the\n"
    "format's limits at any quantiser). Exit status 0, 1 when a picture could\n"
    "not be read, coded or fitted (a frame was dropped as unfit), 2 bad arguments.\n";

struct Options : zorl::tools::EncoderOptions {
  std::string input, output, recon;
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
      std::printf(kUsage, zorl::tools::kEncoderOptionsUsage);
      return 0;
    }
    if (a == "-v") {
      o->verbose = true;
      continue;
    }
    std::string error;
    const int shared = zorl::tools::ParseEncoderOption(argc, argv, &i, o, &error);
    if (shared < 0) return Fail(error);
    if (shared > 0) continue;
    if (a != "--recon") return Fail("unknown option '" + a + "' (try --help)");
    if (i + 1 >= argc) return Fail("option " + a + " needs a value");
    o->recon = argv[++i];
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

char TypeLetter(int32_t t) { return t == kFrameI ? 'I' : t == kFrameP ? 'P' : t == kFrameR ? 'R' : 'S'; }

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
  const PictureFormat format = zorl::tools::EffectiveFormat(reader, o);
  int32_t W = 0, H = 0;
  std::string error;
  if (!zorl::tools::CodedSize(format, o, &W, &H, &error)) return Fail(error);

  ZorlInitCommonProcessState();
  zorl::tools::CodecSession enc(zorl::tools::CodecSession::kEncoder, W, H, format.chroma);
  if (!enc.ok()) {
    std::fprintf(stderr, "zorl-enc: cannot set up an encoder of %dx%d\n", W, H);
    return 1;
  }
  _CodecInstanceStruct* inst = enc.get();
  const std::string capacity = zorl::tools::SectionCapacityWarning(W, H, format.chroma);
  if (!capacity.empty()) std::fprintf(stderr, "zorl-enc: %s\n", capacity.c_str());
  const double fps = static_cast<double>(format.rateNum) / format.rateDen;
  if (!zorl::tools::ConfigureEncoder(inst, o, format, &error)) {
    std::fprintf(stderr, "zorl-enc: %s\n", error.c_str());
    return 1;
  }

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
  zorl::tools::DropCounter drops;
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
    if (!zorl::tools::LoadInput(inst, o, format, picture)) {
      std::fprintf(stderr, "zorl-enc: picture %lld could not be converted\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    drops.Arm(inst);
    if (CodecCompress(inst, 1) != 1) {
      std::fprintf(stderr, "zorl-enc: picture %lld could not be coded\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    const size_t n = static_cast<size_t>(inst->LastFrameSize);
    const std::string unfit = drops.Count(inst);
    if (!unfit.empty()) {
      std::fprintf(stderr, "zorl-enc: warning: picture %lld dropped: %s\n", static_cast<long long>(frames),
                   unfit.c_str());
    }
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
  if (drops.unfitDrops() > 0) {
    std::fprintf(stderr, "zorl-enc: %lld of %lld pictures could not fit and were dropped\n",
                 static_cast<long long>(drops.unfitDrops()), static_cast<long long>(frames));
    status = 1;
  }
  std::fprintf(stderr, "frames=%lld bytes=%lld kbps=%.1f fps=%.1f dropped=%lld unfit=%lld\n",
               static_cast<long long>(frames), static_cast<long long>(bytes),
               frames > 0 ? bytes * 8.0 / 1024.0 * fps / frames : 0.0, frames / t,
               static_cast<long long>(drops.rateDrops()), static_cast<long long>(drops.unfitDrops()));
  return status;
}
