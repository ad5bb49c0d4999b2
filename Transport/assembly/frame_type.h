// FrameType: one entry of the receiver's frame ring. The frame-stack thread
// fills it with one picture (or all slices of a sliced picture), the PCM
// decoded from the audio packets that came in between, and the caption
// bytes and VANC words of the frame; the decoder thread copies it out.
#pragma once

#include <cstdint>

namespace zorl::receiver {

constexpr int32_t kCaptionAreaBytes = 1024;
constexpr int32_t kVancAreaWords = 4096;
// 16-bit stereo PCM (left, right interleaved).
constexpr int32_t kPcmAreaBytes = 409600;
constexpr int32_t kMaxSlices = 8;
// A slice area holds one CodecFrame with its 4-byte little-endian length first.
constexpr int32_t kSliceAreaBytes = 276480;

struct FrameType {
  int32_t sliceCount;        // Enable2Slice when the entry was started: 0 single picture, else 2, 4, 8
  int32_t slicesReceived;    // slices stored so far (sliced pictures only)
  int32_t audioBytes;        // bytes of PCM in pcm, below kPcmAreaBytes
  int32_t videoBytes;        // sum of (4 + frame length) over the stored slices
  int32_t audioPacketBytes;  // audio payload bytes that went into the entry (bookkeeping)
  int32_t videoPacketBytes;  // video payload bytes of the entry (bookkeeping)
  int32_t videoPacketSlots;  // 4 per video packet reassembled into the entry (bookkeeping)
  int32_t captionBytes;      // bytes in captions, at most kCaptionAreaBytes
  int32_t vancWords;         // words in vanc, at most kVancAreaWords
  uint32_t audioTimeStamp;   // ms: the first audio packet's timestamp plus AudioShiftTS
  uint32_t videoTimeStamp;   // ms: the picture's timestamp; all bits set while none
  uint32_t ancTimeStamp;     // ms: the first caption or VANC packet's timestamp
  uint8_t captions[kCaptionAreaBytes];
  uint32_t vanc[kVancAreaWords];  // one 10-bit value an element
  uint8_t pcm[kPcmAreaBytes];
  uint8_t slices[kMaxSlices][kSliceAreaBytes];
};

constexpr uint32_t kNoVideoTimeStamp = 0xFFFFFFFFu;

}  // namespace zorl::receiver
