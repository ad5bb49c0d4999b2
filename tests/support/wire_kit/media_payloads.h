// Audio, caption and VANC payloads of the current frame.
//   GSM (0xA0, 0xA2): GSM 06.10 frames of 33 bytes back to back.
//   AAC (0xA1): the AAC stream's bytes (ADTS frames) as they come.
//   CELP (0xA3): byte 0 the frame count N, then the N Speex frames.
//   Captions (0x21): caption bytes.
//   VANC (0x22): 32-bit little-endian words, each three 10-bit values
//     (bits 0-9, 10-19, 20-29).
// The 48000 Hz types are the 44100 Hz ones plus kType48kOffset.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::wire {

constexpr size_t kGsmFrameBytes = 33;

// Throws std::invalid_argument when a frame is not 33 bytes.
Bytes GsmPayload(const std::vector<Bytes>& frames);

Bytes AacPayload(const std::vector<Bytes>& adts_frames);

// The count byte is frames.size() unless declared_count is given (for
// payloads whose count does not split the bytes).
Bytes CelpPayload(const std::vector<Bytes>& frames, std::optional<uint8_t> declared_count = std::nullopt);

Bytes CaptionPayload(std::span<const uint8_t> caption_bytes);

// Values are packed three to a word; a last word that is not full is padded
// with 0 values. Throws std::invalid_argument for a value above 0x3FF.
Bytes VancPayload(std::span<const uint16_t> values);

// Audio payload type of a codec type (0xA0-0xA3) at 44100 or 48000 Hz.
uint8_t AudioType(uint8_t codec_type, bool rate_48k);

}  // namespace zorl::wire
