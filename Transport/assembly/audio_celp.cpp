// "CELP" (0xA3): narrowband Speex. Payload byte 0 is the frame count N; the
// rest is split into N frames of equal size, each decoded to 160 samples and
// upsampled by 4 onto both channels.
#include <speex/speex.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Services/log/log_output.h"
#include "Transport/assembly/audio_decoders.h"
#include "Transport/assembly/frame_assembly.h"

namespace zorl::receiver {
namespace {

constexpr int kCelpFrameSamples = 160;
// Decoded samples are limited to this magnitude before they become
// integers, so the filter's sums stay inside 32 bits; real output is far
// inside it.
constexpr float kSampleLimit = 4194304.0f;

void* spxDecoder = nullptr;
SpeexBits spxBits;
UpsampleHistory g_celpHistory;

bool OpenDecoder() {
  spxDecoder = speex_decoder_init(&speex_nb_mode);
  if (spxDecoder == nullptr) return false;
  int enhancement = 1;
  speex_decoder_ctl(spxDecoder, SPEEX_SET_ENH, &enhancement);
  speex_bits_init(&spxBits);
  g_celpHistory = UpsampleHistory{};
  return true;
}

}  // namespace

void DecodeCelpPayload(FrameType* entry, std::span<const uint8_t> payload) {
  if (payload.empty()) return;
  if (spxDecoder == nullptr && !OpenDecoder()) return;
  AudioCodecStr = "CELP";
  AudioMultichannel = 2;
  int count = payload[0];
  size_t frameBytes = count == 0 ? 0 : (payload.size() - 1) / size_t(count);
  // Only whole frames inside the payload are decoded; none when the count
  // or the frame size is 0.
  if (frameBytes == 0) return;
  size_t at = 1;
  for (int n = 0; n < count && at + frameBytes <= payload.size(); ++n, at += frameBytes) {
    std::array<char, 2048> bytes;
    size_t take = std::min(frameBytes, bytes.size());
    std::copy_n(payload.data() + at, take, reinterpret_cast<uint8_t*>(bytes.data()));
    speex_bits_reset(&spxBits);
    speex_bits_read_from(&spxBits, bytes.data(), int(take));
    std::array<float, kCelpFrameSamples> decoded{};
    if (speex_decode(spxDecoder, &spxBits, decoded.data()) != 0) continue;
    std::array<int32_t, kCelpFrameSamples> in;
    for (int i = 0; i < kCelpFrameSamples; ++i) {
      float v = std::isnan(decoded[i]) ? 0.0f : decoded[i];
      in[i] = int32_t(std::clamp(v, -kSampleLimit, kSampleLimit));
    }
    std::array<int16_t, 8 * kCelpFrameSamples> stereo;
    UpsampleHistory before = g_celpHistory;
    UpsampleBy4(g_celpHistory, in, stereo);
    if (!AppendPcm(entry, stereo)) {
      g_celpHistory = before;
      StdOutPrint("Audio in overflow %d!\n", entry->audioBytes);
      continue;
    }
    sAudioSamples += 4 * kCelpFrameSamples;
  }
}

void CloseCelpDecoder() {
  if (spxDecoder == nullptr) return;
  speex_decoder_destroy(spxDecoder);
  speex_bits_destroy(&spxBits);
  spxDecoder = nullptr;
  g_celpHistory = UpsampleHistory{};
}

}  // namespace zorl::receiver
