// ProcessAudioPacket: the audio payloads of the current frame, decoded to
// PCM in the entry.
#include <cstring>

#include "Transport/assembly/audio_decoders.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/wire/payload_types.h"

namespace zorl::receiver {

// All or nothing: a block that would reach kPcmAreaBytes exactly is refused too. The sum is taken
// in 64 bits so that a large block cannot overflow it.
bool AppendPcm(FrameType* entry, std::span<const int16_t> samples) {
  int64_t bytes = int64_t(samples.size()) * 2;
  if (entry->audioBytes < 0 || entry->audioBytes + bytes >= kPcmAreaBytes) return false;
  std::memcpy(entry->pcm + entry->audioBytes, samples.data(), size_t(bytes));
  entry->audioBytes += int32_t(bytes);
  return true;
}

int ProcessAudioPacket(int type, FrameType* entry, std::span<const uint8_t> payload, int length, uint32_t timestamp) {
  // A negative length, or one beyond the payload, is replaced by the payload's own size.
  if (length < 0 || size_t(length) > payload.size()) length = int(payload.size());
  payload = payload.first(size_t(length));
  // Only the first audio of an entry sets its timestamp. If that payload yields no PCM, audioBytes
  // stays 0 and the next payload sets it anew.
  if (entry->audioBytes == 0 && length > 0) entry->audioTimeStamp = timestamp + uint32_t(AudioShiftTS.load());
  switch (type) {
    case kPayloadAudioGsm:
      DecodeGsmPayload(entry, payload, false);
      break;
    case kPayloadAudioGsmLb:
      DecodeGsmPayload(entry, payload, true);
      break;
    case kPayloadAudioAac:
      if (DecodeAacPayload(entry, payload) < 0) return 0;
      break;
    case kPayloadAudioCelp:
      DecodeCelpPayload(entry, payload);
      break;
    default:
      return 0;
  }
  // While picture packets are being collected the PCM waits in the entry, to go out with the
  // picture.
  return packets_in_frame == 0 && entry->audioBytes > 0 ? 1 : 0;
}

void CloseAudioDecoders() {
  CloseGsmDecoder();
  CloseAacDecoder();
  CloseCelpDecoder();
}

}  // namespace zorl::receiver
