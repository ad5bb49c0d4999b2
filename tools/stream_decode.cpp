#include "tools/stream_decode.h"

#include <cstring>
#include <span>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/cpu_dispatch.h"
#include "Lib/common/frame_format.h"
#include "Lib/decoder/decompress_frame.h"
#include "tools/codec_session.h"

namespace zorl::tools {

namespace {

// Larger than any frame an encoder writes (and than the predecoder's work
// buffer): a prefix beyond it is damage, not a frame.
constexpr uint32_t kMaxFrameBody = 2800000;

void Log(const StreamDecodeOptions& o, const std::string& line) {
  if (o.log != nullptr) std::fprintf(o.log, "%s%s\n", o.prefix.c_str(), line.c_str());
}

// One frame: prefix and body. 1 a whole frame, 0 the clean end, -1 a cut
// stream or an impossible prefix (message set).
int ReadFrame(ByteSource& in, std::vector<uint8_t>& frame, std::string* message) {
  uint8_t prefix[4];
  const size_t got = in.Read(prefix, 4);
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
  const size_t n = in.Read(frame.data() + 4, body);
  if (n < body) {
    frame.resize(4 + n);
    *message = "the stream ends inside the frame (" + std::to_string(n) + " of " + std::to_string(body) + " bytes)";
    return -1;
  }
  return 1;
}

}  // namespace

size_t MemorySource::Read(uint8_t* dst, size_t n) {
  const size_t take = std::min(n, size_ - pos_);
  if (take > 0) std::memcpy(dst, data_ + pos_, take);
  pos_ += take;
  return take;
}

int DecodeStream(ByteSource& source, const StreamDecodeOptions& options, const SizeCallback& onSize,
                 const PictureCallback& onPicture) {
  std::vector<uint8_t> frame;
  std::string message;
  int got = ReadFrame(source, frame, &message);
  if (got == 0) {
    Log(options, "empty stream");
    return kStreamUnusable;
  }
  int32_t type = 0, W = 0, H = 0, flag = 0;
  if (frame.size() < 7 || CodecReadHeader(std::span<const uint8_t>(frame).subspan(4), &type, &W, &H, &flag) != 3) {
    Log(options, "not a ZOR-L3 stream" + (got < 0 ? " (" + message + ")" : std::string()));
    return kStreamUnusable;
  }
  if (W <= 0 || H <= 0 || W % 16 != 0 || H % 16 != 0 ||
      (options.maxPixels > 0 && static_cast<int64_t>(W) * H > options.maxPixels)) {
    Log(options, "the first frame names an unusable size " + std::to_string(W) + "x" + std::to_string(H));
    return kStreamUnusable;
  }

  ZorlInitCommonProcessState();
  CodecSession dec(CodecSession::kDecoder, W, H, options.chroma);
  if (!dec.ok() || dec->Width != W || dec->Height != H) {
    Log(options, "cannot set up a decoder of " + std::to_string(W) + "x" + std::to_string(H));
    return kStreamUnusable;
  }
  if (!onSize(W, H)) return kStreamUnusable;
  _CodecInstanceStruct* inst = dec.get();
  inst->Threads = options.threads;
  inst->VideoOutFormat = kVideoOutPlanar;
  CodecVideoOutRequest out{inst, nullptr, nullptr, nullptr, 0, 0, kVideoOutNone};
  if (options.output != nullptr && options.output->Dest0 != nullptr) {
    out = *options.output;
    inst->VideoOutFormat = out.Format;
  }

  int status = kStreamDecoded;
  for (int64_t index = 0; got != 0; ++index) {
    bool decoded = false;
    if (got > 0) {
      decoded = CodecDecompressFrame(inst, frame, 0, out.Dest0, out.Dest1, out.Dest2, out.DestPitch, out.DestHeight) != 0;
      if (!decoded) Log(options, "frame " + std::to_string(index) + " refused");
    } else {
      Log(options, "frame " + std::to_string(index) + ": " + message);
    }
    if (!decoded) status = kStreamRefused;
    // The decoded picture is the reference now; after a dropped or refused
    // frame the reference is the last picture, shown again.
    if (!onPicture(inst)) return kStreamUnusable;
    if (got < 0) break;  // after a cut or an impossible prefix no frame can be found
    got = ReadFrame(source, frame, &message);
  }
  return status;
}

}  // namespace zorl::tools
