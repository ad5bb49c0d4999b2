// TCP framing over arbitrary splits: the bytes of a connection arrive in
// pieces whose sizes the input chooses; every packet taken must be one the
// stream framed, and the block must never overflow.
//
// Input: [u8 n] n split sizes (u8 each, 0 means 1), then the connection's
// bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/tcp_connections.h"

using namespace zorl::receiver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t splits = std::min<size_t>(data[0], size - 1);
  std::span<const uint8_t> sizes(data + 1, splits);
  std::span<const uint8_t> stream(data + 1 + splits, size - 1 - splits);

  static std::vector<uint8_t> storage(kConnectionBlockBytes);
  static std::vector<uint8_t> out(kReceiveBufferUsed);
  FramedBlock block{storage.data(), 0};
  size_t at = 0;
  size_t piece = 0;
  // What the framing should give, read straight from the stream.
  size_t expectAt = 0;
  bool closed = false;
  while (at < stream.size() && !closed) {
    int room = FramedBlockRoom(block);
    if (room < 0 || room > kTcpReadBytes) __builtin_trap();
    size_t want = sizes.empty() ? 7 : std::max<size_t>(1, sizes[piece++ % sizes.size()]);
    size_t n = std::min({want, size_t(room), stream.size() - at});
    std::memcpy(block.data + block.length, stream.data() + at, n);
    block.length += int(n);
    at += n;
    for (;;) {
      int length = 0;
      FrameResult r = TakeFramedPacket(block, out, &length);
      if (block.length < 0 || block.length > kConnectionBlockBytes) __builtin_trap();
      if (r == FrameResult::kNeedMore) {
        if (room == 0 && n == 0) closed = true;  // a full block that frames nothing
        break;
      }
      size_t announced = size_t(stream[expectAt] | (stream[expectAt + 1] << 8));
      if (r == FrameResult::kBadLength) {
        if (announced <= size_t(kMaxFramedPacket)) __builtin_trap();
        closed = true;
        break;
      }
      if (size_t(length) != announced || std::memcmp(out.data(), stream.data() + expectAt + 2, announced) != 0)
        __builtin_trap();
      expectAt += 2 + announced;
    }
  }
  return 0;
}
