/*
 * Holds the state that packet collection, frame completion and the frame-stack thread share while
 * a picture is rebuilt, and resets it for a new run. Packets gather in packets until their number
 * matches the count they carry, or a packet of another frame arrives and is parked in heldPacket;
 * frameReceived then lets the rebuild pass through ReassemblyBuffer into a slice area of the
 * entry. The reset leaves the ring and its indices alone.
 */
#include "Transport/assembly/frame_assembly.h"
#include "Transport/assembly/audio_decoders.h"
#include "Transport/transport_state.h"
#include "Transport/metadata/slice_layout_check.h"

namespace zorl::receiver {

FrameType* FrameStack = nullptr;
int32_t FramePrebufferSize = 0;
std::atomic<int32_t> stackWriteIndex{0};
std::atomic<int32_t> stackReadIndex{0};

uint8_t packets[kAssemblyPacketSlots][kAssemblySlotBytes] = {};
int32_t packet_size[kAssemblyPacketSlots] = {};
int32_t packets_in_frame = 0;
FrameType* currentFrame = nullptr;
int32_t frameReceived = 0;
// The last frame number taken, 0 to 255, or -1 when any number is accepted next.
int32_t seed_to_receive = -1;
uint8_t ReassemblyBuffer[kReassemblyBufferBytes] = {};
std::atomic<uint32_t> Last_Decoded_time{0};
uint8_t heldPacket[kAssemblySlotBytes] = {};
int32_t heldPacketLength = 0;
QV_RTP heldPacketHeader{};
uint16_t lastFrameHeaderWord[kMaxSlices] = {};
std::atomic<uint32_t> TempVPacketsInD{0};
std::atomic<uint32_t> TempVFramesInD{0};

std::atomic<int32_t> AudioMultichannel{2};
std::atomic<const char*> AudioCodecStr{"NONE"};
std::atomic<int32_t> AudioInfo_codec{0};
std::atomic<int32_t> AudioInfo_channels{0};
std::atomic<uint32_t> sAudioSamples{0};
std::atomic<int32_t> AudioShiftTS{0};

void ResetFrameAssembly() {
  CloseAudioDecoders();
  currentFrame = nullptr;
  frameReceived = 0;
  packets_in_frame = 0;
  seed_to_receive = -1;
  gSliceID = 0;
  heldPacketLength = 0;
  for (auto& word : lastFrameHeaderWord) word = 0;
  // A new run judges its slices against its own stream's announced size.
  ForgetAnnouncedPictureSize();
  ResetSliceLayoutRefusal();
  AudioCodecStr = "NONE";
  AudioInfo_codec = 0;
  AudioInfo_channels = 0;
  AudioMultichannel = 2;
  sAudioSamples = 0;
  TempVPacketsInD = 0;
  TempVFramesInD = 0;
}

}  // namespace zorl::receiver
