// ProcessNextPacket: takes one packet from the packet buffer and routes it
// by payload type: audio to its decoder, captions and VANC to their areas,
// video into the collection of the picture (or slice) being rebuilt.
#include <cstring>

#include "Lib/common/frame_format.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/ancillary_data.h"
#include "Transport/wire/codec_packet_fields.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/jitter_read.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/wire/payload_types.h"
#include "Transport/metadata/restart_request.h"
#include "Transport/metadata/slice_layout_check.h"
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

// A gap of frame numbers longer than this is a new numbering (another
// encoder, a restart) rather than frames lost on the way: no skipped frames
// stand for it.
constexpr int kLongestFilledGap = 30;

// The timestamp of the packet in slot 0 of the frame being collected.
uint32_t collectTimeStamp = 0;

uint16_t HeaderWordOf(const uint8_t* packet) { return GetLE_WORD(packet + kPacketHeaderWord); }

// The size of a skipped frame for slice area `area` (0 for a single
// picture): the last frame collected there, else the nearest area before it
// that saw one, else the size the packet at hand names.
uint16_t SkippedFrameWord(int area, uint16_t atHand) {
  for (int a = area; a >= 0; --a) {
    if (lastFrameHeaderWord[a] != 0) return lastFrameHeaderWord[a];
  }
  return atHand;
}

void HoldPacket(const uint8_t* bytes, int length, const QV_RTP& header) {
  std::memcpy(heldPacket, bytes, size_t(length));
  heldPacketLength = length;
  heldPacketHeader = header;
}

// The frame being collected is lost: a packet of another frame came before
// its own were all there. The entry completes with what was collected,
// which the reassembler turns into the skipped frame of the frame's size;
// the packet just read (slot packets_in_frame) waits for the next entry.
int LoseFrame(FrameType* entry, const QV_RTP& header, int length, int sliceIndex, const CodecPacketFields& first) {
  bool sliced = Enable2Slice != 0;
  if (LogLevel > 1) {
    PrintLogEcho("not ! restored seed=%d-- RC=%d  PT=%d-----------------[ID=%d]\n", first.sequence, packets_in_frame,
                 first.count, sliceIndex);
    if (sliced) {
      PrintLogEcho("TIME STAMP X!!!!!!!!!!!!!!!!!!! sliceid=%d, NumSlicesReceived=%d VTIME=%8x TS=%8x\n", sliceIndex,
                   entry->slicesReceived, entry->videoTimeStamp, header.TimeStamp);
    }
  }
  int k = packets_in_frame;
  HoldPacket(packets[k], length, header);
  if (entry->videoTimeStamp == kNoVideoTimeStamp) entry->videoTimeStamp = collectTimeStamp;
  frameReceived = 1;
  return 1;
}

// Frames of which no packet came stand before the packet just read: the
// entry takes a skipped frame for the first of them (slice area `area`,
// frame number `sequence`) and the packet waits for the next entry.
int FillLostFrame(int area, int sequence, const QV_RTP& header, int length) {
  int k = packets_in_frame;
  HoldPacket(packets[k], length, header);
  uint16_t word = SkippedFrameWord(area, HeaderWordOf(heldPacket));
  gSliceID = area;
  PlaceSkippedFrame(word, uint8_t(sequence));
  return 1;
}

// Whether frames of which nothing came stand before this packet's frame,
// which is the next thing collected. Sliced: slices missing before this one
// in its picture, or after the last one stored when a later picture begins.
// Single picture: frame numbers skipped since the last frame (with parity in
// use the first skipped number is accepted as not lost, as the frame number
// check does). Fills the first missing place; 1 when it did.
int FillFramesLostWhole(FrameType* entry, const QV_RTP& header, int length, int sliceIndex,
                        const CodecPacketFields& mine) {
  if (Enable2Slice != 0) {
    int next = entry->slicesReceived;
    bool started = entry->videoTimeStamp != kNoVideoTimeStamp;
    bool laterPicture = started && header.TimeStamp != entry->videoTimeStamp;
    if (next >= Enable2Slice || sliceIndex >= Enable2Slice || (!laterPicture && sliceIndex <= next)) return 0;
    if (!started) {
      if (LogLevel > 1) StdOutPrintErr("HD slice error, id=%d ", sliceIndex);
      entry->videoTimeStamp = header.TimeStamp;
    }
    int sequence = seed_to_receive != -1 ? seed_to_receive + 1 : mine.sequence - (sliceIndex - next);
    return FillLostFrame(next, sequence & 0xFF, header, length);
  }
  if (seed_to_receive == -1) return 0;
  int expected = (seed_to_receive + 1) & 0xFF;
  int gap = (mine.sequence - expected) & 0xFF;
  int accepted = FEC_SIZE != 0 ? 1 : 0;
  if (gap <= accepted || gap > kLongestFilledGap) return 0;
  entry->videoTimeStamp = header.TimeStamp;
  return FillLostFrame(0, expected, header, length);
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

int CollectVideoPacket(FrameType* entry, const QV_RTP& header, int length, bool held) {
  if (!held) ++TempVPacketsInD;
  entry->videoPacketBytes += length;
  int k = packets_in_frame;
  int chroma = 0, sliceCount = 0, sliceIndex = 0;
  IsPayloadVideo(header.PayloadType, &chroma, &sliceCount, &sliceIndex);
  // A slice count the announced picture height cannot be played with ends
  // the run here: storing it would only restart into the metadata's count.
  if (RefuseUnplayableSliceLayout(sliceCount)) return 0;
  CodecPacketFields mine;
  if (!ReadCodecPacketFields(std::span<const uint8_t>(packets[k], size_t(length)), &mine)) {
    if (LogLevel > 1) PrintLogEcho("Short video packet dropped, size=%d\n", length);
    return 0;
  }
  bool sliced = Enable2Slice != 0;
  if (k == 0 && seed_to_receive != -1 && mine.sequence == seed_to_receive) {
    // A late repeat of the frame just completed.
    if (LogLevel > 1) PrintLogEcho("Duplicate packet!\n");
    return 0;
  }
  if (k == 0 && FillFramesLostWhole(entry, header, length, sliceIndex, mine)) return 1;
  // A frame may begin with any of its packets: one whose first packet was
  // lost is collected all the same and replaced when the next one begins.
  if (sliced && k == 0 && entry->videoTimeStamp == kNoVideoTimeStamp && sliceIndex != 0) {
    // A slice beyond the slice count the decoder runs (the stream changed).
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
    if (sliced && k > 0 && entry->videoTimeStamp != kNoVideoTimeStamp && header.TimeStamp != entry->videoTimeStamp) {
      lost = true;
    }
  }
  if (lost) return LoseFrame(entry, header, length, sliceIndex, first);
  // Packet indices are one byte, so no frame reaches this many distinct
  // packets; a packet beyond is not taken.
  if (k + 1 > kMaxPacketsInFrame) return 0;
  gSliceID = sliceIndex;
  if (k == 0) collectTimeStamp = header.TimeStamp;
  int area = sliced ? sliceIndex : 0;
  if (area < kMaxSlices) lastFrameHeaderWord[area] = HeaderWordOf(packets[k]);
  packets_in_frame = k + 1;

  if (packets_in_frame != first.count) return 0;
  // Without an announced size, the frame header's band size tells.
  uint16_t word = HeaderWordOf(packets[k]);
  if (RefuseUnplayableSlicedFrame(GetZOR_Resolution((word >> 8) & 63), GetZOR_Resolution((word >> 2) & 63),
                                  sliceCount)) {
    packets_in_frame = 0;
    return 0;
  }
  CheckStreamGeometry(chroma, sliceCount);
  ++TempVFramesInD;
  entry->videoTimeStamp = header.TimeStamp;
  frameReceived = 1;
  return 1;
}

}  // namespace

void PlaceSkippedFrame(uint16_t headerWord, uint8_t sequence) {
  uint8_t* p = packets[0];
  std::memset(p, 0, size_t(kPacketHeaderSize));
  PutLE_WORD(p + kPacketHeaderWord, headerWord);
  PutLE_INT(p + kPacketFrameLength, uint32_t(kFrameHeaderSize));
  p[kPacketSequence] = sequence;
  // The first of two packets: the reassembler can only give the skipped
  // frame of the size the header word names.
  p[kPacketCount] = 2;
  p[kPacketIndex] = 0;
  packet_size[0] = kPacketHeaderSize;
  packets_in_frame = 1;
  frameReceived = 1;
}

int ProcessNextPacket(FrameType* entry) {
  if (frameReceived == 1) return 1;
  if (currentFrame == nullptr) StartEntry(entry);
  // Packets go to the entry being filled.
  entry = currentFrame;

  QV_RTP header{};
  int k = packets_in_frame;
  int length = 0;
  bool held = heldPacketLength > 0;
  if (held) {
    // The packet that completed the previous entry: read already.
    length = heldPacketLength;
    header = heldPacketHeader;
    std::memcpy(packets[k], heldPacket, size_t(length));
    heldPacketLength = 0;
  } else {
    length = ReadPacket(std::span<uint8_t>(packets[k], kAssemblySlotBytes), header, 0);
    if (length > kLongestReadLength || length > kAssemblySlotBytes) length = 0;
  }
  if (length <= 0) return 0;
  std::span<const uint8_t> payload(packets[k], size_t(length));

  if (!held) NoteTimeStamps(header);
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
  return CollectVideoPacket(entry, header, length, held);
}

}  // namespace zorl::receiver
