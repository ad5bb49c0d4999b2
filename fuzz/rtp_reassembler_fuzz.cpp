// Packet lists from the network handed to the decompressor bundle's RTP
// reassembler as QuickTime's generic reassembler hands them: each chunk is a
// heap block of exactly the size the component announced, so the sanitizer
// sees any write beyond it; each packet sits in a block of its own size.
// Input: lists, each a count byte (1-4 packets) and per packet a 2-byte
// length and that many payload bytes. One instance lives across inputs, as
// a stream's reassembler does.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/component/rtp.h"

extern "C" ComponentResult RTPRssmZORL_ComponentDispatch(ComponentParameters* params, Handle storage);

namespace {

ComponentInstance Instance() {
  static ComponentInstance ci = [] {
    zorl::platform::RegisterPlatformComponents();
    RegisterComponentRoutine({kRTPReassemblerType, FourCharCode("ZC33"), FourCharCode("Qvln"), 0, 0},
                             "reassembler", RTPRssmZORL_ComponentDispatch, nullptr);
    ComponentInstance opened = nullptr;
    if (OpenADefaultComponent(kRTPReassemblerType, FourCharCode("ZC33"), &opened) != noErr) abort();
    RTPRssmInitParams init{};
    RTPRssmInitialize(opened, &init);
    return opened;
  }();
  return ci;
}

void HandList(ComponentInstance ci, const std::vector<std::span<const uint8_t>>& payloads) {
  constexpr uint32_t kTransportHeader = 12;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<QTSStreamBuffer> buffers(payloads.size());
  std::vector<RTPRssmPacket> packets(payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    const size_t n = kTransportHeader + payloads[i].size();
    blocks.emplace_back(new uint8_t[n]);
    std::copy(payloads[i].begin(), payloads[i].end(), blocks.back().get() + kTransportHeader);
    buffers[i].rptr = blocks.back().get();
    buffers[i].wptr = blocks.back().get() + n;
    packets[i].streamBuffer = &buffers[i];
    packets[i].transportHeaderLength = kTransportHeader;
    packets[i].dataLength = uint32_t(payloads[i].size());
    packets[i].next = i + 1 < payloads.size() ? &packets[i + 1] : nullptr;
  }
  uint32_t size = 0;
  if (RTPRssmComputeChunkSize(ci, packets.data(), 0, &size) != noErr) return;
  std::unique_ptr<uint8_t[]> chunk(size ? new uint8_t[size] : nullptr);
  SHChunkRecord record{0, 0, size, chunk.get()};
  RTPRssmCopyDataToChunk(ci, packets.data(), size, &record, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComponentInstance ci = Instance();
  std::span<const uint8_t> in(data, size);
  size_t pos = 0;
  while (pos < in.size()) {
    const int count = 1 + in[pos++] % 4;
    std::vector<std::span<const uint8_t>> payloads;
    for (int k = 0; k < count && pos + 2 <= in.size(); ++k) {
      const size_t n = std::min<size_t>(size_t(in[pos] | in[pos + 1] << 8), in.size() - pos - 2);
      payloads.push_back(in.subspan(pos + 2, n));
      pos += 2 + n;
    }
    if (payloads.empty()) break;
    HandList(ci, payloads);
  }
  return 0;
}
