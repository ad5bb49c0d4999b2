/*
 * Reads input files whole and cuts or codes them into the frames a recording carries. The two
 * splitters step through the bytes by each frame's own length, which they check against the bytes
 * left before they copy. The two coders push 160-sample blocks through one encoder per call, so
 * its state runs on from block to block and the frames must keep their order. Readers of frames
 * and samples refuse empty input, so callers may use the first element unchecked.
 */
#include "tools/zorl_rec/media_inputs.h"

#include <fstream>
#include <iterator>

extern "C" {
#include <gsm.h>
#include <speex/speex.h>
}

namespace zorl::rec {

namespace {
constexpr size_t kPrefixBytes = 4;
// The receiver's slice area holds a CodecFrame of at most 276476 bytes.
constexpr uint32_t kMaxFrameBody = 276480 - 4;
// Both coders step by this many samples; it has to equal the frame size of GSM and narrowband
// Speex.
constexpr size_t kBlock = 160;
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
}  // namespace

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> SplitCodecFrames(const Bytes& stream, const std::string& name) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos < stream.size()) {
    if (stream.size() - pos < kPrefixBytes) throw InputError(name + ": the stream ends inside a length prefix");
    // The length is little-endian and leaves out its own four bytes: 10 01 00 00 (hex) gives 272,
    // so the frame copied below has 276 bytes.
    const uint32_t body = static_cast<uint32_t>(stream[pos]) | static_cast<uint32_t>(stream[pos + 1]) << 8 |
                          static_cast<uint32_t>(stream[pos + 2]) << 16 | static_cast<uint32_t>(stream[pos + 3]) << 24;
    if (body == 0 || body > kMaxFrameBody) {
      throw InputError(name + ": impossible frame length " + std::to_string(body));
    }
    // At least four bytes are known to be left, so this subtraction cannot wrap below zero.
    if (stream.size() - pos - kPrefixBytes < body) throw InputError(name + ": the stream ends inside a frame");
    frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(pos),
                        stream.begin() + static_cast<ptrdiff_t>(pos + kPrefixBytes + body));
    pos += kPrefixBytes + body;
  }
  if (frames.empty()) throw InputError(name + ": no frames");
  return frames;
}

std::vector<int16_t> PcmSamples(const Bytes& raw, const std::string& name) {
  if (raw.size() % 2 != 0) throw InputError(name + ": odd byte count for 16-bit samples");
  if (raw.empty()) throw InputError(name + ": no samples");
  std::vector<int16_t> pcm(raw.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // The low byte comes first: FF 7F gives 32767, and 00 80 gives 0x8000, which becomes -32768.
    pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8));
  }
  return pcm;
}

std::vector<Bytes> GsmFrames(const std::vector<int16_t>& pcm) {
  gsm coder = gsm_create();
  if (coder == nullptr) throw InputError("libgsm: cannot create an encoder");
  std::vector<Bytes> frames;
  for (size_t at = 0; at < pcm.size(); at += kBlock) {
    // The block starts as zeros, so a short last block is padded: 400 samples make three frames,
    // the last with 80 samples and 80 zeros.
    gsm_signal block[kBlock] = {};
    for (size_t i = 0; i < kBlock && at + i < pcm.size(); ++i) block[i] = pcm[at + i];
    Bytes f(sizeof(gsm_frame));
    gsm_encode(coder, block, f.data());
    frames.push_back(std::move(f));
  }
  gsm_destroy(coder);
  return frames;
}

std::vector<Bytes> CelpFrames(const std::vector<int16_t>& pcm, int quality) {
  void* coder = speex_encoder_init(&speex_nb_mode);
  if (coder == nullptr) throw InputError("libspeex: cannot create an encoder");
  speex_encoder_ctl(coder, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<Bytes> frames;
  for (size_t at = 0; at < pcm.size(); at += kBlock) {
    spx_int16_t block[kBlock] = {};
    for (size_t i = 0; i < kBlock && at + i < pcm.size(); ++i) block[i] = pcm[at + i];
    // Without the reset the bits of earlier blocks would stay in the buffer and be written again
    // with this frame.
    speex_bits_reset(&bits);
    speex_encode_int(coder, block, &bits);
    Bytes f(static_cast<size_t>(speex_bits_nbytes(&bits)));
    // The buffer is sized from the bit count first, then cut to the bytes really written.
    f.resize(static_cast<size_t>(speex_bits_write(&bits, reinterpret_cast<char*>(f.data()), static_cast<int>(f.size()))));
    frames.push_back(std::move(f));
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(coder);
  return frames;
}

std::vector<AdtsFrame> SplitAdts(const Bytes& s, const std::string& name) {
  std::vector<AdtsFrame> frames;
  size_t pos = 0;
  while (pos < s.size()) {
    // The mask 0xF6 leaves out the MPEG version and CRC bits, so F1 and F9 both pass as the second
    // byte.
    if (s.size() - pos < 7 || s[pos] != 0xFF || (s[pos + 1] & 0xF6) != 0xF0) {
      throw InputError(name + ": no ADTS header at byte " + std::to_string(pos));
    }
    // The 13-bit length counts the header too. With low bits 0 in byte 3, 0x20 in byte 4 and 0x7F
    // in byte 5 it is 32 * 8 + 3 = 259.
    const size_t length = (static_cast<size_t>(s[pos + 3] & 0x03) << 11) | (static_cast<size_t>(s[pos + 4]) << 3) |
                          (s[pos + 5] >> 5);
    const int rate_index = (s[pos + 2] >> 2) & 0x0F;
    // The lower bound also keeps the loop moving, since a length of 0 would leave pos where it is.
    if (length < 7 || length > s.size() - pos) throw InputError(name + ": ADTS frame length out of range at byte " + std::to_string(pos));
    // The table has 13 entries, so the indexes 13 to 15 are refused before the lookup below.
    if (rate_index >= static_cast<int>(std::size(kAdtsRates))) throw InputError(name + ": unknown ADTS sampling rate");
    AdtsFrame f;
    f.bytes.assign(s.begin() + static_cast<ptrdiff_t>(pos), s.begin() + static_cast<ptrdiff_t>(pos + length));
    f.sample_rate = kAdtsRates[rate_index];
    // The channel field straddles two bytes: its top bit is the last bit of byte 2. Bytes 0x50
    // 0x80 give 2 channels, rate index 4 (44100) and object type 2.
    f.channels = ((s[pos + 2] & 0x01) << 2) | (s[pos + 3] >> 6);
    f.object_type = ((s[pos + 2] >> 6) & 0x03) + 1;
    frames.push_back(std::move(f));
    pos += length;
  }
  if (frames.empty()) throw InputError(name + ": no ADTS frames");
  return frames;
}

}  // namespace zorl::rec
