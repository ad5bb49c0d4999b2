// SetSampleData: one sample (a CodecFrame) cut into packets and handed to
// the packet builder as one packet group.
#include <array>
#include <span>

#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Lib/packet/packetizer.h"

namespace zorl::apple {

namespace {

constexpr uint8_t kFrameMarker = 0xD7;

// The frame's packets, or -1 when the sample must be refused: its length
// prefix runs past the sample's bytes, or the library refuses the frame
// (more than 255 packets, sections that overrun). A sample without the
// frame marker gives 0 packets: an empty group still marks its time.
int32_t PacketizeSample(RTPMPZORLGlobals* g, std::span<const uint8_t> sample) {
  if (sample.size() < 4) return -1;
  const uint32_t length = uint32_t(sample[0]) | uint32_t(sample[1]) << 8 | uint32_t(sample[2]) << 16 |
                          uint32_t(sample[3]) << 24;
  if (uint64_t(length) + 4 > sample.size()) return -1;
  if (length == 0 || sample[4] != kFrameMarker) return 0;
  std::array<std::span<uint8_t>, kPacketBufferCount> buffers;
  for (int32_t i = 0; i < kPacketBufferCount; ++i)
    buffers[size_t(i)] = std::span<uint8_t>(reinterpret_cast<uint8_t*>(g->packets[i]), g->maxPacketSize);
  const int32_t count = Codec_PacketizeFrame(int32_t(g->maxPacketSize), sample.first(length + 4), buffers,
                                             std::span<int32_t>(g->packetSizes));
  return count > 0 ? count : -1;
}

}  // namespace

ComponentResult RTPMPZORL_SetSampleData(Handle storage, const RTPMPSampleDataParams* sample, int32_t* outFlags) {
  if (outFlags) *outFlags = 0;
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !sample || (!sample->data && sample->dataLength)) return paramErr;
  // Buffers exist only after Initialize, SetMaxPacketSize or Reset.
  for (Ptr p : g->packets)
    if (!p) return paramErr;
  const int32_t count = PacketizeSample(g, std::span<const uint8_t>(sample->data, sample->dataLength));
  if (count < 0) return paramErr;

  RTPPacketGroupRef group = nullptr;
  ComponentResult r = RTPPBBeginPacketGroup(g->builder, 0, sample->timeStamp, &group);
  if (r != noErr) return r;
  // The first builder error ends the group: later packets would be built
  // into a group the builder has already refused.
  ComponentResult failure = noErr;
  for (int32_t i = 0; i < count && failure == noErr; ++i) {
    RTPPacketRef packet = nullptr;
    failure = RTPPBBeginPacket(g->builder, 0, group, g->maxPacketSize, &packet);
    if (failure != noErr) break;
    failure = RTPPBAddPacketLiteralData(g->builder, 0, group, packet, reinterpret_cast<const uint8_t*>(g->packets[i]),
                                        uint32_t(g->packetSizes[i]), nullptr);
    if (failure != noErr) break;
    failure = RTPPBEndPacket(g->builder, 1, group, packet, 0, i == count - 1 ? sample->duration : 0);
  }
  r = RTPPBEndPacketGroup(g->builder, 0x10000, group);
  return failure != noErr ? failure : r;
}

}  // namespace zorl::apple
