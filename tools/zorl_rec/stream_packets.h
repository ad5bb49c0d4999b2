// The stream as the encoder would send it before parity: video packets of
// every frame and slice, audio packets interleaved by timestamp, captions,
// VANC, metadata, interface information and the restart request, numbered in
// sending order.
#pragma once

#include <string>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"
#include "tools/zorl_rec/recording_plan.h"

namespace zorl::rec {

// One line of the manifest: a frame or slice, or an audio packet.
struct ManifestItem {
  bool video = true;
  int index = 0;            // frame number (video) or audio packet number
  uint32_t timestamp = 0;
  int slice = 0;
  size_t length = 0;        // video: bytes of the CodecFrame with its prefix; audio: payload bytes
  std::string md5;          // video only
  uint8_t frame_seq = 0;    // video only: the frame sequence number its packets carry
  AudioCodec codec = AudioCodec::kNone;
  enum class Status { kOk, kRepaired, kLost } status = Status::kOk;
};

struct StreamPacket {
  wire::Packet packet;
  int item = -1;  // manifest item it carries, -1 for none
};

struct Stream {
  std::vector<StreamPacket> packets;
  std::vector<ManifestItem> items;
};

// Timestamp of frame n: first + n x 1000 x den / num ms, truncated.
uint32_t FrameTimestamp(const RecordingPlan& plan, int n);

// Throws InputError when the plan cannot be sent (sizes, a frame the
// packetizer refuses, captions of frames that do not exist...).
Stream BuildStream(const RecordingPlan& plan);

}  // namespace zorl::rec
