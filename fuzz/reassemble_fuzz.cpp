// Packets come from the network: any sequence of them must rebuild into the
// fixed-size destination or become a dropped frame, never write beyond it
// nor read beyond a packet. With the first byte odd, the input is a frame
// instead: whatever the packetizer accepts must come back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "fuzz/section_caps.h"

namespace {

constexpr size_t kCapacity = 2048;

using Reassembler = int32_t (*)(std::span<uint8_t>, std::span<const CodecPacket>);

// Each packet in a heap block of exactly its size, so that the sanitizer
// sees any read beyond it.
void Packets(std::span<const uint8_t> in) {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<CodecPacket> packets;
  size_t pos = 0;
  while (pos + 2 <= in.size()) {
    size_t n = static_cast<size_t>(in[pos]) | static_cast<size_t>(in[pos + 1] & 1) << 8;
    pos += 2;
    n = std::min(n, in.size() - pos);
    blocks.emplace_back(new uint8_t[n ? n : 1]);
    std::memcpy(blocks.back().get(), in.data() + pos, n);
    packets.emplace_back(blocks.back().get(), n);
    pos += n;
  }
  for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[kCapacity]);
    const int32_t r = fn(std::span<uint8_t>(frame.get(), kCapacity), packets);
    if (r != kReassembleDropped && r != kReassembleComplete) std::abort();
    if (r == kReassembleComplete && GetLE_INT(frame.get()) + 4 > kCapacity) std::abort();
  }
}

void RoundTrip(uint8_t sizeByte, std::span<const uint8_t> body) {
  std::vector<uint8_t> frame(4 + 1 + body.size());
  StoreSize(frame.data(), static_cast<uint32_t>(1 + body.size()));
  frame[4] = kFrameHeaderMarker;
  std::memcpy(frame.data() + 5, body.data(), body.size());
  if (frame.size() < 7) return;
  zorl::fuzz::CapCodedSections(std::span<uint8_t>(frame).subspan(7), 20, 1024);

  const int32_t M = kMinFragmentPacketSize + 4 * sizeByte;
  // Every packet but the last carries at least one byte of the frame.
  const size_t most = std::min<size_t>(kMaxPacketsPerFrame, frame.size() + 1);
  std::vector<std::vector<uint8_t>> buffers(most, std::vector<uint8_t>(static_cast<size_t>(M)));
  std::vector<std::span<uint8_t>> views(buffers.begin(), buffers.end());
  std::vector<int32_t> sizes(buffers.size());
  const int32_t count = Codec_PacketizeFrame(M, frame, views, sizes);
  if (count == 0) return;
  std::vector<CodecPacket> packets;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (sizes[static_cast<size_t>(i)] > M) std::abort();
    packets.emplace_back(buffers[static_cast<size_t>(i)].data(), static_cast<size_t>(sizes[static_cast<size_t>(i)]));
  }
  for (Reassembler fn : {&Codec_ReassembleFrame, &Codec_ReassembleFrameOLD}) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[frame.size()]);
    if (fn(std::span<uint8_t>(out.get(), frame.size()), packets) != kReassembleComplete) std::abort();
    if (std::memcmp(out.get(), frame.data(), frame.size()) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> in(data, size);
  if (data[0] & 1) {
    RoundTrip(data[1], in.subspan(2));
  } else {
    Packets(in.subspan(1));
  }
  return 0;
}
