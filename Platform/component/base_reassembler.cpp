// The generic reassembler: turns packet lists into chunk calls on its target.
#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/component/base_recorder.h"
#include "Platform/component/component_call.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/rtp.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::platform {

namespace {

// Larger chunks than this are not allocated: the size comes from a packet.
constexpr uint32_t kMaxChunkBytes = 64u << 20;

// What each base instance produced, keyed by instance id. Entries are made on first use and not
// erased, so output can be read after the base is closed.
struct Outputs {
  std::mutex lock;
  std::map<uintptr_t, ReassembledOutput> byBase;
};

Outputs& TheOutputs() {
  static Outputs* o = new Outputs;
  return *o;
}

// Runs f on the base's entry with the lock held, so f must not call Update or
// ReassemblerOutputFor, which take the same lock.
template <class F>
void Update(ComponentInstance base, F f) {
  Outputs& o = TheOutputs();
  std::lock_guard<std::mutex> guard(o.lock);
  f(o.byBase[reinterpret_cast<uintptr_t>(base)]);
}

std::vector<uint8_t> DescriptionBytes(SampleDescriptionHandle desc) {
  if (!desc || !*desc) return {};
  const long handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
  long n = handleSize;
  // A handle large enough for an ImageDescription is cut to the size the description states, but
  // never read past its end: in a 200-byte handle, idSize 150 copies 150 bytes and idSize 500
  // copies 200. Smaller handles are copied whole.
  if (handleSize >= long(sizeof(ImageDescription))) n = std::clamp<long>((*desc)->idSize, 0, handleSize);
  const auto* p = reinterpret_cast<const uint8_t*>(*desc);
  return std::vector<uint8_t>(p, p + n);
}

// Wraps each stream buffer in a packet record, asks the target how large the chunk will be, lets
// it fill a buffer of that size and records the outcome.
ComponentResult HandlePacketList(detail::BaseStorage* base, QTSStreamBuffer* buffers, uint32_t headerLength) {
  std::vector<RTPRssmPacket> packets;
  for (QTSStreamBuffer* b = buffers; b && packets.size() < 4096; b = b->next) {
    // The pointer order is tested before the subtraction, since a negative difference would turn
    // into a huge unsigned one. A buffer holding just the header passes, with dataLength 0.
    if (!b->rptr || b->wptr < b->rptr || uint64_t(b->wptr - b->rptr) < headerLength) continue;  // not a packet
    RTPRssmPacket p{};
    p.streamBuffer = b;
    p.paramsFilledIn = 1;
    // Numbers are positions in the list, so a skipped buffer leaves no gap; the 4096 cap keeps
    // them within 16 bits.
    p.sequenceNum = uint16_t(packets.size());
    p.transportHeaderLength = headerLength;
    p.dataLength = uint32_t(b->wptr - b->rptr) - headerLength;
    packets.push_back(p);
  }
  if (packets.empty()) return paramErr;
  // Linked only once the vector is complete, because push_back may move the elements and leave
  // earlier pointers dangling.
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i].next = i + 1 < packets.size() ? &packets[i + 1] : nullptr;
    packets[i].prev = i ? &packets[i - 1] : nullptr;
  }
  // Without a target the base sends the calls to its own instance.
  ComponentInstance target = base->target ? base->target : base->self;
  uint32_t size = 0;
  ComponentResult r = RTPRssmComputeChunkSize(target, packets.data(), 0, &size);
  if (r != noErr) return r;
  if (size > kMaxChunkBytes) return memFullErr;
  std::vector<uint8_t> chunk(size, 0xEE);  // the component must fill every byte it announces
  // The record borrows the chunk's memory, so the chunk may be moved into the output only after
  // the copy call.
  SHChunkRecord record{0, 0, size, size ? chunk.data() : nullptr};
  r = RTPRssmCopyDataToChunk(target, packets.data(), size, &record, 0);
  // Recorded even when the copy failed. An empty chunk adds a size but no data: sizes 0 and 100
  // give two entries in chunkSizes and one in chunks.
  Update(base->self, [&](ReassembledOutput& out) {
    out.chunkSizes.push_back(size);
    if (size) out.chunks.push_back(std::move(chunk));
  });
  return r;
}

}  // namespace

ComponentResult BaseReassemblerDispatch(ComponentParameters* params, Handle storage) {
  bool handled = false;
  // Runs first so that every call is logged, including those handled below.
  const ComponentResult standard = detail::BaseStandardCall(kRTPReassemblerType, params, storage, &handled);
  if (handled) return standard;
  auto* base = reinterpret_cast<detail::BaseStorage*>(storage);
  const int n = ComponentParameterCount(*params);
  const uintptr_t* a = params->params;
  switch (params->what) {
    case kRTPRssmSelect::HandleNewPacket:
      if (!base || n < 2) return paramErr;
      return HandlePacketList(base, FromSlot<QTSStreamBuffer*>(a[0]), FromSlot<uint32_t>(a[1]));
    case kRTPRssmSelect::NewStreamHandler:
      if (!base || n < 4) return paramErr;
      Update(base->self, [&](ReassembledOutput& out) {
        out.descriptions.push_back(DescriptionBytes(FromSlot<SampleDescriptionHandle>(a[1])));
      });
      // No handler is made, so the caller's pointer is cleared.
      if (auto* handler = FromSlot<ComponentInstance*>(a[3])) *handler = nullptr;
      return noErr;
    case kRTPRssmSelect::SetSampleDescription:
      if (!base || n < 1) return paramErr;
      Update(base->self, [&](ReassembledOutput& out) {
        out.descriptions.push_back(DescriptionBytes(FromSlot<SampleDescriptionHandle>(a[0])));
      });
      return noErr;
    // Later capabilities overwrite earlier ones, whereas descriptions pile up in order.
    case kRTPRssmSelect::SetCapabilities:
      if (!base || n < 2) return paramErr;
      Update(base->self, [&](ReassembledOutput& out) {
        out.capabilityFlags = FromSlot<int32_t>(a[0]);
        out.capabilityMask = FromSlot<int32_t>(a[1]);
      });
      return noErr;
    default:
      return detail::BaseDefaultAnswer(kRTPReassemblerType, params->what);
  }
}

// Takes the first base, by instance id, whose target matches; with no match the result is empty.
// BaseTargetOf takes the recorder's lock inside this one, so code holding the recorder's lock must
// not ask for this lock.
ReassembledOutput ReassemblerOutputFor(ComponentInstance target) {
  Outputs& o = TheOutputs();
  std::lock_guard<std::mutex> guard(o.lock);
  for (auto& [base, out] : o.byBase)
    if (BaseTargetOf(reinterpret_cast<ComponentInstance>(base)) == target) return out;
  return {};
}

ComponentResult DeliverPacketList(ComponentInstance reassembler, const std::vector<std::vector<uint8_t>>& payloads,
                                  uint32_t transportHeaderLength) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const auto& p : payloads) {
    // Every payload gets a filler header: 12 header bytes and 5 payload bytes make a buffer of 17.
    std::vector<uint8_t> b(transportHeaderLength, 0x80);
    b.insert(b.end(), p.begin(), p.end());
    bytes.push_back(std::move(b));
  }
  // Sized up front so that the links between elements stay valid. Buffers and bytes die when this
  // function returns, so the receiver must not keep pointers to them.
  std::vector<QTSStreamBuffer> buffers(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    buffers[i].rptr = bytes[i].data();
    buffers[i].wptr = bytes[i].data() + bytes[i].size();
    buffers[i].next = i + 1 < bytes.size() ? &buffers[i + 1] : nullptr;
    buffers[i].prev = i ? &buffers[i - 1] : nullptr;
  }
  return RTPRssmHandleNewPacket(reassembler, buffers.empty() ? nullptr : buffers.data(), transportHeaderLength);
}

}  // namespace zorl::platform
