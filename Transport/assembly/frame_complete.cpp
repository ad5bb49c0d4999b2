// ProcessReceivedFrame: rebuilds the collected picture (or slice) with the
// codec's reassembler, checks the frame sequence and stores the CodecFrame
// in its slice area.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "Services/log/log_output.h"
#include "Transport/wire/codec_packet_fields.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// The frame sequence number of a rebuilt frame against the one expected.
void CheckFrameSequence(int received) {
  int expected = seed_to_receive == -1 ? received : (seed_to_receive + 1) & 0xFF;
  seed_to_receive = expected;
  if (received == expected) return;
  if (FEC_SIZE != 0 && received == ((expected + 1) & 0xFF)) {
    // With parity in use one frame number may be skipped.
    seed_to_receive = received;
    return;
  }
  if (LogLevel > 1) {
    PrintLogEcho("Wrong frame seed!!!!!!!!!!!!!!!!!!!!!!!!!!!! came=%d expected=%d sliceID=%d \n", received, expected,
                 gSliceID.load());
  }
  ++totalFrameLoss;
  seed_to_receive = received;
  LastSyncIssueTime = timeGetTime();
}

// Whether slice area id takes a slice of a stream cut into `slices`.
bool SliceStored(int id, int slices) {
  if (id == 0 || id == 1) return true;
  if (id == 2 || id == 3) return slices >= 4;
  if (id >= 4 && id <= 7) return slices == 8;
  return false;
}

}  // namespace

int ProcessReceivedFrame(FrameType* entry) {
  if (!frameReceived) return 0;
  bool sliced = Enable2Slice != 0;
  int collected = packets_in_frame;
  if (sliced) {
    if (collected > 0) {
      ++entry->slicesReceived;
      if (entry->slicesReceived >= Enable2Slice) {
        currentFrame = nullptr;
        frameReceived = 0;
      }
    } else {
      return entry->videoBytes + entry->audioBytes;
    }
  } else {
    currentFrame = nullptr;
    frameReceived = 0;
    entry->videoPacketBytes = 0;
    if (collected == 0) {
      entry->videoBytes = 0;
      return entry->audioBytes;
    }
  }

  std::vector<CodecPacket> view;
  view.reserve(size_t(collected));
  for (int i = 0; i < collected; ++i) {
    entry->videoPacketBytes += packet_size[i];
    entry->videoPacketSlots += 4;
    view.emplace_back(packets[i], size_t(packet_size[i]));
  }

  std::memset(ReassemblyBuffer, 0, 1024);
  CodecPacketFields first{};
  ReadCodecPacketFields(view[0], &first);
  int32_t result;
  if (uint64_t(first.frameLength) + 4 > uint64_t(std::min(kReassemblyBufferBytes, kSliceAreaBytes))) {
    // A frame that cannot fit is lost before it is rebuilt; the reassembler
    // still writes the skipped frame of its coded size.
    Codec_ReassembleFrame(std::span<uint8_t>(ReassemblyBuffer, kReassemblyBufferBytes), view);
    result = kReassembleDropped;
  } else {
    result = Codec_ReassembleFrame(std::span<uint8_t>(ReassemblyBuffer, kReassemblyBufferBytes), view);
  }

  uint32_t length = 0;
  RestoreSize(std::span<const uint8_t>(ReassemblyBuffer, 4), &length);
  if (result == kReassembleComplete) {
    CheckFrameSequence(first.sequence);
  } else {
    ++totalFrameLoss;
    LastSyncIssueTime = timeGetTime();
    // The skipped frame the reassembler wrote takes the frame's place, in a
    // slice as in a single picture (an empty slice would leave the stream
    // of that slice one frame short), and its number: the next frame's
    // number does not count the same loss again.
    seed_to_receive = first.sequence;
    if (sliced && LogLevel > 1) PrintLogEcho("Slice DATA loss, clear,result=%d , ID=%d\n", result, gSliceID.load());
  }
  // The reassembler never writes beyond its buffer; a length that says
  // otherwise is not trusted.
  if (uint64_t(length) + 4 > uint64_t(kReassemblyBufferBytes)) length = 0;
  StoreSize(ReassemblyBuffer, length);

  if (sliced) {
    int id = gSliceID;
    if (SliceStored(id, Enable2Slice)) {
      std::memcpy(entry->slices[id], ReassemblyBuffer, length + 4);
      entry->videoBytes += int32_t(length) + 4;
    }
  } else {
    std::memcpy(entry->slices[0], ReassemblyBuffer, length + 4);
    entry->videoBytes = int32_t(length) + 4;
  }
  packets_in_frame = 0;
  return entry->videoBytes + entry->audioBytes;
}

}  // namespace zorl::receiver
