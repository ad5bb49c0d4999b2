// The audio decoders of frame assembly, each writing 16-bit stereo (or, for
// AAC with four or more channels, multichannel) PCM into an entry's PCM area.
#pragma once

#include <cstdint>
#include <span>

#include "Transport/assembly/frame_type.h"

namespace zorl::receiver {

// Appends interleaved 16-bit samples to the entry's PCM area when they fit
// (the area's count stays below kPcmAreaBytes); false, nothing written,
// when they do not.
bool AppendPcm(FrameType* entry, std::span<const int16_t> samples);

// Upsampling by 4 of the "GSM-LB" and "CELP" paths: every input sample is
// repeated four times and filtered with 1, 1, 16, 64, 93, 64, 16, 1 over
// 256, clamped to +-32760. The history carries over from call to call.
struct UpsampleHistory {
  int32_t x[7] = {};  // x[0] the newest of the repeated samples
};
// out receives 4 * in.size() stereo frames (8 * in.size() values).
void UpsampleBy4(UpsampleHistory& history, std::span<const int32_t> in, std::span<int16_t> out);

void DecodeGsmPayload(FrameType* entry, std::span<const uint8_t> payload, bool lowBand);
// Returns 0 normally, -1 when a change of channel count asked for a restart
// (the caller then reports nothing pending).
int DecodeAacPayload(FrameType* entry, std::span<const uint8_t> payload);
void DecodeCelpPayload(FrameType* entry, std::span<const uint8_t> payload);

void CloseGsmDecoder();
void CloseAacDecoder();
void CloseCelpDecoder();

}  // namespace zorl::receiver
