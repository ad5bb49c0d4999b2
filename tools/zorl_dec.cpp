// zorl-dec: decodes a ZOR-L3 stream (length-prefixed frames) into planar or
// YUV4MPEG2 pictures at the coded size. A refused frame repeats the last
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
#include "tools/codec_session.h"
#include "tools/picture_files.h"

namespace {

using zorl::tools::PictureFormat;

constexpr const char* kUsage =
    "usage: zorl-dec [options] INPUT OUTPUT\n"
    "Decodes a ZOR-L3 stream (length-prefixed frames) into pictures at the\n"
    "coded size: YUV4MPEG2 when OUTPUT ends in .y4m, else planar. '-' reads\n"
    "standard input or writes standard output.\n"
    "  -c 420|422    chroma of the stream (default 420)\n"
    "  -t N          worker threads (default 0)\n"
    "  --crop WxH    write only the top-left WxH of each picture\n"
    "  --help        this text\n"
    "Exit status: 0 every frame decoded, 1 a frame was refused (the last\n"
    "picture is repeated for it), 2 bad arguments or unreadable input.\n";

// Larger than any frame an encoder can write (and than the predecoder's
// work buffer): a prefix beyond it is damage, not a frame.
constexpr uint32_t kMaxFrameBody = 2800000;

struct Options {
  std::string input, output;
  int32_t chroma = 0;
  int64_t threads = 0;
  int32_t cropW = 0, cropH = 0;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "zorl-dec: %s\n", message.c_str());
  return 2;
}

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
    if (a != "-c" && a != "-t" && a != "--crop") return Fail("unknown option '" + a + "' (try --help)");
    if (i + 1 >= argc) return Fail("option " + a + " needs a value");
    const std::string v = argv[++i];
    bool good = true;
    if (a == "-c") {
      good = v == "420" || v == "422";
      o->chroma = v == "422" ? 1 : 0;
    } else if (a == "-t") {
      good = zorl::tools::ParseInt(v, 0, 64, &o->threads);
    } else {
      good = zorl::tools::ParseSize(v, &o->cropW, &o->cropH) && o->cropW % 2 == 0 && o->cropH % 2 == 0;
    }
    if (!good) return Fail("bad value '" + v + "' for " + a);
  }
  if (files.size() != 2) return Fail("need INPUT and OUTPUT (try --help)");
  o->input = files[0];
  o->output = files[1];
  return -1;
}

// One frame of the stream: prefix and body. Returns 1 for a whole frame, 0
// at the clean end, -1 when the stream is cut or its prefix is impossible
// (message set); frame then holds what there was.
int ReadFrame(FILE* in, std::vector<uint8_t>& frame, std::string* message) {
  uint8_t prefix[4];
  const size_t got = std::fread(prefix, 1, 4, in);
  if (got == 0) return 0;
  if (got < 4) {
    *message = "the stream ends inside a length prefix";
    return -1;
  }
  const uint32_t body = GetLE_INT(prefix);
  if (body < static_cast<uint32_t>(kFrameHeaderSize) || body > kMaxFrameBody) {
    *message = "impossible frame length " + std::to_string(body);
    return -1;
  }
  frame.resize(4 + static_cast<size_t>(body));
  std::memcpy(frame.data(), prefix, 4);
  const size_t n = std::fread(frame.data() + 4, 1, body, in);
  if (n < body) {
    frame.resize(4 + n);
    *message = "the stream ends inside the frame (" + std::to_string(n) + " of " + std::to_string(body) + " bytes)";
    return -1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;

  FILE* in = zorl::tools::OpenInput(o.input);
  if (in == nullptr) return Fail("cannot open " + o.input + ": " + std::strerror(errno));

  std::vector<uint8_t> frame;
  std::string message;
  int got = ReadFrame(in, frame, &message);
  if (got == 0) return Fail(o.input + ": empty stream");
  int32_t type = 0, W = 0, H = 0, flag = 0;
  if (frame.size() < 7 || CodecReadHeader(std::span<const uint8_t>(frame).subspan(4), &type, &W, &H, &flag) != 3) {
    return Fail(o.input + ": not a ZOR-L3 stream" + (got < 0 ? " (" + message + ")" : ""));
  }
  if (W <= 0 || H <= 0 || W % 16 != 0 || H % 16 != 0) {
    return Fail(o.input + ": the first frame names an impossible size " + std::to_string(W) + "x" + std::to_string(H));
  }

  ZorlInitCommonProcessState();
  zorl::tools::CodecSession dec(zorl::tools::CodecSession::kDecoder, W, H, o.chroma);
  if (!dec.ok() || dec->Width != W || dec->Height != H) {
    std::fprintf(stderr, "zorl-dec: cannot set up a decoder of %dx%d\n", W, H);
    return 2;
  }
  _CodecInstanceStruct* inst = dec.get();
  inst->Threads = static_cast<int32_t>(o.threads);
  inst->VideoOutFormat = kVideoOutPlanar;

  PictureFormat format;
  format.width = o.cropW > 0 ? o.cropW : W;
  format.height = o.cropH > 0 ? o.cropH : H;
  format.chroma = o.chroma;
  if (format.width > W || format.height > H) {
    return Fail("--crop " + std::to_string(o.cropW) + "x" + std::to_string(o.cropH) + " is larger than the coded size " +
                std::to_string(W) + "x" + std::to_string(H));
  }
  FILE* out = zorl::tools::OpenOutput(o.output);
  if (out == nullptr) return Fail("cannot write " + o.output + ": " + std::strerror(errno));
  zorl::tools::PictureWriter writer(out, zorl::tools::EndsWith(o.output, ".y4m"), format);

  int status = 0;
  for (int64_t index = 0; got != 0; ++index) {
    bool decoded = false;
    if (got > 0) {
      decoded = CodecDecompressFrame(inst, frame, 0, nullptr, nullptr, nullptr, 0, 0) != 0;
      if (!decoded) std::fprintf(stderr, "zorl-dec: frame %lld refused\n", static_cast<long long>(index));
    } else {
      std::fprintf(stderr, "zorl-dec: frame %lld: %s\n", static_cast<long long>(index), message.c_str());
    }
    if (!decoded) status = 1;
    // The decoded picture is the reference now; after a dropped or refused
    // frame the reference is the last picture, shown again.
    if (!writer.Write(inst->RefY, inst->RefU, inst->RefV, W, H)) {
      std::fprintf(stderr, "zorl-dec: cannot write %s: %s\n", o.output.c_str(), std::strerror(errno));
      return 2;
    }
    if (got < 0) break;  // nothing after a cut or impossible prefix can be found
    got = ReadFrame(in, frame, &message);
  }
  if (!zorl::tools::CloseFile(out)) {
    std::fprintf(stderr, "zorl-dec: cannot finish writing %s\n", o.output.c_str());
    return 2;
  }
  zorl::tools::CloseFile(in);
  return status;
}
