// Frames of the library's encoder out through a compressor bundle's
// packetizer and back through a decompressor bundle's reassembler, one
// packet per list: the chunks equal the samples byte for byte and draw
// like the library's own pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "Lib/packet/packetizer.h"
#include "tests/components/support/rtp_fixture.h"

namespace zorl::test {
namespace {

using zorl::platform::DeliverPacketList;
using zorl::platform::PacketBuilderLogOf;
using zorl::platform::ReassemblerOutputFor;

// One encoded stream of the suite. A chroma of 0 is 4:2:0 and 1 is 4:2:2; types holds one letter
// for each frame, so its length is the frame count. The name becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct Stream {
  const char* name;
  int32_t width, height, chroma;
  const char* types;
  bool refresh;
};

class RtpRoundTrip : public RtpTest, public ::testing::WithParamInterface<Stream> {};

// Each frame is cut twice, by the library and by the bundle's packetizer, and the packets are
// compared before they go to the reassembler. One packetizer and one reassembler serve all the
// frames of a packet size, so sequence numbers and slots carry over from frame to frame.
TEST_P(RtpRoundTrip, ChunksEqualSamplesAtEverySize) {
  const Stream s = GetParam();
  const OSType codec = s.chroma == 1 ? kZX33 : kZC33;
  const std::vector<Frame> frames = MakeStream(s.width, s.height, s.chroma, s.types, s.refresh);
  ASSERT_EQ(frames.size(), std::string(s.types).size());
  for (uint32_t maxSize : {200u, 1200u, 64000u}) {
    SCOPED_TRACE(testing::Message() << "max packet size " << maxSize);
    ComponentInstance builder = nullptr;
    ComponentInstance mp = Packetizer(codec, &builder);
    ASSERT_EQ(RTPMPSetMaxPacketSize(mp, maxSize), noErr);
    ComponentInstance rssm = Reassembler(codec);
    std::vector<Frame> sent;
    int previousSequence = -1;
    for (const Frame& f : frames) {
      // The library's packets, for comparison (its sequence counter is the
      // test program's own, so that byte is compared apart).
      std::vector<Bytes> buffers(255, Bytes(maxSize));
      std::vector<std::span<uint8_t>> spans(buffers.begin(), buffers.end());
      std::vector<int32_t> sizes(255);
      const int32_t n = Codec_PacketizeFrame(int32_t(maxSize), f, spans, sizes);
      // Taken before sending, so that a refused sample can be shown to add no group and an
      // accepted one exactly one.
      const size_t groupsBefore = PacketBuilderLogOf(builder).groups.size();
      const ComponentResult r = SendSample(mp, f, 0, 40);
      // Small packets may not hold a large frame: 255 buffers of 200 bytes come to 51,000 bytes,
      // headers included. A refused frame is not added to sent, so no chunk is expected for it.
      if (n == 0) {
        EXPECT_EQ(r, paramErr) << "a frame the library refuses";
        EXPECT_EQ(PacketBuilderLogOf(builder).groups.size(), groupsBefore);
        continue;
      }
      ASSERT_EQ(r, noErr);
      const auto log = PacketBuilderLogOf(builder);
      ASSERT_EQ(log.groups.size(), groupsBefore + 1);
      const std::vector<Bytes> packets = PacketsOf(log.groups.back());
      ASSERT_EQ(packets.size(), size_t(n));
      const int sequence = packets[0][kPacketSequence];
      // The sequence is one byte and wraps, so 255 is followed by 0. A refused frame leaves
      // previousSequence alone and so must not use up a number. The first frame has nothing to be
      // compared with.
      if (previousSequence >= 0) { EXPECT_EQ(sequence, (previousSequence + 1) & 0xFF); }
      previousSequence = sequence;
      for (int32_t i = 0; i < n; ++i) {
        Bytes expected(buffers[size_t(i)].begin(), buffers[size_t(i)].begin() + sizes[size_t(i)]);
        // Every packet of the frame must carry the sequence of its first packet; the other bytes
        // stay as the library wrote them.
        expected[kPacketSequence] = uint8_t(sequence);
        EXPECT_EQ(packets[size_t(i)], expected) << "packet " << i;
        EXPECT_LE(packets[size_t(i)].size(), maxSize);
      }
      for (const Bytes& p : packets) ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
      sent.push_back(f);
    }
    const auto out = ReassemblerOutputFor(rssm);
    ASSERT_EQ(out.chunks.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(out.chunks[i], sent[i]) << "frame " << i;
    // At 64000 no frame may be refused; otherwise the comparison above could pass with frames
    // missing from both sides.
    if (maxSize == 64000) { EXPECT_EQ(sent.size(), frames.size()); }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RtpRoundTrip,
                         ::testing::Values(Stream{"sd420", 720, 576, 0, "IPPSP", false},
                                           Stream{"sd422", 720, 480, 1, "IPSP", false},
                                           Stream{"refresh", 352, 288, 0, "IPPP", true},
                                           Stream{"hd420", 1280, 720, 0, "IPS", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chunks rebuilt by the reassembler draw through the decompressor of the
// same bundle as the library draws the frames.
TEST_F(RtpTest, ReassembledChunksDrawLikeTheLibrary) {
  const std::vector<Frame> frames = MakeStream(720, 576, 0, "IPSP");
  ComponentInstance builder = nullptr;
  ComponentInstance mp = Packetizer(kZC33, &builder);
  ComponentInstance rssm = Reassembler(kZC33);
  for (const Frame& f : frames) {
    ASSERT_EQ(SendSample(mp, f), noErr);
    for (const Bytes& p : PacketsOf(PacketBuilderLogOf(builder).groups.back()))
      ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
  }
  const auto chunks = ReassemblerOutputFor(rssm).chunks;
  ASSERT_EQ(chunks.size(), frames.size());
  const auto expected = LibraryPictures(frames, 720, 576, 576, 0, kYuvs);
  // One session draws all the chunks in order, since a P frame builds on a picture decoded before
  // it.
  DecompressorSession session(kZC33);
  ASSERT_EQ(session.openError(), noErr);
  ASSERT_EQ(session.Preflight(720, 576), noErr);
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The format takes two bytes a pixel, so a row is 1440 bytes. A new destination for each frame
    // keeps an earlier picture from hiding pixels that were not drawn.
    Destination dest(720 * 2, 576);
    session.Draw(chunks[i], dest, kYuvs);
    EXPECT_EQ(dest.Picture(), expected[i]) << "frame " << i;
    EXPECT_TRUE(dest.GuardIntact());
  }
}

// The HD bundles' reassemblers (ZHH3, ZHX3): HD frames from the compressor
// bundles' packetizers come back whole, announced under the HD codec type,
// and draw through the HD decompressor of the same bundle as the library
// draws them.
TEST_F(RtpTest, HdReassemblersRebuildFramesTheHdDecompressorDraws) {
  for (int32_t chroma : {0, 1}) {
    SCOPED_TRACE(chroma ? "ZHX3" : "ZHH3");
    const OSType hdType = chroma ? kZHX3 : kZHH3;
    const std::vector<Frame> frames = MakeStream(1280, 720, chroma, "IPSP");
    ASSERT_EQ(frames.size(), 4u);
    ComponentInstance builder = nullptr;
    // Only the reassembler and the decompressor are opened under the HD type. The packets come
    // from the ZC33 or ZX33 packetizer, so both sides must agree on one packet format.
    ComponentInstance mp = Packetizer(chroma ? kZX33 : kZC33, &builder);
    ASSERT_EQ(RTPMPSetMaxPacketSize(mp, 1200), noErr);
    ComponentInstance rssm = Reassembler(hdType);
    ASSERT_NE(rssm, nullptr);
    for (const Frame& f : frames) {
      ASSERT_EQ(SendSample(mp, f, 0, 40), noErr);
      for (const Bytes& p : PacketsOf(PacketBuilderLogOf(builder).groups.back()))
        ASSERT_EQ(DeliverPacketList(rssm, {p}), noErr);
    }
    const auto out = ReassemblerOutputFor(rssm);
    ASSERT_EQ(out.chunks.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out.chunks[i], frames[i]) << "frame " << i;
    ASSERT_FALSE(out.descriptions.empty());
    const Bytes& d = out.descriptions.back();
    // Bytes up to 35 are read below: the codec type at 4, the width at 32 and the height at 34.
    // The sizes lie low byte first, 1280 as 00 05 and 720 as d0 02.
    ASSERT_GE(d.size(), 36u);
    OSType announced = 0;
    std::memcpy(&announced, d.data() + 4, 4);
    EXPECT_EQ(announced, hdType);
    EXPECT_EQ(int(d[32] | d[33] << 8), 1280);
    EXPECT_EQ(int(d[34] | d[35] << 8), 720);

    const auto expected = LibraryPictures(frames, 1280, 720, 720, chroma, kYuvs);
    DecompressorSession session(hdType);
    ASSERT_EQ(session.openError(), noErr);
    ASSERT_EQ(session.Preflight(1280, 720, &out.chunks[0]), noErr);
    for (size_t i = 0; i < out.chunks.size(); ++i) {
      Destination dest(1280 * 2, 720);
      session.Draw(out.chunks[i], dest, kYuvs);
      EXPECT_EQ(dest.Picture(), expected[i]) << "frame " << i;
      EXPECT_TRUE(dest.GuardIntact());
    }
  }
}

}  // namespace
}  // namespace zorl::test
