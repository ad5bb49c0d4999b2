// Decoding a whole ZOR-L3 stream (length-prefixed frames, one after
// another) from any byte source: the decoder is set up at the size the
// first frame's header names, every frame is decoded or refused, and every
// frame gives one picture (the last one again after a refused or dropped
// frame). Damaged streams end in a refusal, never in a crash or a hang.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct _CodecInstanceStruct;
struct CodecVideoOutRequest;

namespace zorl::tools {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into dst; fewer only at the end.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(FILE* f) : f_(f) {}
  size_t Read(uint8_t* dst, size_t n) override { return std::fread(dst, 1, n, f_); }

 private:
  FILE* f_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* dst, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Exit statuses of the decoder.
enum StreamStatus : int {
  kStreamDecoded = 0,   // every frame decoded
  kStreamRefused = 1,   // a frame was refused, or the stream was cut
  kStreamUnusable = 2,  // not a stream, or no decoder for it
};

struct StreamDecodeOptions {
  int32_t chroma = 0;   // 0 4:2:0, 1 4:2:2: the stream does not say
  int32_t threads = 0;
  int64_t maxPixels = 0;  // a first frame naming more is unusable; 0: no limit
  FILE* log = stderr;     // messages, one line each; null: none
  std::string prefix;     // put before each message
  // Where the decoder's output step writes each decoded picture (its
  // destination and format code; the instance is filled in), read once the
  // size callback has returned; null or no destination: nowhere, and the
  // picture callback reads the reference planes. A refused frame leaves the
  // destination as it was, holding the last picture.
  const CodecVideoOutRequest* output = nullptr;
};

// Called once the size is known (coded width and height); returning false
// stops with kStreamUnusable.
using SizeCallback = std::function<bool(int32_t width, int32_t height)>;
// Called with the decoder after each frame; its RefY/U/V hold the picture
// to show. Returning false stops (a write error) with kStreamUnusable.
using PictureCallback = std::function<bool(const _CodecInstanceStruct* inst)>;

int DecodeStream(ByteSource& source, const StreamDecodeOptions& options, const SizeCallback& onSize,
                 const PictureCallback& onPicture);

}  // namespace zorl::tools
