/*
 * Lays out media payloads from ready-made frames or values. Frames are joined without separators,
 * and input that breaks a checked size or range throws std::invalid_argument.
 */
#include "tests/support/wire_kit/media_payloads.h"

#include <stdexcept>

namespace zorl::wire {

Bytes GsmPayload(const std::vector<Bytes>& frames) {
  ByteWriter w;
  for (const Bytes& f : frames) {
    if (f.size() != kGsmFrameBytes) throw std::invalid_argument("a GSM frame is 33 bytes");
    w.Raw(f);
  }
  return w.take();
}

Bytes AacPayload(const std::vector<Bytes>& adts_frames) {
  ByteWriter w;
  for (const Bytes& f : adts_frames) w.Raw(f);
  return w.take();
}

Bytes CelpPayload(const std::vector<Bytes>& frames, std::optional<uint8_t> declared_count) {
  // The limit applies only when the count byte is taken from frames; a declared count is written
  // as given, whatever the number of frames.
  if (!declared_count && frames.size() > 255) throw std::invalid_argument("at most 255 CELP frames");
  ByteWriter w;
  w.U8(declared_count.value_or(static_cast<uint8_t>(frames.size())));
  for (const Bytes& f : frames) w.Raw(f);
  return w.take();
}

Bytes CaptionPayload(std::span<const uint8_t> caption_bytes) { return Bytes(caption_bytes.begin(), caption_bytes.end()); }

Bytes VancPayload(std::span<const uint16_t> values) {
  ByteWriter w;
  for (size_t i = 0; i < values.size(); i += 3) {
    // Three values share a word, the first in the lowest bits: 1, 2, 3 give 0x00300801. Places
    // left over in the last word stay 0.
    uint32_t word = 0;
    for (size_t j = 0; j < 3 && i + j < values.size(); ++j) {
      const uint16_t v = values[i + j];
      if (v > 0x3FF) throw std::invalid_argument("a VANC value has 10 bits");
      word |= static_cast<uint32_t>(v) << (10 * j);
    }
    w.U32(word);
  }
  return w.take();
}

uint8_t AudioType(uint8_t codec_type, bool rate_48k) {
  // The range is checked on the base type, before the 48 kHz offset is added.
  if (codec_type < kTypeGsm || codec_type > kTypeCelp) throw std::invalid_argument("audio codec type is 0xA0-0xA3");
  return static_cast<uint8_t>(codec_type + (rate_48k ? kType48kOffset : 0));
}

}  // namespace zorl::wire
