// "AAC" (0xA1): the AAC stream's bytes are gathered in an input buffer and
// decoded with faad2 frame by frame as they become whole.
#include <neaacdec.h>  // faad2; its faacDec* names are the ones faad.h gives

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Services/log/log_output.h"
#include "Transport/assembly/audio_decoders.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/metadata/restart_request.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {
namespace {

constexpr uint32_t kCompressedAudioBytes = 164000;
// Zeros behind the buffered bytes, so the decoder's look-ahead never reads
// outside the buffer.
constexpr uint32_t kCompressedAudioSlack = 4096;

faacDecHandle aacDecoder = nullptr;
uint8_t* compressedAudio = nullptr;
uint32_t BytesInBuffer = 0;
unsigned long aac_samplerate = 0;
unsigned char aac_channels = 0;
// Size of the payload before the current one. Together with the current size it sets how many
// undecoded bytes may pile up before a failure counts as a real error and not as a frame still
// arriving.
uint32_t g_previousPacketBytes = 0;
// Set once PCM has been written. Until then a differing channel count is simply adopted and never
// asks for a restart.
bool g_aacProducedSound = false;

// The null handle is what makes the decode loop open a new decoder at the next bytes.
void CloseDecoder() {
  if (aacDecoder) faacDecClose(aacDecoder);
  aacDecoder = nullptr;
}

void EmptyBuffer() {
  BytesInBuffer = 0;
  if (compressedAudio) std::memset(compressedAudio, 0, kCompressedAudioBytes + kCompressedAudioSlack);
}

// n must not exceed BytesInBuffer, since the unsigned subtraction would wrap. With 10 bytes
// buffered and n = 4, bytes 4 to 9 move to the front, the 4 bytes behind them are zeroed and 6
// remain. The zeroing keeps everything past BytesInBuffer zero for the decoder's look-ahead.
void Consume(uint32_t n) {
  std::memmove(compressedAudio, compressedAudio + n, BytesInBuffer - n);
  std::memset(compressedAudio + BytesInBuffer - n, 0, n);
  BytesInBuffer -= n;
}

// More bytes than the last two packets brought cannot be decoded: the
// buffer is emptied and the decoder starts again with the next packet.
void RestartAfterError(int error, int consumed, uint32_t incoming, int channels) {
  // Logged before the buffer is emptied, because the message reports BytesInBuffer.
  StdOutPrint("!!!!!!! AAC-audio-error ERR=%d BYTES_CONS=%d BYTES_IN_BUF=%d NEW_IN=%d CH=%d\n", error, consumed,
              int(BytesInBuffer), int(incoming), channels);
  StdOutPrint("!!!!!!! AAC-audio-error ############ restart AAC decoder!\n");
  EmptyBuffer();
  CloseDecoder();
  LastSyncIssueTime = timeGetTime();
}

// Three channels (centre, left, right) mixed to stereo:
// L' = (L + 0.7071 C) / 1.7071, R' likewise, rounded to nearest.
void MixThreeToStereo(const int16_t* in, size_t frames, const unsigned char* positions, std::vector<int16_t>& out) {
  int c = -1, l = -1, r = -1;
  for (int i = 0; i < 3; ++i) {
    if (positions[i] == FRONT_CHANNEL_CENTER) c = i;
    if (positions[i] == FRONT_CHANNEL_LEFT) l = i;
    if (positions[i] == FRONT_CHANNEL_RIGHT) r = i;
  }
  if (c < 0 || l < 0 || r < 0) {
    // The order of a 3-channel AAC configuration: centre, left, right.
    c = 0;
    l = 1;
    r = 2;
  }
  out.resize(frames * 2);
  for (size_t f = 0; f < frames; ++f) {
    // The divisor is 1 + 0.7071, so side and centre both at full scale still fit: 1000 in each
    // gives (1000 + 707.1) / 1.7071 = 1000.
    double centre = 0.7071 * in[3 * f + size_t(c)];
    double left = std::lround((in[3 * f + size_t(l)] + centre) / 1.7071);
    double right = std::lround((in[3 * f + size_t(r)] + centre) / 1.7071);
    out[2 * f] = int16_t(std::clamp(left, -32768.0, 32767.0));
    out[2 * f + 1] = int16_t(std::clamp(right, -32768.0, 32767.0));
  }
}

// Writes one decoded frame's samples into the entry.
void WriteSamples(FrameType* entry, const int16_t* samples, const faacDecFrameInfo& info) {
  int channels = info.channels;
  // faad2 counts samples over all channels together: a stereo frame of 1024 samples per channel
  // reports 2048.
  size_t values = info.samples;
  if (channels <= 0 || values == 0) return;
  std::vector<int16_t> stereo;
  // Four or more channels go into the entry interleaved as decoded, without a downmix. The sample
  // counter still advances by pairs of values, so 6144 values add 3072.
  if (channels >= 4) {
    AudioMultichannel = channels;
    if (!AppendPcm(entry, std::span<const int16_t>(samples, values))) {
      StdOutPrint("Audio decode overflow [%d-ch] %d %d\n", channels, entry->audioBytes, int(values * 2));
      return;
    }
    sAudioSamples += uint32_t(values / 2);
  } else if (channels == 2 || channels == 3) {
    AudioMultichannel = 2;
    std::span<const int16_t> out(samples, values);
    if (channels == 3) {
      MixThreeToStereo(samples, values / 3, info.channel_position, stereo);
      out = stereo;
    }
    if (!AppendPcm(entry, out)) {
      StdOutPrint("Audio decode overflow [2-ch] %d %d\n", entry->audioBytes, int(out.size() * 2));
      return;
    }
    sAudioSamples += uint32_t(out.size() / 2);
  } else if (channels == 1) {
    AudioMultichannel = 2;
    // Mono is doubled onto both channels, so each decoded value becomes one stereo frame and the
    // counter grows by values, not by half of it.
    stereo.resize(values * 2);
    for (size_t i = 0; i < values; ++i) stereo[2 * i] = stereo[2 * i + 1] = samples[i];
    if (!AppendPcm(entry, stereo)) {
      StdOutPrint("Audio decode overflow [1-ch] %d %d\n", entry->audioBytes, int(stereo.size() * 2));
      return;
    }
    sAudioSamples += uint32_t(values);
  }
  g_aacProducedSound = true;
}

}  // namespace

// Adds the payload to the buffer, then decodes frames from its front until the bytes run out or no
// whole frame is left. The remainder stays for the next call, so a frame may span packets. The
// decoder is opened on the first bytes and again after an error closed it.
int DecodeAacPayload(FrameType* entry, std::span<const uint8_t> payload) {
  if (compressedAudio == nullptr) {
    EnterCriticalSection(&MemoryMux);
    compressedAudio = static_cast<uint8_t*>(std::calloc(kCompressedAudioBytes + kCompressedAudioSlack, 1));
    LeaveCriticalSection(&MemoryMux);
    if (compressedAudio == nullptr) return 0;
    BytesInBuffer = 0;
    aac_channels = 0;
  }
  AudioCodecStr = "AAC";
  uint32_t incoming = uint32_t(std::min<size_t>(payload.size(), kCompressedAudioBytes));
  // When the new bytes do not fit, the old ones are given up: 163000 buffered plus 2000 incoming
  // exceeds 164000, so only the 2000 are kept. As incoming is capped at the capacity, the copy
  // below then fits.
  if (BytesInBuffer + incoming > kCompressedAudioBytes) EmptyBuffer();
  if (incoming > 0) std::memcpy(compressedAudio + BytesInBuffer, payload.data(), incoming);
  BytesInBuffer += incoming;
  // Read before it is overwritten, so that the error tests below measure against the last two
  // packets.
  uint32_t previous = g_previousPacketBytes;
  g_previousPacketBytes = incoming;

  while (BytesInBuffer > 0) {
    if (aacDecoder == nullptr) {
      aacDecoder = faacDecOpen();
      if (aacDecoder == nullptr) return 0;
      AudioInfo_codec = 2;
      // faad2 returns the number of bytes to skip before the first frame, or a negative value on
      // failure.
      long skip = faacDecInit(aacDecoder, compressedAudio, BytesInBuffer, &aac_samplerate, &aac_channels);
      StdOutPrint("AAC audio decoder handle=0x%x, %d Hz channels=%d\n", unsigned(uintptr_t(aacDecoder)),
                  int(aac_samplerate), int(aac_channels));
      if (skip < 0) {
        // Nothing here starts an AAC stream: no decoder is kept, and the
        // bytes are handled as a decode error.
        CloseDecoder();
        // Up to two packets' worth of bytes is kept, and the next payload tries again with more
        // data behind them.
        if (BytesInBuffer > previous + incoming) RestartAfterError(-1, 0, incoming, 0);
        return 0;
      }
      if (skip > 0 && uint32_t(skip) <= BytesInBuffer) Consume(uint32_t(skip));
    }
    faacDecFrameInfo info{};
    auto* samples = static_cast<int16_t*>(faacDecDecode(aacDecoder, &info, compressedAudio, BytesInBuffer));
    if (info.error != 0 || samples == nullptr) {
      // With a previous packet of 300 bytes and a current one of 400, a failure with 700 bytes
      // buffered waits for more, while 701 restarts the decoder.
      if (info.error != 0 && BytesInBuffer > previous + incoming) {
        RestartAfterError(int(info.error), int(info.bytesconsumed), incoming, int(info.channels));
        return 0;
      }
      // A frame not yet whole: wait for more bytes.
      if (info.error != 0 || info.bytesconsumed == 0) break;
    }
    if (info.error == 0 && samples != nullptr) {
      AudioInfo_channels = info.channels;
      // A new channel count asks for a restart only after sound was produced, with no playback set
      // and Tag_ABN at 0. The -1 then leaves this frame unwritten and its bytes in the buffer. In
      // the other cases the count is adopted and decoding goes on.
      if (info.channels != aac_channels) {
        int was = aac_channels;
        aac_channels = info.channels;
        if (g_aacProducedSound && fplayback.load() == nullptr && Tag_ABN == 0) {
          StdOutPrint("!!!! Audio decoder, change of channels, Restarting: %d-ch Rate=%d Hz was:%d-ch \n",
                      int(info.channels), int(info.samplerate), was);
          RequestRestartWithStoredSettings();
          return -1;
        }
        StdOutPrint("Audio decoder init: %d-ch Rate=%d Hz\n", int(info.channels), int(info.samplerate));
      }
      WriteSamples(entry, samples, info);
    }
    // Checked before Consume, which relies on n being within the buffer.
    if (info.bytesconsumed > BytesInBuffer) {
      StdOutPrint("!!!!!!! AAC-audio-error ############ 2\n");
      EmptyBuffer();
      CloseDecoder();
      break;
    }
    // Without progress the loop would decode the same bytes forever.
    if (info.bytesconsumed == 0) break;
    Consume(uint32_t(info.bytesconsumed));
  }
  return 0;
}

// Returns the decoder to its first state; the next payload allocates the buffer again. Clearing
// g_aacProducedSound keeps the next stream's channel count from being taken as a change in this
// one.
void CloseAacDecoder() {
  CloseDecoder();
  if (compressedAudio) {
    EnterCriticalSection(&MemoryMux);
    std::free(compressedAudio);
    LeaveCriticalSection(&MemoryMux);
    compressedAudio = nullptr;
  }
  BytesInBuffer = 0;
  aac_channels = 0;
  aac_samplerate = 0;
  g_previousPacketBytes = 0;
  g_aacProducedSound = false;
}

}  // namespace zorl::receiver
