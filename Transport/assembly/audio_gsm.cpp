// "GSM" (0xA0) and "GSM-LB" (0xA2): GSM 06.10 frames of 33 bytes, 160
// samples each, on both channels; GSM-LB upsampled by 4 first.
#include <gsm.h>

#include <algorithm>
#include <array>

#include "Services/log/log_output.h"
#include "Transport/assembly/audio_decoders.h"
#include "Transport/assembly/frame_assembly.h"

namespace zorl::receiver {
namespace {

constexpr size_t kGsmFrameBytes = 33;
constexpr int kGsmFrameSamples = 160;

gsm gsmDecoder = nullptr;
UpsampleHistory g_gsmHistory;

}  // namespace

// The decoder and the filter history live across calls, because GSM 06.10 decoding and the
// upsampling both depend on the samples before. Frames must therefore arrive in stream order. The
// decoder is created at the first payload, with the filter starting from silence.
void DecodeGsmPayload(FrameType* entry, std::span<const uint8_t> payload, bool lowBand) {
  if (gsmDecoder == nullptr) {
    gsmDecoder = gsm_create();
    g_gsmHistory = UpsampleHistory{};
    if (gsmDecoder == nullptr) return;
  }
  AudioInfo_codec = 1;
  AudioInfo_channels = 1;
  AudioMultichannel = 2;
  AudioCodecStr = lowBand ? "GSM-LB" : "GSM";
  size_t at = 0;
  // Only whole frames are decoded: a payload of 70 bytes yields two, and the 4 bytes left over are
  // reported after the loop and dropped.
  for (; at + kGsmFrameBytes <= payload.size(); at += kGsmFrameBytes) {
    std::array<uint8_t, kGsmFrameBytes> frame;
    std::copy_n(payload.data() + at, kGsmFrameBytes, frame.begin());
    std::array<gsm_signal, kGsmFrameSamples> decoded{};
    if (gsm_decode(gsmDecoder, frame.data(), decoded.data()) != 0) {
      if (LogLevel > 1) PrintLogEcho("GSM frame dropped: not a GSM 06.10 frame\n");
      // Only this frame is lost; the loop step still moves on by 33 bytes, so the following frames
      // stay aligned.
      continue;
    }
    if (!lowBand) {
      std::array<int16_t, 2 * kGsmFrameSamples> stereo;
      for (int i = 0; i < kGsmFrameSamples; ++i) stereo[2 * i] = stereo[2 * i + 1] = decoded[i];
      if (!AppendPcm(entry, stereo)) {
        StdOutPrint("Audio in overflow %d!\n", entry->audioBytes);
        continue;
      }
      sAudioSamples += kGsmFrameSamples;
    } else {
      std::array<int32_t, kGsmFrameSamples> in;
      for (int i = 0; i < kGsmFrameSamples; ++i) in[i] = decoded[i];
      // 160 samples become 640 stereo frames, which is 1280 values, and the counter below grows by
      // 640.
      std::array<int16_t, 8 * kGsmFrameSamples> stereo;
      UpsampleHistory before = g_gsmHistory;
      UpsampleBy4(g_gsmHistory, in, stereo);
      if (!AppendPcm(entry, stereo)) {
        // What was not written leaves the filter as it was.
        g_gsmHistory = before;
        StdOutPrint("Audio in overflow %d!\n", entry->audioBytes);
        continue;
      }
      sAudioSamples += 4 * kGsmFrameSamples;
    }
  }
  if (at < payload.size()) StdOutPrint("GSM size error, should be 33 bytes even\n");
}

// The null handle makes the next payload create a decoder again, and clearing the history keeps
// old samples out of its first output.
void CloseGsmDecoder() {
  if (gsmDecoder) gsm_destroy(gsmDecoder);
  gsmDecoder = nullptr;
  g_gsmHistory = UpsampleHistory{};
}

}  // namespace zorl::receiver
