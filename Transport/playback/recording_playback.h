// Recording playback: the recording's header check and the reader that
// hands out one recorded packet per call, paced on the fill of the packet
// buffer and of the video output. The file is read through the file layer,
// so its name may be a local path or an HTTP address.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <span>

namespace zorl::receiver {

constexpr uint8_t kRecordMarker = 0xB6;
constexpr uint32_t kMaxRecordBytes = 2000;
constexpr int kMaxRecordingSide = 4096;
constexpr int32_t kPacingMinPackets = 512;
constexpr int32_t kPacingQueueBlindPackets = 26250;
constexpr uint32_t kPlaybackPrebufferBytes = 1000000;

// The picture size from the recording's header goes into fW and fH (with
// the configuration globals), which the movie writer reads.
// The jitter reserve in packets, published for the statistics.
extern std::atomic<int32_t> ext_JITTER_MIN_PACKETS;

// Reads and checks the 12-byte header of an open recording: magic "ZORL",
// width and height 1..4096. Sets fW and fH; false when the header is short
// or invalid (the file stays open).
bool CheckRecordingHeader(FILE* file);

// Opens the named recording into fplayback and checks its header; on an
// invalid header the file is closed again. false when it cannot be played.
bool OpenRecording(const char* name);

// The recording reader of the first receive thread: the next packet into
// buffer (at least 2000 bytes) and its length, 0 when it waited instead of
// reading, -1 at the end of the file or on a read error.
int ReadRecordingPacket(std::span<uint8_t> buffer);

}  // namespace zorl::receiver
