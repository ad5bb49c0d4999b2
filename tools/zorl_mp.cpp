// zorl-mp: multi-pass encoding. A first pass codes the sequence with the
// rate control while the re-encoder keeps every frame in temporary files of
// a private folder; the re-encoder then balances the rate to the target
// (and spends what is left on the worst scenes, or codes the sequence again
// from its statistics log) and writes the stream that zorl-dec reads.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Components/compressor/multipass/multipass.h"
#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/encoder/compress_frame.h"
#include "tools/codec_session.h"
#include "tools/encoder_options.h"
#include "tools/picture_files.h"

namespace {

using zorl::tools::PictureFormat;

// This is a printf format: its one %s takes the option text shared with the other encoder tool
// code, so a literal percent sign added here would have to be doubled.
constexpr const char* kUsage =
    "usage: zorl-mp [options] --target KBPS [--quality-up] [--by-log] INPUT OUTPUT\n"
    "Codes 8-bit pictures in several passes so that the stream's rate meets\n"
    "the target: a first pass with the rate control, then frames coded again\n"
    "with coarser quantisers until the rate is at most the target. The\n"
    "statistics log rezirMP.txt is written in the current directory; the\n"
    "frames are kept in a private folder under $TMPDIR (else /tmp).\n"
    "%s"
    "  --target KBPS the rate to meet, kbit/s (1 kbit = 1024 bits)\n"
    "  --quality-up  then spend the spare rate on the worst scenes\n"
    "  --by-log      then code the whole sequence again from the log\n"
    "  -v            one line per frame of the output: index, type, bytes,\n"
    "                quantiser, PSNR\n"
    "  --help        this text\n";

// Deriving from EncoderOptions lets Parse hand the same object to ParseEncoderOption. A target of
// 0 means not given, since the option itself accepts only 1 and up.
struct Options : zorl::tools::EncoderOptions {
  std::string input, output;
  int64_t target = 0;
  bool qualityUp = false;
  bool byLog = false;
  bool verbose = false;
};

// Returns 2 so that callers can report and leave in one statement. Failures after the temporary
// folder exists don't come through here; they set status to 1 instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-mp: %s\n", message.c_str());
  return 2;
}

// Returns -1 when the program should go on; any other value is the exit status, 0 after the help
// text and 2 after an error.
int Parse(int argc, char** argv, Options* o) {
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" and an empty argument count as file names, as does everything after "--". The
    // empty test must come before a[0] is looked at.
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help" || a == "-h") {
      std::printf(kUsage, zorl::tools::kEncoderOptionsUsage);
      return 0;
    } else if (a == "--quality-up") {
      o->qualityUp = true;
    } else if (a == "--by-log") {
      o->byLog = true;
    } else if (a == "-v") {
      o->verbose = true;
    } else if (a == "--target") {
      if (i + 1 >= argc) return Fail("option --target needs a value");
      const std::string v = argv[++i];
      // The upper bound of 1000000 keeps the later cast of the target to int32_t lossless.
      if (!zorl::tools::ParseInt(v, 1, 1000000, &o->target)) return Fail("bad value '" + v + "' for --target");
    } else {
      std::string error;
      // The index goes by pointer so that an option with a value can step over it. A negative
      // result is an error with its text, 0 an option the shared parser doesn't know.
      const int shared = zorl::tools::ParseEncoderOption(argc, argv, &i, o, &error);
      if (shared < 0) return Fail(error);
      if (shared == 0) return Fail("unknown option '" + a + "' (try --help)");
    }
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  if (o->target <= 0) return Fail("--target KBPS is required");
  if (o->qualityUp && o->byLog) return Fail("--quality-up and --by-log exclude each other");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

// The source pictures, kept whole: the re-encoder asks for any of them.
std::vector<std::vector<uint8_t>> g_pictures;
// The callbacks are plain function pointers without a user argument, so what they need sits in
// these globals. main must fill them before the encoder starts.
PictureFormat g_format;
zorl::tools::EncoderOptions g_options;
std::string g_folder;  // private temporary folder, with a trailing '/'

void GetOriginal(int32_t n, _CodecInstanceStruct* inst) {
  // A number outside the sequence loads nothing and leaves the instance's input as it was.
  if (n >= 0 && static_cast<size_t>(n) < g_pictures.size()) zorl::tools::LoadInput(inst, g_options, g_format, g_pictures[n]);
}
void TempFolder(char* out) { std::snprintf(out, kMpPathChars, "%s", g_folder.c_str()); }
void RemoveTemp(const char* path) { std::remove(path); }

// Any type other than the three named ones prints as S.
char TypeLetter(int32_t t) { return t == kFrameI ? 'I' : t == kFrameP ? 'P' : t == kFrameR ? 'R' : 'S'; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;

  FILE* in = zorl::tools::OpenInput(o.input);
  if (in == nullptr) return Fail("cannot open " + o.input + ": " + std::strerror(errno));
  zorl::tools::PictureReader reader;
  if (!reader.Open(in, o.raw)) return Fail(o.input + ": " + reader.Error());
  g_format = zorl::tools::EffectiveFormat(reader, o);
  for (;;) {
    // A negative frame count means no limit. The test comes before the read, so with a limit of 10
    // an eleventh picture is never read.
    if (o.frames >= 0 && static_cast<int64_t>(g_pictures.size()) >= o.frames) break;
    std::vector<uint8_t> picture;
    const int got = reader.Read(picture);
    if (got == 0) break;
    if (got < 0) return Fail(o.input + ": picture " + std::to_string(g_pictures.size()) + ": " + reader.Error());
    g_pictures.push_back(std::move(picture));
  }
  zorl::tools::CloseFile(in);
  if (g_pictures.empty()) return Fail(o.input + ": no picture");
  // Picture numbers are passed as int32_t from here on, so the count must stay well inside that
  // range.
  if (g_pictures.size() > INT32_MAX / 2) return Fail(o.input + ": too many pictures");
  g_options = o;
  int32_t W = 0, H = 0;
  std::string error;
  if (!zorl::tools::CodedSize(g_format, o, &W, &H, &error)) return Fail(error);

  // The private folder goes where TMPDIR says (an absolute path), else to
  // /tmp: a caller that runs several at once can tell its own apart.
  std::string base = "/tmp";
  // An unset or relative TMPDIR is ignored. Trailing slashes are then dropped, so "/var/tmp//"
  // gives "/var/tmp/zorl-mp.XXXXXX", while a bare "/" is kept and gets no second slash.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::vector<char> folderTemplate(base.begin(), base.end());
  if (base != "/") folderTemplate.push_back('/');
  // Going through std::string leaves out the literal's own terminating zero; the one pushed after
  // the loop ends the path.
  for (const char c : std::string("zorl-mp.XXXXXX")) folderTemplate.push_back(c);
  folderTemplate.push_back('\0');
  // mkdtemp replaces the X characters in place, which is why the path is a writable buffer. From
  // here on errors set status rather than return, so that the cleanup at the end still runs.
  if (mkdtemp(folderTemplate.data()) == nullptr) {
    return Fail("cannot make a temporary folder in " + base + ": " + std::strerror(errno));
  }
  g_folder = std::string(folderTemplate.data()) + "/";
  MP_CB_GetOriginal = &GetOriginal;
  MP_CB_GetTempFolderName = &TempFolder;
  MP_CB_RemoveTempFile = &RemoveTemp;

  ZorlInitCommonProcessState();
  zorl::tools::CodecSession enc(zorl::tools::CodecSession::kEncoder, W, H, g_format.chroma);
  int status = 0;
  // first takes the frames and log entries of the first pass; again is set up from them and
  // carries the later passes. Both stay open until the output is written.
  MP_Context first, again;
  if (!enc.ok()) {
    std::fprintf(stderr, "zorl-mp: cannot set up an encoder of %dx%d\n", W, H);
    status = 1;
  } else if (MP_Init(3, &first, enc.get()) != 0) {
    std::fprintf(stderr, "zorl-mp: cannot make the temporary files in %s\n", g_folder.c_str());
    status = 1;
  }
  _CodecInstanceStruct* inst = enc.get();
  if (status == 0) {
    if (!zorl::tools::ConfigureEncoder(inst, o, g_format, &error)) {
      std::fprintf(stderr, "zorl-mp: %s\n", error.c_str());
      status = 1;
    }
    // Set after ConfigureEncoder, so the target replaces any rate that call may have stored.
    inst->BitRate = static_cast<int32_t>(o.target);
    // First pass: the rate control chooses types and quantisers.
    for (size_t n = 0; n < g_pictures.size() && status == 0; ++n) {
      GetOriginal(static_cast<int32_t>(n), inst);
      // Only a result of 1 counts as coded. Anything else ends the pass, and every later stage is
      // skipped because it tests status.
      if (CodecCompress(inst, n == 0 ? 0 : -1) != 1) {
        std::fprintf(stderr, "zorl-mp: picture %zu could not be coded\n", n);
        status = 1;
        break;
      }
      MP_FrameInfo rec;
      // The record describes the picture just coded, so it must be taken before the next
      // CodecCompress. It goes both to the temporary files and to the log that --by-log uses.
      MP_SetFrameInfo(inst, &rec);
      MP_WriteTempFrame(&first, &rec);
      MP_WriteLog(&first, &rec);
    }
  }
  if (status == 0) {
    std::fprintf(stderr, "first pass: ");
    std::fflush(stderr);
  }
  // Later passes: the re-encoder presets type and quantiser.
  if (status == 0 && MP_Init(2, &again, inst) != 0) {
    std::fprintf(stderr, "zorl-mp: cannot read back the first pass\n");
    status = 1;
  }
  if (status == 0) {
    // The rate is in bits per second and is shown in units of 1024: 1536000 prints as 1500.000
    // kbit/s.
    const int64_t firstRate = MP_CountBitrate(&again);
    std::fprintf(stderr, "%.3f kbit/s, target %lld kbit/s\n", firstRate / 1024.0, static_cast<long long>(o.target));
    // Switched only now, because the first pass must run under the rate control and the calls
    // below with preset values.
    inst->PassMode = 2;
    if (o.byLog && MP_ReEncodeByLog(&again) != 0) {
      std::fprintf(stderr, "zorl-mp: the sequence could not be coded again from the log\n");
      status = 1;
    }
    // Balancing runs in every mode: after the recoding with --by-log, and before the spare rate is
    // spent with --quality-up.
    if (status == 0) MP_Balance(&again);
    if (status == 0 && o.qualityUp) MP_QualityUp(&again);
  }
  if (status == 0) {
    // Opened only once all passes have succeeded, so a failed run doesn't touch an existing
    // output. The result of closing is checked too, since buffered data may fail to be written
    // only then.
    FILE* out = zorl::tools::OpenOutput(o.output);
    if (out == nullptr) {
      std::fprintf(stderr, "zorl-mp: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
      status = 1;
    } else if (MP_WriteOutput(out, &again) != 0 || !zorl::tools::CloseFile(out)) {
      std::fprintf(stderr, "zorl-mp: cannot write %s\n", o.output.c_str());
      status = 1;
    }
  }
  if (status == 0) {
    if (o.verbose) {
      for (const MP_FrameInfo& r : again.records) {
        std::fprintf(stderr, "frame=%d type=%c bytes=%d q=%d psnr=%.3f\n", r.frameNumber, TypeLetter(r.frameType),
                     r.size, r.quant, static_cast<double>(r.psnr));
      }
    }
    MP_PrintStat(&again);
  }
  // Reached after failures as well. rmdir removes only an empty folder, so both contexts are
  // closed before it.
  MP_Close(&again);
  MP_Close(&first);
  rmdir(folderTemplate.data());
  return status;
}
