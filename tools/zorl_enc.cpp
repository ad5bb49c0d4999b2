// zorl-enc: compresses 8-bit planar pictures (YUV4MPEG2 or raw) into a
// ZOR-L3 stream: the frames one after another, each with its 4-byte length
// prefix.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "Platform/openmp/passive_wait.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"
#include "tools/frame_drops.h"
#include "tools/page_buffer.h"
#include "tools/picture_files.h"
#include "tools/slice_encoders.h"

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
    "  --slices N    code the picture in N horizontal slices (2, 4 or 8), one\n"
    "                linked encoder per slice (the N at once when -t allows\n"
    "                worker threads), one stream per slice: OUTPUT.0,\n"
    "                OUTPUT.1, ... (zorl-rec takes them as --video bands, top\n"
    "                first); the target rate is shared by slice height. Only\n"
    "                the layouts transport-decoder plays are taken: 1280x720 in\n"
    "                2 or 4, 1920x1080 in 2 or 4, 4096x2160 in 8 slices\n"
    "  -v            one line per frame: index, type, bytes, quantiser\n"
    "  --help        this text\n"
    "-b is the target the rate control steers to, not a ceiling: natural clips\n"
    "land up to about 14%% above it (R frames at low and mid targets, I+P frames\n"
    "at mid targets), and short of it when the quantiser reaches 0 (the finest\n"
    "quantiser caps the rate) and when frames overflow their limits and are\n"
    "coded again at a much coarser quantiser (most P frames at low targets).\n"
    "An I frame that does not fit at its quantiser is coded at the finest\n"
    "quantiser at which it fits, found by bisection below the retry that fits;\n"
    "a P frame whose first pass does not fit, at the finest quantiser between\n"
    "that pass's and the retry's at which a pass like its first fits (the\n"
    "retry's when none does);\n"
    "any frame that still breaks a limit when the retries pass its quantiser\n"
    "limit (--qmax-i for I frames) is coded at the finest quantiser up to the\n"
    "larger limit at which it fits (at most nine more passes), and it is\n"
    "dropped only when it fits at none.\n"
    "-t splits the rate control of the residual into bands, each against its\n"
    "rows' share of the budget: it changes the stream, not the rate reached.\n"
    "Ends with frames=N bytes=B kbps=K fps=F dropped=D unfit=U on standard error\n"
    "(D: rate-control drops; U: frames dropped because they could not fit the\n"
    "format's limits at any quantiser). Exit status 0, 1 when a picture could\n"
    "not be read, coded or fitted (a frame was dropped as unfit), 2 bad arguments\n"
    "(an output that is the input, or two outputs in one file, among them).\n";

struct Options : zorl::tools::EncoderOptions {
  std::string input, output, recon;
  bool verbose = false;
  int64_t slices = 0;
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
    if (a != "--recon" && a != "--slices") return Fail("unknown option '" + a + "' (try --help)");
    if (i + 1 >= argc) return Fail("option " + a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--recon") {
      o->recon = v;
    } else if (!zorl::tools::ParseInt(v, 2, 8, &o->slices) || (o->slices != 2 && o->slices != 4 && o->slices != 8)) {
      return Fail("bad value '" + v + "' for --slices (2, 4 or 8)");
    }
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  if (o->slices > 0 && (o->half || files[1] == "-")) return Fail("--slices takes neither --half nor '-' as OUTPUT");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

// The file an output name leads to when it is there ('-': standard output).
bool OutputIdentity(const std::string& name, struct stat* st) {
  return name == "-" ? fstat(STDOUT_FILENO, st) == 0 : stat(name.c_str(), st) == 0;
}

// Why the outputs cannot be written as named, or an empty text: an output
// that is the input file (opening it empties it before it is read), or two
// outputs that would end up in one file ('-' twice, one name twice, or two
// names of one file) and be mixed. Checked before anything is opened for
// writing.
std::string OutputClash(const Options& o, FILE* in) {
  std::vector<std::pair<std::string, std::string>> outputs;  // what names it, the name
  if (o.slices == 0) {
    outputs.emplace_back("OUTPUT", o.output);
  } else {
    for (int64_t i = 0; i < o.slices; ++i) {
      outputs.emplace_back("OUTPUT." + std::to_string(i), o.output + "." + std::to_string(i));
    }
  }
  if (!o.recon.empty()) outputs.emplace_back("--recon", o.recon);
  struct stat input {};
  const bool inputIsFile = fstat(fileno(in), &input) == 0 && S_ISREG(input.st_mode);
  std::vector<struct stat> seen(outputs.size());
  std::vector<bool> isFile(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& [role, name] = outputs[i];
    isFile[i] = OutputIdentity(name, &seen[i]) && S_ISREG(seen[i].st_mode);
    if (inputIsFile && isFile[i] && seen[i].st_dev == input.st_dev && seen[i].st_ino == input.st_ino) {
      return role + " '" + name + "' is the input '" + o.input + "': writing it would empty it before it is read";
    }
    for (size_t j = 0; j < i; ++j) {
      const bool sameFile =
          isFile[i] && isFile[j] && seen[i].st_dev == seen[j].st_dev && seen[i].st_ino == seen[j].st_ino;
      if (name == outputs[j].second || sameFile) {
        return role + " '" + name + "' and " + outputs[j].first + " '" + outputs[j].second + "' are one " +
               (name == "-" ? "standard output" : "file") + ": the two would be mixed";
      }
    }
  }
  return {};
}

char TypeLetter(int32_t t) { return t == kFrameI ? 'I' : t == kFrameP ? 'P' : t == kFrameR ? 'R' : 'S'; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The encoder of each band of the picture (one band unless --slices), its
// stream and where its rows start in the picture.
struct Band {
  _CodecInstanceStruct* inst;
  FILE* out;
  std::string name;
  int32_t top;
};

// Band b's rows of the whole picture into its encoder's input planes.
void CopyBand(const std::vector<std::vector<uint8_t>>& planes, int32_t W, int32_t chroma, const Band& b) {
  _CodecInstanceStruct* inst = b.inst;
  const int32_t h = inst->Height;
  const int32_t ctop = chroma == 1 ? b.top : b.top / 2, ch = chroma == 1 ? h : h / 2;
  std::memcpy(inst->InputY, planes[0].data() + static_cast<size_t>(b.top) * W, static_cast<size_t>(W) * h);
  std::memcpy(inst->InputU, planes[1].data() + static_cast<size_t>(ctop) * (W / 2), static_cast<size_t>(W / 2) * ch);
  std::memcpy(inst->InputV, planes[2].data() + static_cast<size_t>(ctop) * (W / 2), static_cast<size_t>(W / 2) * ch);
}

// The bands' reconstructions stacked into the whole picture's planes.
void StackReconstruction(const std::vector<Band>& bands, int32_t W, int32_t chroma,
                         std::vector<std::vector<uint8_t>>* planes) {
  for (const Band& b : bands) {
    const int32_t h = b.inst->Height;
    const int32_t ctop = chroma == 1 ? b.top : b.top / 2, ch = chroma == 1 ? h : h / 2;
    std::memcpy((*planes)[0].data() + static_cast<size_t>(b.top) * W, b.inst->RefY, static_cast<size_t>(W) * h);
    std::memcpy((*planes)[1].data() + static_cast<size_t>(ctop) * (W / 2), b.inst->RefU,
                static_cast<size_t>(W / 2) * ch);
    std::memcpy((*planes)[2].data() + static_cast<size_t>(ctop) * (W / 2), b.inst->RefV,
                static_cast<size_t>(W / 2) * ch);
  }
}

// Codes the current picture in every band: at once, one band a thread,
// when worker threads are allowed and there is more than one band, else
// one after another. Bands of one picture share nothing they write: each
// codes into its own instance and reads only its neighbours' reference
// pictures, which rotate after every band is coded; the streams are the
// same either way. The parallel bands' own band loops then run on the
// band's thread (the run time does not nest teams). Returns CodecCompress's
// result per band.
std::vector<int32_t> CompressBands(const std::vector<Band>& bands, bool parallel) {
  std::vector<int32_t> coded(bands.size(), 0);
  const int32_t count = static_cast<int32_t>(bands.size());
  if (parallel && count > 1) {
#pragma omp parallel for schedule(static, 1) num_threads(count)
    for (int32_t i = 0; i < count; ++i) coded[i] = CodecCompress(bands[i].inst, 1);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      coded[i] = CodecCompress(bands[i].inst, 1);
      if (coded[i] != 1) break;
    }
  }
  return coded;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  // Worker threads wait without spinning: that needs a start with the
  // policy set, made before anything is read (standard input included).
  // A run without them never starts a team and keeps its one start.
  if (o.threads > 0) zorl::platform::StartAgainWithPassiveOpenMpWait(argv, environ);

  FILE* in = zorl::tools::OpenInput(o.input);
  if (in == nullptr) return Fail("cannot open " + o.input + ": " + std::strerror(errno));
  if (const std::string clash = OutputClash(o, in); !clash.empty()) return Fail(clash);
  zorl::tools::PictureReader reader;
  if (!reader.Open(in, o.raw)) return Fail(o.input + ": " + reader.Error());
  const PictureFormat format = zorl::tools::EffectiveFormat(reader, o);
  int32_t W = 0, H = 0;
  std::string error;
  if (!zorl::tools::CodedSize(format, o, &W, &H, &error)) return Fail(error);
  zorl::tools::SliceLayout layout;
  if (o.slices > 0) {
    if (!zorl::tools::FindSliceLayout(format.width, format.height, static_cast<int32_t>(o.slices), &layout, &error)) {
      return Fail(error);
    }
    H = layout.codedHeight();
  }

  ZorlInitCommonProcessState();
  const std::vector<int32_t> bandHeights = o.slices > 0 ? layout.heights : std::vector<int32_t>{H};
  const std::string capacity = zorl::tools::SectionCapacityWarning(W, bandHeights, format.chroma);
  if (!capacity.empty()) std::fprintf(stderr, "zorl-enc: %s\n", capacity.c_str());
  const double fps = static_cast<double>(format.rateNum) / format.rateDen;
  std::unique_ptr<zorl::tools::CodecSession> single;
  std::unique_ptr<zorl::tools::SliceEncoders> sliced;
  std::vector<Band> bands;
  if (o.slices == 0) {
    single = std::make_unique<zorl::tools::CodecSession>(zorl::tools::CodecSession::kEncoder, W, H, format.chroma);
    if (!single->ok()) {
      std::fprintf(stderr, "zorl-enc: cannot set up an encoder of %dx%d\n", W, H);
      return 1;
    }
    bands.push_back({single->get(), nullptr, o.output, 0});
  } else {
    sliced = std::make_unique<zorl::tools::SliceEncoders>(layout, format.chroma);
    if (!sliced->ok()) {
      std::fprintf(stderr, "zorl-enc: cannot set up %lld slice encoders of %dx%d\n", static_cast<long long>(o.slices),
                   W, H);
      return 1;
    }
    int32_t top = 0;
    for (size_t i = 0; i < sliced->count(); ++i) {
      bands.push_back({sliced->at(i), nullptr, o.output + "." + std::to_string(i), top});
      top += layout.heights[i];
    }
  }
  for (Band& b : bands) {
    // Each band takes the share of the rate its rows take of the picture.
    zorl::tools::EncoderOptions bandOptions = o;
    bandOptions.kbps = std::max<int64_t>(1, o.kbps * b.inst->Height / H);
    if (!zorl::tools::ConfigureEncoder(b.inst, bandOptions, format, &error)) {
      std::fprintf(stderr, "zorl-enc: %s\n", error.c_str());
      return 1;
    }
  }
  for (Band& b : bands) {
    b.out = zorl::tools::OpenOutput(b.name);
    if (b.out == nullptr) return Fail("cannot write " + b.name + ": " + std::strerror(errno));
  }
  FILE* reconFile = nullptr;
  PictureFormat reconFormat = format;
  reconFormat.width = W;
  reconFormat.height = H;
  if (!o.recon.empty()) {
    reconFile = zorl::tools::OpenOutput(o.recon);
    if (reconFile == nullptr) return Fail("cannot write " + o.recon + ": " + std::strerror(errno));
  }
  zorl::tools::PictureWriter recon(reconFile, zorl::tools::EndsWith(o.recon, ".y4m"), reconFormat);
  const int32_t CH = format.chroma == 1 ? H : H / 2;
  std::vector<std::vector<uint8_t>> whole;  // the whole picture of a sliced run
  if (sliced) {
    whole = {std::vector<uint8_t>(static_cast<size_t>(W) * H), std::vector<uint8_t>(static_cast<size_t>(W / 2) * CH),
             std::vector<uint8_t>(static_cast<size_t>(W / 2) * CH)};
  }

  const bool progress = isatty(fileno(stderr)) != 0 && !o.verbose;
  const auto start = std::chrono::steady_clock::now();
  double lastShown = 0.0;
  int status = 0;
  int64_t frames = 0, bytes = 0;
  zorl::tools::DropCounter drops;
  // Every byte is read from the input before it is used: a cut picture is
  // refused.
  zorl::tools::PageBuffer picture(format.FrameBytes());
  if (picture.size() != format.FrameBytes()) return Fail("out of memory for a picture");
  // A planar picture as wide as the coded one is read straight into the
  // encoder's source planes, the rows below it filled as LoadInput fills
  // them: through the picture buffer every byte was written twice, and the
  // first picture touched 3 MB more of fresh memory at 1080.
  _CodecInstanceStruct* const whole0 = bands[0].inst;
  const bool direct = !sliced && !o.half && format.layout == zorl::tools::RawLayout::kPlanar &&
                      format.width == W && format.height <= H && format.ChromaWidth() == W / 2 &&
                      format.ChromaHeight() <= CH && whole0->InputY != nullptr && whole0->InputU != nullptr &&
                      whole0->InputV != nullptr;
  const size_t lumaRead = static_cast<size_t>(W) * format.height;
  const size_t chromaRead = static_cast<size_t>(W / 2) * format.ChromaHeight();
  const size_t lumaRest = static_cast<size_t>(W) * H - lumaRead;
  const size_t chromaRest = static_cast<size_t>(W / 2) * CH - chromaRead;
  while (status == 0 && (o.frames < 0 || frames < o.frames)) {
    const int got = direct ? reader.Read(std::span<uint8_t>(whole0->InputY, lumaRead),
                                         std::span<uint8_t>(whole0->InputU, chromaRead),
                                         std::span<uint8_t>(whole0->InputV, chromaRead))
                           : reader.Read(picture.bytes());
    if (got == 0) break;
    if (got < 0) {
      std::fprintf(stderr, "zorl-enc: %s: picture %lld: %s\n", o.input.c_str(), static_cast<long long>(frames),
                   reader.Error().c_str());
      status = 1;
      break;
    }
    bool loaded = true;
    if (sliced) {
      uint8_t* const planes[3] = {whole[0].data(), whole[1].data(), whole[2].data()};
      loaded = zorl::tools::LoadSourcePlanes(planes, W, H, format, picture.bytes());
      if (loaded) {
        for (const Band& b : bands) CopyBand(whole, W, format.chroma, b);
      }
    } else if (direct) {
      std::memset(whole0->InputY + lumaRead, 0, lumaRest);
      std::memset(whole0->InputU + chromaRead, 128, chromaRest);
      std::memset(whole0->InputV + chromaRead, 128, chromaRest);
    } else {
      loaded = zorl::tools::LoadInput(bands[0].inst, o, format, picture.bytes());
    }
    if (!loaded) {
      std::fprintf(stderr, "zorl-enc: picture %lld could not be converted\n", static_cast<long long>(frames));
      status = 1;
      break;
    }
    for (const Band& b : bands) drops.Arm(b.inst);
    const std::vector<int32_t> coded = CompressBands(bands, sliced && o.threads > 0);
    for (size_t i = 0; i < bands.size(); ++i) {
      _CodecInstanceStruct* inst = bands[i].inst;
      if (coded[i] != 1) {
        std::fprintf(stderr, "zorl-enc: picture %lld could not be coded\n", static_cast<long long>(frames));
        status = 1;
        break;
      }
      const size_t n = static_cast<size_t>(inst->LastFrameSize);
      const std::string unfit = drops.Count(inst);
      const std::string where = sliced ? " slice " + std::to_string(i) : "";
      if (!unfit.empty()) {
        std::fprintf(stderr, "zorl-enc: warning: picture %lld%s dropped: %s\n", static_cast<long long>(frames),
                     where.c_str(), unfit.c_str());
      }
      if (std::fwrite(inst->OutputBuffer, 1, n, bands[i].out) != n) {
        std::fprintf(stderr, "zorl-enc: cannot write %s: %s\n", bands[i].name.c_str(), std::strerror(errno));
        return 1;
      }
      if (o.verbose) {
        std::fprintf(stderr, "frame=%lld%s type=%c bytes=%zu q=%d\n", static_cast<long long>(frames), where.c_str(),
                     TypeLetter(inst->LastFrameType), n, inst->Quantizer);
      }
      bytes += static_cast<int64_t>(n);
    }
    if (status != 0) break;
    // Linked bands rotate only once every band of the picture is coded: a
    // band's vectors read its neighbours' reference lines until then.
    if (sliced) sliced->Rotate();
    if (reconFile != nullptr) {
      bool written;
      if (sliced) {
        StackReconstruction(bands, W, format.chroma, &whole);
        written = recon.Write(whole[0].data(), whole[1].data(), whole[2].data(), W, H);
      } else {
        written = recon.Write(bands[0].inst->RefY, bands[0].inst->RefU, bands[0].inst->RefV, W, H);
      }
      if (!written) {
        std::fprintf(stderr, "zorl-enc: cannot write %s: %s\n", o.recon.c_str(), std::strerror(errno));
        return 1;
      }
    }
    ++frames;
    const double t = Seconds(start);
    if (progress && t - lastShown >= 0.5) {
      lastShown = t;
      std::fprintf(stderr, "\rframes=%lld fps=%.1f kbps=%.0f ", static_cast<long long>(frames), frames / t,
                   bytes * 8.0 / 1024.0 * fps / frames);
    }
  }
  if (progress && lastShown > 0.0) std::fputc('\n', stderr);
  const double t = std::max(Seconds(start), 1e-9);
  bool closed = zorl::tools::CloseFile(reconFile);
  for (Band& b : bands) closed = zorl::tools::CloseFile(b.out) && closed;
  if (!closed) {
    std::fprintf(stderr, "zorl-enc: cannot finish writing the output\n");
    return 1;
  }
  zorl::tools::CloseFile(in);
  if (drops.unfitDrops() > 0) {
    std::fprintf(stderr, "zorl-enc: %lld of %lld %s could not fit and were dropped\n",
                 static_cast<long long>(drops.unfitDrops()), static_cast<long long>(frames * bands.size()),
                 sliced ? "slices" : "pictures");
    status = 1;
  }
  std::fprintf(stderr, "frames=%lld bytes=%lld kbps=%.1f fps=%.1f dropped=%lld unfit=%lld\n",
               static_cast<long long>(frames), static_cast<long long>(bytes),
               frames > 0 ? bytes * 8.0 / 1024.0 * fps / frames : 0.0, frames / t,
               static_cast<long long>(drops.rateDrops()), static_cast<long long>(drops.unfitDrops()));
  return status;
}
