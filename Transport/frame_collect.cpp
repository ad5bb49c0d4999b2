// ProcessNextPacket: takes one packet from the packet buffer and routes it
// by payload type: audio to its decoder, captions and VANC to their areas,
// video into the collection of the picture (or slice) being rebuilt.
#include <cstring>

#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/ancillary_data.h"
#include "Transport/codec_packet_fields.h"
#include "Transport/frame_assembly.h"
#include "Transport/jitter_read.h"
#include "Transport/packet_buffer.h"
#include "Transport/payload_types.h"
#include "Transport/restart_request.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

// Longer results of ReadPacket are taken as nothing.
constexpr int kLongestReadLength = 2048;
// A video timestamp this far ahead of the last one is taken as damaged.
constexpr uint32_t kTimeStampJump = 1000000;

void StartEntry(FrameType* entry) {
  entry->sliceCount = Enable2Slice;
  entry->slicesReceived = 0;
  entry->audioBytes = 0;
  entry->videoBytes = 0;
  entry->audioPacketBytes = 0;
  entry->videoPacketBytes = 0;
  entry->videoPacketSlots = 0;
  entry->captionBytes = 0;
  entry->vancWords = 0;
  entry->audioTimeStamp = 0;
  entry->videoTimeStamp = kNoVideoTimeStamp;
  entry->ancTimeStamp = 0;
  for (auto& slice : entry->slices) std::memset(slice, 0, 4);
  currentFrame = entry;
  packets_in_frame = 0;
  gSliceID = 0;
}

void NoteTimeStamps(const QV_RTP& header) {
  int type = header.PayloadType;
  if (IsPayloadVideo(type, nullptr, nullptr, nullptr)) {
    uint32_t last = Last_Decoded_Time_Stamp;
    if (last != 0 && header.TimeStamp - last > kTimeStampJump) {
      StdOutPrint("TIME_STAMPS error!  time_stamp=%d Last_Decoded_Time_Stamp=%d\n", int(header.TimeStamp), int(last));
    } else {
      Last_Decoded_Time_Stamp = header.TimeStamp;
    }
    Last_Decoded_time = timeGetTime();
  } else if (IsAudioPayloadType(type)) {
    Last_Decoded_Time_Stamp_Audio = header.TimeStamp;
    Last_Decoded_time = timeGetTime();
  }
}

void DropStoredSlices(FrameType* entry) {
  for (auto& slice : entry->slices) std::memset(slice, 0, 4);
  entry->slicesReceived = 0;
  entry->videoBytes = 0;
}

// The frame being collected is lost: collection restarts with the packet
// just read (in slot packets_in_frame), which moves to slot 0.
void LoseFrame(FrameType* entry, const QV_RTP& header, int sliceIndex, const CodecPacketFields& first) {
  ++totalFrameLoss;
  LastSyncIssueTime = timeGetTime();
  gSliceID = sliceIndex;
  bool sliced = Enable2Slice != 0;
  if (LogLevel > 1) {
    PrintLogEcho("not ! restored seed=%d-- RC=%d  PT=%d-----------------[ID=%d]\n", first.sequence, packets_in_frame,
                 first.count, sliceIndex);
    if (sliced) {
      PrintLogEcho("TIME STAMP X!!!!!!!!!!!!!!!!!!! sliceid=%d, NumSlicesReceived=%d VTIME=%8x TS=%8x\n", sliceIndex,
                   entry->slicesReceived, entry->videoTimeStamp, header.TimeStamp);
    }
  }
  if (sliced && entry->videoTimeStamp != kNoVideoTimeStamp) {
    // The slices stored so far belong to an earlier picture: a picture
    // handed out must consist of slices of one picture only, so the
    // earlier, incomplete one is dropped and the entry starts again with
    // this picture (its audio, captions and VANC stay).
    if (header.TimeStamp != entry->videoTimeStamp) DropStoredSlices(entry);
    entry->videoTimeStamp = header.TimeStamp;
  }
  int k = packets_in_frame;
  if (k != 0) {
    std::memcpy(packets[0], packets[k], size_t(packet_size[k]));
    packet_size[0] = packet_size[k];
  }
  packets_in_frame = 1;
}

// A complete picture whose payload type names another chroma format or
// slice count than the decoder runs: the new value is stored and the run
// restarts with it.
void CheckStreamGeometry(int chroma, int sliceCount) {
  if (chroma != ColorSpace) {
    StdOutPrint(chroma ? "Changing color space to ZORL_YUV422\n" : "Changing color space to ZORL_YUV420\n");
    ColorSpace = chroma;
    SetProfInt("ColorSpace", chroma);
    RequestRestartWithStoredSettings();
  }
  if (sliceCount != Enable2Slice) {
    StdOutPrint("Changing number of slices old=%d new=%d\n", int(Enable2Slice), sliceCount);
    Enable2Slice = sliceCount;
    SetProfInt("Enable2Slice", sliceCount);
    RequestRestartWithStoredSettings();
  }
}

int CollectVideoPacket(FrameType* entry, const QV_RTP& header, int length) {
  ++TempVPacketsInD;
  entry->videoPacketBytes += length;
  int k = packets_in_frame;
  int chroma = 0, sliceCount = 0, sliceIndex = 0;
  IsPayloadVideo(header.PayloadType, &chroma, &sliceCount, &sliceIndex);
  CodecPacketFields mine;
  if (!ReadCodecPacketFields(std::span<const uint8_t>(packets[k], size_t(length)), &mine)) {
    if (LogLevel > 1) PrintLogEcho("Short video packet dropped, size=%d\n", length);
    return 0;
  }
  if (k == 0 && mine.index != 0) return 0;
  bool sliced = Enable2Slice != 0;
  if (sliced && k == 0 && entry->videoTimeStamp == kNoVideoTimeStamp && sliceIndex != 0) {
    if (LogLevel > 1) StdOutPrintErr("HD slice error, id=%d ", sliceIndex);
    return 0;
  }
  packet_size[k] = length;
  CodecPacketFields first = mine;
  if (k > 0) ReadCodecPacketFields(std::span<const uint8_t>(packets[0], size_t(packet_size[0])), &first);

  bool lost = false;
  if (k > 0 && (mine.count != first.count || mine.sequence != first.sequence ||
                mine.frameLength != first.frameLength)) {
    lost = true;
  } else {
    for (int i = 0; i < k; ++i) {
      CodecPacketFields other{};
      ReadCodecPacketFields(std::span<const uint8_t>(packets[i], size_t(packet_size[i])), &other);
      if (other.index == mine.index && other.sequence == mine.sequence && other.frameLength == mine.frameLength) {
        if (LogLevel > 1) PrintLogEcho("Duplicate packet!\n");
        return 0;
      }
    }
    if (sliced && entry->slicesReceived > 0 && entry->videoTimeStamp != kNoVideoTimeStamp &&
        header.TimeStamp != entry->videoTimeStamp) {
      lost = true;
    }
  }
  if (!lost) {
    gSliceID = sliceIndex;
    if (k + 1 > kMaxPacketsInFrame) lost = true;
    else packets_in_frame = k + 1;
  }
  if (lost) {
    LoseFrame(entry, header, sliceIndex, first);
    ReadCodecPacketFields(std::span<const uint8_t>(packets[0], size_t(packet_size[0])), &first);
  }

  if (packets_in_frame != first.count) return 0;
  CheckStreamGeometry(chroma, sliceCount);
  ++TempVFramesInD;
  entry->videoTimeStamp = header.TimeStamp;
  frameReceived = 1;
  return 1;
}

}  // namespace

int ProcessNextPacket(FrameType* entry) {
  if (frameReceived == 1) return 1;
  if (currentFrame == nullptr) StartEntry(entry);
  // Packets go to the entry being filled.
  entry = currentFrame;

  QV_RTP header{};
  int k = packets_in_frame;
  int length = ReadPacket(std::span<uint8_t>(packets[k], kAssemblySlotBytes), header, 0);
  if (length > kLongestReadLength || length > kAssemblySlotBytes) length = 0;
  if (length <= 0) return 0;
  std::span<const uint8_t> payload(packets[k], size_t(length));

  NoteTimeStamps(header);
  int type = header.PayloadType;
  if (type >= kPayloadErasureParity && type <= kPayloadXorParity) return 0;

  if ((type >= kPayloadAudioGsm && type <= kPayloadAudioCelp) ||
      (type >= kPayloadAudioGsm + kPayloadAudio48kOffset && type <= kPayloadAudioCelp + kPayloadAudio48kOffset)) {
    bool high = type >= kPayloadAudioGsm + kPayloadAudio48kOffset;
    AudioSamplingRate = high ? 48000 : 44100;
    entry->audioPacketBytes += length;
    int codecType = high ? type - kPayloadAudio48kOffset : type;
    frameReceived = ProcessAudioPacket(codecType, entry, payload, length, header.TimeStamp);
    return frameReceived != 0 && packets_in_frame == 0 ? 1 : 0;
  }
  if (type == kPayloadCaptions) {
    AddCaptionPacket(entry, payload, header.TimeStamp);
    return 0;
  }
  if (type == kPayloadVanc) {
    AddVancPacket(entry, payload, header.TimeStamp);
    return 0;
  }
  if (!IsPayloadVideo(type, nullptr, nullptr, nullptr)) {
    StdOutPrint("unknown packet type, id=0x%02X size=%d\n", type, length);
    return 0;
  }
  return CollectVideoPacket(entry, header, length);
}

}  // namespace zorl::receiver
