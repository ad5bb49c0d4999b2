// Audio packets through the packet buffer into ring entries, compared with
// what the reference decoders make of the same frames: untoast for GSM, the
// faad command for AAC, libspeex's own decode for CELP.
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Transport/assembly/ancillary_data.h"
#include "Transport/assembly/audio_decoders.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/media_payloads.h"
#include "tests/transport/support/assembly_fixture.h"
#include "tests/transport/support/audio_tools.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;
using wire::Packet;

class AudioDecoding : public AssemblyTest {
 protected:
  void SetUp() override {
    AssemblyTest::SetUp();
    for (const char* tool : {"ffmpeg", "toast", "untoast", "faad"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is missing (./test.sh installs it)";
    }
    dir_ = TempFolder();
  }
  void TearDown() override {
    RunCommand("rm -rf '" + dir_ + "'");
    AssemblyTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Sends the payloads as packets of one type and returns the PCM of every
  // entry, in order.
  std::vector<int16_t> Send(uint8_t type, const std::vector<Bytes>& payloads) {
    for (const Bytes& p : payloads) File(Packet{{seq_++, 5, type, ts_ += 20}, p});
    std::vector<int16_t> pcm;
    for (const Handed& h : Pump()) {
      std::vector<int16_t> s = Samples(h.pcm);
      pcm.insert(pcm.end(), s.begin(), s.end());
    }
    return pcm;
  }

  // GSM frames of a test tone made by toast, and untoast's samples of them.
  void GsmFrames(int frames, std::vector<Bytes>* gsm, std::vector<int16_t>* decoded) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=330:sample_rate=8000' -af 'volume=0.6' -t " +
                      std::to_string(frames * 0.02) + " -f s16le -ac 1 '" + Path("in.raw") + "' && toast -l -c '" +
                      Path("in.raw") + "' > '" + Path("in.gsm") + "' && untoast -l -c '" + Path("in.gsm") + "' > '" +
                      Path("ref.raw") + "'";
    ASSERT_TRUE(RunCommand(cmd));
    Bytes all = ReadFile(Path("in.gsm"));
    ASSERT_EQ(all.size(), size_t(frames) * wire::kGsmFrameBytes);
    for (int f = 0; f < frames; ++f) {
      gsm->emplace_back(all.begin() + f * 33, all.begin() + (f + 1) * 33);
    }
    *decoded = Samples(ReadFile(Path("ref.raw")));
    ASSERT_EQ(decoded->size(), size_t(frames) * 160);
  }

  // An AAC stream of the layout made by ffmpeg's own encoder, its ADTS
  // frames, and the faad command's output for it.
  void AacStream(const std::string& layout, const std::string& expressions, std::vector<Bytes>* frames,
                 std::vector<int16_t>* reference) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=" + expressions + ":c=" + layout +
                      ":d=0.35:s=44100\" -c:a aac -f adts '" + Path("a.aac") + "' && faad -q -f 2 -b 1 -o '" +
                      Path("a.raw") + "' '" + Path("a.aac") + "' >/dev/null";
    ASSERT_TRUE(RunCommand(cmd));
    *frames = AdtsFrames(ReadFile(Path("a.aac")));
    ASSERT_GT(frames->size(), 8u);
    *reference = Samples(ReadFile(Path("a.raw")));
    ASSERT_FALSE(reference->empty());
  }

  uint16_t seq_ = 200;
  uint32_t ts_ = 5000;
  std::string dir_;
};

std::vector<int16_t> BothChannels(const std::vector<int16_t>& mono) {
  std::vector<int16_t> out;
  for (int16_t s : mono) out.insert(out.end(), 2, s);
  return out;
}

// Where `part` lies in `whole` starting at a multiple of `step`, or -1.
long FindAligned(const std::vector<int16_t>& whole, const std::vector<int16_t>& part, size_t step) {
  for (size_t at = 0; at + part.size() <= whole.size(); at += step) {
    if (std::equal(part.begin(), part.end(), whole.begin() + long(at))) return long(at);
  }
  return -1;
}

TEST_F(AudioDecoding, GsmFramesEqualUntoastOnBothChannels) {
  for (bool rate48k : {false, true}) {
    SCOPED_TRACE(rate48k ? "0xB0" : "0xA0");
    ResetFrameAssembly();
    std::vector<Bytes> gsm;
    std::vector<int16_t> decoded;
    GsmFrames(6, &gsm, &decoded);
    std::vector<Bytes> payloads = {wire::GsmPayload({gsm[0], gsm[1]}), wire::GsmPayload({gsm[2], gsm[3]}),
                                   wire::GsmPayload({gsm[4], gsm[5]})};
    std::vector<int16_t> pcm = Send(wire::AudioType(0xA0, rate48k), payloads);
    EXPECT_EQ(pcm.size(), 3u * 320 * 2);  // two frames: 320 stereo frames
    EXPECT_EQ(pcm, BothChannels(decoded));
    EXPECT_EQ(AudioSamplingRate, rate48k ? 48000 : 44100);
    EXPECT_STREQ(AudioCodecStr.load(), "GSM");
    EXPECT_EQ(AudioMultichannel, 2);
    EXPECT_EQ(sAudioSamples, 3u * 320);
  }
}

TEST_F(AudioDecoding, GsmLbIsUntoastUpsampledWithTheHistoryCarriedAcrossPackets) {
  std::vector<Bytes> gsm;
  std::vector<int16_t> decoded;
  GsmFrames(4, &gsm, &decoded);
  std::vector<int16_t> pcm =
      Send(0xA2, {wire::GsmPayload({gsm[0], gsm[1]}), wire::GsmPayload({gsm[2], gsm[3]})});
  ASSERT_EQ(pcm.size(), 2u * 1280 * 2);  // two frames: 1280 stereo frames
  EXPECT_EQ(pcm, UpsampledStereo(std::vector<int32_t>(decoded.begin(), decoded.end())));
  EXPECT_STREQ(AudioCodecStr.load(), "GSM-LB");
}

TEST_F(AudioDecoding, GsmBytesLeftOverAreReported) {
  std::vector<Bytes> gsm;
  std::vector<int16_t> decoded;
  GsmFrames(1, &gsm, &decoded);
  Bytes payload = gsm[0];
  payload.insert(payload.end(), 10, 0xD0);
  std::vector<int16_t> pcm = Send(0xA0, {payload});
  EXPECT_EQ(pcm, BothChannels(decoded));
  EXPECT_TRUE(LogHas("GSM size error, should be 33 bytes even"));
}

TEST_F(AudioDecoding, AacEqualsTheFaadCommand) {
  struct Case {
    const char* layout;
    const char* expressions;
    int channels;  // of the PCM written
  } cases[] = {
      {"mono", "0.5*sin(2*PI*440*t)", 2},
      {"stereo", "0.5*sin(2*PI*440*t)|0.2*sin(2*PI*650*t)", 2},
      {"5.1", "0.5*sin(2*PI*440*t)|0.1*sin(2*PI*300*t)|0.3*sin(2*PI*1000*t)|0.2*sin(2*PI*60*t)|0.05*sin(2*PI*200*t)|0.15*sin(2*PI*900*t)", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ResetFrameAssembly();
    std::vector<Bytes> frames;
    std::vector<int16_t> reference;
    AacStream(c.layout, c.expressions, &frames, &reference);
    std::vector<int16_t> pcm = Send(0xA1, std::vector<Bytes>(frames.begin(), frames.end()));
    EXPECT_EQ(AudioMultichannel, c.channels);
    EXPECT_STREQ(AudioCodecStr.load(), "AAC");
    std::vector<int16_t> expected = reference;
    if (std::string(c.layout) == "mono") {
      // This faad2 hands mono out on two channels already, as the faad
      // command writes it: the same sample on both.
      for (size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]) << "sample frame " << i / 2;
    }
    if (c.channels == 6) {
      // The faad command writes 5.1 in WAV order (L R C LFE Ls Rs); the
      // decoder's own order, which the receiver keeps, is C L R Ls Rs LFE.
      static const int wavFromAac[6] = {1, 2, 0, 5, 3, 4};
      for (size_t f = 0; f + 6 <= reference.size(); f += 6) {
        for (int ch = 0; ch < 6; ++ch) expected[f + size_t(wavFromAac[ch])] = reference[f + size_t(ch)];
      }
    }
    ASSERT_GE(pcm.size(), expected.size());
    EXPECT_GE(FindAligned(pcm, expected, 1024u * size_t(c.channels)), 0) << "the faad output is not in ours";
    EXPECT_LE(pcm.size() - expected.size(), 2u * 1024 * size_t(c.channels));
  }
}

TEST_F(AudioDecoding, AacThreeChannelsAreMixedToStereo) {
  std::vector<Bytes> frames;
  std::vector<int16_t> reference;
  AacStream("3.0", "0.5*sin(2*PI*440*t)|0.1*sin(2*PI*300*t)|0.3*sin(2*PI*1000*t)", &frames, &reference);
  // The faad command writes the decoder's order: centre, left, right.
  std::string pan = "pan=stereo|c0=0.585787*c1+0.414213*c0|c1=0.585787*c2+0.414213*c0";
  ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f s16le -ar 44100 -ac 3 -i '" + Path("a.raw") + "' -af '" + pan +
                  "' -f s16le '" + Path("mix.raw") + "'"));
  std::vector<int16_t> expected = Samples(ReadFile(Path("mix.raw")));
  ASSERT_EQ(expected.size(), reference.size() / 3 * 2);
  std::vector<int16_t> pcm = Send(0xA1, frames);
  EXPECT_EQ(AudioMultichannel, 2);
  ASSERT_GE(pcm.size(), expected.size());
  // The same alignment as the faad output, found by the closest match.
  long best = -1;
  int bestError = 1 << 30;
  for (size_t at = 0; at + expected.size() <= pcm.size(); at += 2048) {
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(pcm[at + i] - expected[i]));
    if (worst < bestError) {
      bestError = worst;
      best = long(at);
    }
  }
  EXPECT_GE(best, 0);
  EXPECT_LE(bestError, 1);
}

TEST_F(AudioDecoding, AnAacDecodeErrorRestartsTheDecoderAndAudioGoesOn) {
  std::vector<Bytes> frames;
  std::vector<int16_t> reference;
  AacStream("stereo", "0.5*sin(2*PI*440*t)|0.2*sin(2*PI*650*t)", &frames, &reference);
  std::vector<Bytes> payloads(frames.begin(), frames.begin() + 4);
  for (int i = 0; i < 3; ++i) payloads.push_back(Bytes(600, 0));
  payloads.insert(payloads.end(), frames.begin() + 4, frames.end());
  std::vector<int16_t> pcm = Send(0xA1, payloads);
  EXPECT_TRUE(LogHas("!!!!!!! AAC-audio-error ############ restart AAC decoder!"));
  // After the restart a fresh decoder takes the rest of the stream: our
  // output ends with the faad command's output of that rest.
  Bytes rest;
  for (size_t f = 4; f < frames.size(); ++f) rest.insert(rest.end(), frames[f].begin(), frames[f].end());
  WriteFile(Path("rest.aac"), rest);
  ASSERT_TRUE(RunCommand("faad -q -f 2 -b 1 -o '" + Path("rest.raw") + "' '" + Path("rest.aac") + "' >/dev/null"));
  std::vector<int16_t> tail = Samples(ReadFile(Path("rest.raw")));
  ASSERT_FALSE(tail.empty());
  EXPECT_GE(FindAligned(pcm, tail, 2048), 0);
}

// Speex narrowband frames of 20 bytes (8 kbit/s) of a test tone.
std::vector<Bytes> SpeexFrames(int count) {
  void* enc = speex_encoder_init(&speex_nb_mode);
  int mode = 3;
  speex_encoder_ctl(enc, SPEEX_SET_MODE, &mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<Bytes> out;
  for (int f = 0; f < count; ++f) {
    float in[160];
    for (int i = 0; i < 160; ++i) in[i] = 8000.0f * std::sin(float(f * 160 + i) * 0.07f);
    speex_bits_reset(&bits);
    speex_encode(enc, in, &bits);
    char buf[200];
    int n = speex_bits_write(&bits, buf, sizeof buf);
    out.emplace_back(buf, buf + n);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return out;
}

// libspeex's own decode of the frames (enhancement on), truncated to integers.
std::vector<int32_t> SpeexDecoded(const std::vector<Bytes>& frames) {
  void* dec = speex_decoder_init(&speex_nb_mode);
  int on = 1;
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &on);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int32_t> out;
  for (const Bytes& f : frames) {
    speex_bits_reset(&bits);
    Bytes copy = f;
    speex_bits_read_from(&bits, reinterpret_cast<char*>(copy.data()), int(copy.size()));
    float pcm[160];
    EXPECT_EQ(speex_decode(dec, &bits, pcm), 0);
    for (float s : pcm) out.push_back(int32_t(s));
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  return out;
}

TEST_F(AudioDecoding, CelpEqualsLibspeexThroughTheFilter) {
  std::vector<Bytes> frames = SpeexFrames(4);
  for (const Bytes& f : frames) ASSERT_EQ(f.size(), 20u);
  std::vector<int16_t> pcm = Send(0xA3, {wire::CelpPayload({frames[0], frames[1]}), wire::CelpPayload({frames[2], frames[3]})});
  ASSERT_EQ(pcm.size(), 2u * 1280 * 2);  // N = 2, 40 bytes: 1280 stereo frames
  EXPECT_EQ(pcm, UpsampledStereo(SpeexDecoded(frames)));
  EXPECT_STREQ(AudioCodecStr.load(), "CELP");
}

TEST_F(AudioDecoding, CelpDecodesOnlyWholeFramesInsideThePayload) {
  std::vector<Bytes> frames = SpeexFrames(3);
  Bytes three = wire::CelpPayload({frames[0], frames[1], frames[2]});
  struct Case {
    Bytes payload;
    size_t decodedFrames;
  } cases[] = {
      {wire::CelpPayload({frames[0], frames[1]}, uint8_t{0}), 0},       // no count
      {wire::CelpPayload({frames[0]}, uint8_t{30}), 0},                 // frames of 0 bytes
      {Bytes(three.begin(), three.end() - 1), 2},                       // 59 bytes for 3: frames of 19
      {wire::CelpPayload({frames[0], frames[1]}, uint8_t{1}), 1},       // one frame of 40 bytes
  };
  for (const Case& c : cases) {
    FrameType* entry = &FrameStack[0];
    std::memset(entry, 0, offsetof(FrameType, captions));
    ResetFrameAssembly();
    ProcessAudioPacket(0xA3, entry, c.payload, int(c.payload.size()), 1);
    EXPECT_EQ(entry->audioBytes, int32_t(c.decodedFrames * 640 * 4));
  }
}

TEST_F(AudioDecoding, PcmCaptionsAndVancStopAtTheirAreas) {
  std::vector<Bytes> gsm;
  std::vector<int16_t> decoded;
  GsmFrames(60, &gsm, &decoded);
  Bytes payload = wire::GsmPayload(gsm);  // 60 frames: 38400 bytes of PCM
  FrameType* entry = &FrameStack[0];
  std::memset(entry, 0, offsetof(FrameType, captions));
  for (int i = 0; i < 11; ++i) ProcessAudioPacket(0xA0, entry, payload, int(payload.size()), 1);
  EXPECT_LT(entry->audioBytes, kPcmAreaBytes);
  EXPECT_EQ(entry->audioBytes, kPcmAreaBytes - 640);
  EXPECT_TRUE(LogHas("Audio in overflow"));
  // The first packet's PCM is untoast's.
  std::vector<int16_t> first = Samples(Bytes(entry->pcm, entry->pcm + 60 * 640));
  EXPECT_EQ(first, BothChannels(decoded));

  // Captions stop at 1024 bytes, VANC at 4096 words (three values a word).
  AddCaptionPacket(entry, Bytes(1000, 0x41), 7);
  AddCaptionPacket(entry, Bytes(1000, 0x42), 8);
  EXPECT_EQ(entry->captionBytes, kCaptionAreaBytes);
  EXPECT_EQ(entry->captions[999], 0x41);
  EXPECT_EQ(entry->captions[1023], 0x42);
  EXPECT_EQ(entry->ancTimeStamp, 7u);
  Bytes words(4092, 0);
  for (size_t i = 0; i < words.size(); i += 4) words[i] = uint8_t(i / 4);
  AddVancPacket(entry, words, 9);  // 1023 words: 3069 values
  AddVancPacket(entry, words, 9);  // 342 of them fit: 4095 values
  EXPECT_EQ(entry->vancWords, 4095);
  EXPECT_EQ(entry->vanc[3069], 0u);
  EXPECT_EQ(entry->vanc[3072], 1u);
}

}  // namespace
}  // namespace zorl::transport_test
