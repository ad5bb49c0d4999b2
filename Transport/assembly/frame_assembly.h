// Frame assembly: the frame-stack thread turns the ordered packet stream
// into FrameType entries of the frame ring. Video packets of one picture (or
// of each slice) are collected and rebuilt with Codec_ReassembleFrame; audio
// packets are decoded into 16-bit stereo PCM; caption bytes and VANC words
// are gathered with the frame.
//
// Locks: DTHRAED guards the ring counters and the entry being filled; it is
// taken before R_THREAD (ReadPacket) and before MemoryMux (the AAC input
// buffer). The assembly state below belongs to the frame-stack thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "Services/threads/thread_layer.h"
#include "Transport/assembly/frame_type.h"
#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

// ------------------------------------------------------------- the ring
extern FrameType* FrameStack;          // FramePrebufferSize entries
extern int32_t FramePrebufferSize;
extern std::atomic<int32_t> stackWriteIndex;
extern std::atomic<int32_t> stackReadIndex;

// ------------------------------------------------------- assembly state
constexpr int32_t kAssemblyPacketSlots = 512;
constexpr int32_t kMaxPacketsInFrame = 511;
constexpr int32_t kAssemblySlotBytes = 2000;
// One CodecFrame with its length: the reassembly buffer's capacity.
constexpr int32_t kReassemblyBufferBytes = 250368;

extern uint8_t packets[kAssemblyPacketSlots][kAssemblySlotBytes];
extern int32_t packet_size[kAssemblyPacketSlots];
extern int32_t packets_in_frame;
extern FrameType* currentFrame;  // the entry being filled, null between entries
extern int32_t frameReceived;    // 1: the entry holds a complete picture or is to be handed over
extern int32_t seed_to_receive;  // frame sequence number expected next, -1 none
extern uint8_t ReassemblyBuffer[kReassemblyBufferBytes];
extern std::atomic<uint32_t> Last_Decoded_time;  // ms, when a timestamp was last taken
// A frame that lost packets beyond repair keeps its place in the stream: a
// skipped frame (type S, header only) of its coded size takes it, so the
// decoder repeats the picture and the frame cadence holds. The packet that
// showed the loss belongs to the next entry: it waits here meanwhile.
extern uint8_t heldPacket[kAssemblySlotBytes];
extern int32_t heldPacketLength;  // 0: none
extern QV_RTP heldPacketHeader;
// The frame header word (size indices) of the last frame collected in each
// slice area (area 0 for a single picture), 0 while none: the size of a
// skipped frame that stands for a frame of which no packet came.
extern uint16_t lastFrameHeaderWord[kMaxSlices];
// Frame-building counters of the receive statistics.
extern std::atomic<uint32_t> TempVPacketsInD;
extern std::atomic<uint32_t> TempVFramesInD;

// ---------------------------------------------------------------- audio
// AudioSamplingRate (44100 or 48000) lives with the configuration globals.
extern std::atomic<int32_t> AudioMultichannel;     // channels of the PCM written
extern std::atomic<const char*> AudioCodecStr;     // "NONE", "GSM", "GSM-LB", "AAC", "CELP"
extern std::atomic<int32_t> AudioInfo_codec;       // 1 GSM, 2 AAC
extern std::atomic<int32_t> AudioInfo_channels;
extern std::atomic<uint32_t> sAudioSamples;        // stereo sample frames decoded
extern std::atomic<int32_t> AudioShiftTS;          // ms added to an entry's audio timestamp

// ---------------------------------------------------------------- calls

// The frame-stack thread (argument not read; returns 0): runs FrameStackStep
// until m_bQuit or a stop code, waiting for the tick while the ring is full.
DWORD CheckFrameStackThread(void* parameter);

// One pass of the thread's work on the entry at stackWriteIndex: one packet
// taken and, when the entry became pending, its completion and hand-over to
// the ring. Returns 1 when an entry joined the ring.
int FrameStackStep();

// Whether the entry being filled holds audio, captions, VANC, a picture
// still incomplete or a held packet; at the end of a recording the
// frame-stack thread hands them over once the packet buffer is empty (an
// incomplete picture completed by skipped frames). Takes DTHRAED.
bool RecordingTailPending();
// True once the ring is empty and nothing of the recording's tail is
// pending: the last frames of a recording reached the decoder. Takes DTHRAED.
bool RecordingTailHandedOut();

// Takes one packet into the entry; 1 when the entry is complete. Under DTHRAED.
int ProcessNextPacket(FrameType* entry);
// Rebuilds the collected picture into the entry; the entry's video plus
// audio bytes, 0 when nothing is pending. Under DTHRAED.
int ProcessReceivedFrame(FrameType* entry);
// Decodes one audio payload into the entry's PCM. type: 0xA0-0xA3 (the
// 48000 Hz types passed as these). 1 when the entry holds PCM and no picture
// is being collected.
int ProcessAudioPacket(int type, FrameType* entry, std::span<const uint8_t> payload, int length,
                       uint32_t timestamp);

// Makes the entry take a skipped frame of the size headerWord names (the
// frame header's bytes 1 and 2) in the place of frame number `sequence`:
// a header-only packet of that frame goes into slot 0 and the entry is to
// be completed. For a sliced stream the frame is slice gSliceID.
void PlaceSkippedFrame(uint16_t headerWord, uint8_t sequence);

// Back to the first state: no entry being filled, no frame number expected,
// no audio decoded (decoders closed, AudioCodecStr "NONE"). What the
// transport start does before the thread runs, and tests between cases.
void ResetFrameAssembly();
// Closes the audio decoders and frees the AAC input buffer (transport stop).
void CloseAudioDecoders();

}  // namespace zorl::receiver
