// zorl-dec: decodes a ZOR-L3 stream (length-prefixed frames) into pictures
// at the coded size, written by the decoder's output step in the layout
// asked for. A refused frame repeats the last
// picture; the exit status then says so.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "tools/picture_files.h"
#include "tools/picture_output.h"
#include "tools/stream_decode.h"

namespace {

using zorl::tools::PictureFormat;

// Turns the command line into an Options, then lets DecodeStream pull frames from the input and
// call back into main's two lambdas. The first runs once, when the coded size is known: it settles
// the picture size, builds the PictureOutput, aims the shared request at it and opens the output
// file. The second runs after each frame and writes the picture. Both work on main's locals by
// reference, so these must outlive the DecodeStream call. The status DecodeStream returns becomes
// the exit status unless closing the output fails.
constexpr const char* kUsage =
    "usage: zorl-dec [options] INPUT OUTPUT\n"
    "       zorl-dec [options] --null INPUT\n"
    "Decodes a ZOR-L3 stream (length-prefixed frames) into pictures at the\n"
    "coded size: YUV4MPEG2 when OUTPUT ends in .y4m, else planar. '-' reads\n"
    "standard input or writes standard output.\n"
    "  -c 420|422    chroma of the stream (default 420)\n"
    "  -f LAYOUT     output layout: planar (default), yuy2, uyvy, v210 (rows\n"
    "                of 128-byte groups), bmp24 (one BMP file per picture,\n"
    "                one after another) or rgb32 (A R G B; 4:2:0 only)\n"
    "  -t N          the instance's worker-thread count (default 0); it sets\n"
    "                the encoder's parallel bands only: decoding, prediction,\n"
    "                filters and output all run on the calling thread\n"
    "  --crop WxH    write only the top-left WxH of each picture\n"
    "  --null        decode every frame and run the output step into memory,\n"
    "                but write nothing (no OUTPUT): for benchmarks. Planar\n"
    "                pictures have no output step: they are written straight\n"
    "                from the decoder's picture\n"
    "  --help        this text\n"
    "Exit status: 0 every frame decoded, 1 a frame was refused (the last\n"
    "picture is repeated for it), 2 bad arguments or unreadable input.\n";

struct Options {
  std::string input, output;
  int32_t chroma = 0;
  int64_t threads = 0;
  // 0 means no crop: the coded width or height is used.
  int32_t cropW = 0, cropH = 0;
  zorl::tools::OutputLayout layout = zorl::tools::OutputLayout::kPlanar;
  bool null = false;  // decode and convert, write nothing
};

// Returns the exit status for bad arguments or input, so callers can print and leave in one
// statement; inside the size callback only the message matters.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-dec: %s\n", message.c_str());
  return 2;
}

// Returns -1 when decoding should go on, else the exit status: 0 after the help text, 2 after an
// error.
int Parse(int argc, char** argv, Options* o) {
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone '-' is a file name (standard input or output), and after "--" even names that begin
    // with a dash are files.
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (a == "--null") {
      o->null = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Checked before the value is looked for, so a mistyped last option is reported as unknown,
    // not as lacking a value.
    if (a != "-c" && a != "-t" && a != "--crop" && a != "-f") return Fail("unknown option '" + a + "' (try --help)");
    if (i + 1 >= argc) return Fail("option " + a + " needs a value");
    // The next argument is taken whatever it looks like: in "-t --null" the text "--null" is the
    // value of -t.
    const std::string v = argv[++i];
    bool good = true;
    if (a == "-c") {
      good = v == "420" || v == "422";
      o->chroma = v == "422" ? 1 : 0;
    } else if (a == "-t") {
      good = zorl::tools::ParseInt(v, 0, 64, &o->threads);
    } else if (a == "-f") {
      good = zorl::tools::ParseOutputLayout(v, &o->layout);
    } else {
      // Both sides must be even because 4:2:0 chroma has half the luma's columns and rows:
      // 1920x1080 passes, 1919x1080 is refused.
      good = zorl::tools::ParseSize(v, &o->cropW, &o->cropH) && o->cropW % 2 == 0 && o->cropH % 2 == 0;
    }
    if (!good) return Fail("bad value '" + v + "' for " + a);
  }
  if (o->null) {
    if (files.size() != 1) return Fail("--null takes INPUT only, no OUTPUT (try --help)");
    o->input = files[0];
    return -1;
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;

  FILE* in = zorl::tools::OpenInput(o.input);
  if (in == nullptr) return Fail("cannot open " + o.input + ": " + std::strerror(errno));

  PictureFormat format;
  format.chroma = o.chroma;
  FILE* out = nullptr;
  std::unique_ptr<zorl::tools::PictureOutput> output;
  // With a null first destination DecodeStream runs no output step, so this stays inert until Aim
  // fills it.
  CodecVideoOutRequest request{nullptr, nullptr, nullptr, nullptr, 0, 0, kVideoOutNone};
  bool usable = true;
  const auto onSize = [&](int32_t W, int32_t H) {
    // For example, a 1920x1088 stream with --crop 1920x1080 gives 1080 rows; without a crop all
    // 1088 are written.
    format.width = o.cropW > 0 ? o.cropW : W;
    format.height = o.cropH > 0 ? o.cropH : H;
    if (format.width > W || format.height > H) {
      Fail("--crop " + std::to_string(o.cropW) + "x" + std::to_string(o.cropH) + " is larger than the coded size " +
           std::to_string(W) + "x" + std::to_string(H));
      return usable = false;
    }
    output = std::make_unique<zorl::tools::PictureOutput>(o.layout, format, zorl::tools::EndsWith(o.output, ".y4m"));
    const std::string unsupported = output->Unsupported();
    if (!unsupported.empty()) {
      Fail(unsupported);
      return usable = false;
    }
    // Must happen before this callback returns, since DecodeStream copies the request right
    // afterwards.
    output->Aim(&request);
    // The request is already aimed, so conversion still runs, while out stays null and no file is
    // opened.
    if (o.null) return true;
    // Opened only now, so a stream refused for its header, size or crop leaves an existing output
    // file untouched.
    out = zorl::tools::OpenOutput(o.output);
    if (out == nullptr) {
      Fail("cannot write " + o.output + ": " + std::strerror(errno));
      return usable = false;
    }
    return true;
  };
  // Also called for a refused frame, which is how the last picture gets written again and the
  // picture count keeps up with the frames.
  const auto onPicture = [&](const _CodecInstanceStruct* shown) {
    if (o.null || output->Write(out, shown)) return true;
    std::fprintf(stderr, "zorl-dec: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
    return false;
  };

  zorl::tools::FileSource source(in);
  zorl::tools::StreamDecodeOptions options;
  options.chroma = o.chroma;
  // The narrowing loses nothing, as Parse accepts only 0 to 64.
  options.threads = static_cast<int32_t>(o.threads);
  options.prefix = "zorl-dec: " + o.input + ": ";
  options.output = &request;
  int status = zorl::tools::DecodeStream(source, options, onSize, onPicture);
  // Buffered bytes may reach the disk only at the close, so a full disk can first show here and
  // overrides even a clean decode. out is null under --null or when decoding stopped before the
  // output was opened.
  if (out != nullptr && !zorl::tools::CloseFile(out)) {
    std::fprintf(stderr, "zorl-dec: cannot finish writing %s\n", o.output.c_str());
    status = 2;
  }
  // FileSource only borrows the handle, so it is closed here.
  zorl::tools::CloseFile(in);
  return status;
}
