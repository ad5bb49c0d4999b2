// Frame assembly of video packets made by the wire kit from frames of the
// test-side writers: the ring entries hold the frames byte for byte, and
// losses, repeats, out-of-order slices, frame numbers and stream changes
// behave as the receiver must handle them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "Services/settings/settings_store.h"
#include "Transport/frame_assembly.h"
#include "Transport/packet_buffer.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/media_payloads.h"
#include "tests/support/wire_kit/video_packets.h"
#include "tests/transport/assembly_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;
using wire::Bytes;
using wire::Packet;

constexpr int kWidth = 352;
constexpr int kHeight = 256;

struct Stream {
  std::vector<std::vector<Bytes>> frames;  // [frame][slice]
  std::vector<std::vector<Packet>> packets;  // [frame * bands + slice]
  std::vector<uint32_t> timestamps;
};

class FrameAssembly : public AssemblyTest {
 protected:
  // count frames (the first an I frame) of `slices` slices, cut into packets
  // of at most maxBytes; the frame numbers start at firstSeed.
  Stream MakeStream(int count, int slices, int chroma, size_t maxBytes = 300, uint32_t firstSeed = 10) {
    Stream s;
    const int bands = std::max(slices, 1);
    packetizer_seed = firstSeed;
    for (int f = 0; f < count; ++f) {
      s.frames.emplace_back();
      uint32_t ts = ts_;
      ts_ += 40;
      s.timestamps.push_back(ts);
      for (int b = 0; b < bands; ++b) {
        s.frames.back().push_back(MakeTestFrame(f == 0, kWidth, kHeight / bands, chroma, rng_));
        wire::VideoPacketSpec spec;
        spec.first_seq = seq_;
        spec.stream_id = 3;
        spec.timestamp = ts;
        spec.chroma = chroma;
        spec.slice_count = slices;
        spec.slice_index = b;
        spec.max_packet_bytes = maxBytes;
        s.packets.push_back(wire::VideoPackets(s.frames.back().back(), spec));
        seq_ = uint16_t(seq_ + s.packets.back().size());
      }
    }
    return s;
  }
  void FileStream(const std::vector<std::vector<Packet>>& groups) {
    for (const auto& g : groups) FileAll(g);
  }
  // Renumbers the packets' sequence numbers in order (after edits).
  static std::vector<Packet> Renumber(std::vector<Packet> all, uint16_t first) {
    for (auto& p : all) p.header.seq = first++;
    return all;
  }

  std::mt19937 rng_{41};
  uint16_t seq_ = 65530;
  uint32_t ts_ = 1000;  // later streams carry later timestamps  // the sequence numbers wrap during a run
};

TEST_F(FrameAssembly, EntriesHoldTheFramesPacketizedByteForByte) {
  for (int slices : {0, 2, 4, 8}) {
    for (size_t maxBytes : {size_t{2000}, size_t{300}}) {
      SCOPED_TRACE(testing::Message() << slices << " slices, packets of " << maxBytes);
      ResetFrameAssembly();
      Enable2Slice = slices;
      Stream s = MakeStream(3, slices, 0, maxBytes);
      FileStream(s.packets);
      std::vector<Handed> got = Pump();
      ASSERT_EQ(got.size(), 3u);
      for (size_t f = 0; f < got.size(); ++f) {
        EXPECT_EQ(got[f].sliceCount, slices);
        EXPECT_EQ(got[f].videoTimeStamp, s.timestamps[f]);
        int32_t total = 0;
        for (size_t b = 0; b < s.frames[f].size(); ++b) {
          EXPECT_EQ(got[f].slices[b], s.frames[f][b]) << "frame " << f << " slice " << b;
          total += int32_t(s.frames[f][b].size());
        }
        EXPECT_EQ(got[f].videoBytes, total);
        if (slices) {
          EXPECT_EQ(got[f].slicesReceived, slices);
        }
      }
      EXPECT_EQ(totalFrameLoss, 0);
      EXPECT_EQ(EmergencyExit, 0);
    }
  }
}

TEST_F(FrameAssembly, APacketLostInTheBufferLosesItsFrame) {
  // Frame 1 misses a packet: it is lost when frame 2 begins, and frame 2's
  // number, one past the one expected, counts again unless parity is in use.
  for (int fec : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "FEC_SIZE " << fec);
    ResetFrameAssembly();
    totalFrameLoss = 0;
    Stream s = MakeStream(3, 0, 0, 300);
    ASSERT_GT(s.packets[1].size(), 2u);
    s.packets[1].erase(s.packets[1].begin() + 1);
    FileStream(s.packets);
    FEC_SIZE = fec;
    std::vector<Handed> got = Pump();
    FEC_SIZE = 0;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
    EXPECT_EQ(got[1].slices[0], s.frames[2][0]);
    EXPECT_EQ(totalFrameLoss, fec ? 1 : 2);
    EXPECT_TRUE(LogHas("not ! restored seed=11-- RC="));
  }
}

// The packets of one frame whose count byte claims fewer packets than were
// cut, with packet `drop` left out: collection completes, reassembly fails.
std::vector<Packet> WithoutPacket(std::vector<Packet> p, size_t drop) {
  p.erase(p.begin() + long(drop));
  for (auto& q : p) q.payload[kPacketCount] = uint8_t(p.size());
  return p;
}

TEST_F(FrameAssembly, AFrameThatCannotBeRebuiltBecomesASkippedFrameOrAnEmptySlice) {
  for (int slices : {0, 2}) {
    SCOPED_TRACE(testing::Message() << slices << " slices");
    ResetFrameAssembly();
    totalFrameLoss = 0;
    Enable2Slice = slices;
    Stream s = MakeStream(2, slices, 0, 200);
    size_t damaged = slices ? 1 : 0;  // frame 0, last slice
    ASSERT_GT(s.packets[damaged].size(), 2u);
    s.packets[damaged] = WithoutPacket(s.packets[damaged], 1);
    FileStream(s.packets);
    std::vector<Handed> got = Pump();
    ASSERT_EQ(got.size(), 2u);
    // A lost slice is counted again by the next slice's frame number.
    EXPECT_EQ(totalFrameLoss, slices ? 2 : 1);
    if (slices == 0) {
      // A header-only skipped frame of the picture's coded size.
      const Bytes& f = got[0].slices[0];
      ASSERT_GE(f.size(), 7u);
      int32_t type = 0, width = 0, height = 0, flag = 0;
      ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(f).subspan(4), &type, &width, &height, &flag), 3);
      EXPECT_EQ(type, 4);
      EXPECT_EQ(width, kWidth);
      EXPECT_EQ(height, kHeight);
    } else {
      EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
      EXPECT_EQ(got[0].slices[1], Bytes(4, 0));
      EXPECT_EQ(got[0].videoBytes, int32_t(s.frames[0][0].size()) + 4);
      EXPECT_TRUE(LogHas("Slice DATA loss, clear,result=1 , ID=1"));
    }
    EXPECT_EQ(got[1].slices, s.frames[1]);
  }
}

TEST_F(FrameAssembly, AFrameLongerThanItsBuffersIsLostBeforeReassembly) {
  Stream s = MakeStream(2, 0, 0, 2000);
  for (auto& p : s.packets[0]) PutLE_INT(p.payload.data() + kPacketFrameLength, 250365);
  FileStream(s.packets);
  std::vector<Handed> got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(totalFrameLoss, 1);
  int32_t type = 0, width = 0, height = 0, flag = 0;
  ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(got[0].slices[0]).subspan(4), &type, &width, &height, &flag), 3);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(got[1].slices[0], s.frames[1][0]);
}

TEST_F(FrameAssembly, ASlicedEntryHoldsTheSlicesOfOnePictureOnly) {
  // Frame 0 loses slice `lost` (its first packet, or all of it): the slices
  // stored before the next picture begins are dropped with it, so frame 1
  // and frame 2 come out whole and no entry mixes slices of two pictures.
  struct Case {
    int slices, lost;
    bool whole;
  };
  for (Case c : {Case{2, 1, false}, Case{4, 2, true}, Case{8, 6, true}, Case{8, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, slice " << c.lost << (c.whole ? " lost" : " cut"));
    ResetFrameAssembly();
    Enable2Slice = c.slices;
    Stream s = MakeStream(3, c.slices, 0, 200);
    auto& lost = s.packets[size_t(c.lost)];
    if (c.whole) lost.clear();
    else lost.erase(lost.begin());
    FileStream(s.packets);
    std::vector<Handed> got = Pump();
    ASSERT_EQ(got.size(), 2u);
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(got[size_t(f)].slices, s.frames[size_t(f) + 1]) << "entry " << f;
      EXPECT_EQ(got[size_t(f)].videoTimeStamp, s.timestamps[size_t(f) + 1]);
    }
    if (c.lost == 0) EXPECT_TRUE(LogHas("HD slice error, id=1"));
    else EXPECT_TRUE(LogHas("TIME STAMP X!!!"));
  }
}

TEST_F(FrameAssembly, AudioAfterTheLastPictureLeavesAtTheEndOfTheRecording) {
  // In a sliced stream audio waits in the entry for the next picture. After
  // the last one nothing comes: once the recording has ended and the packet
  // buffer is empty the entry joins the ring with its audio and no video,
  // also when it holds an incomplete picture (frame 1 without slice 1).
  for (bool incomplete : {false, true}) {
    SCOPED_TRACE(incomplete ? "incomplete picture at the end" : "picture complete");
    ResetFrameAssembly();
    Enable2Slice = 2;
    Stream s = MakeStream(incomplete ? 2 : 1, 2, 0, 2000);
    if (incomplete) s.packets[3].clear();
    FileStream(s.packets);
    const uint32_t audioAt = ts_;
    ts_ += 1000;
    for (uint8_t k = 0; k < 2; ++k)
      File(Packet{{seq_++, 3, 0xA0, audioAt + k}, wire::GsmPayload({Bytes(33, uint8_t(0xD0 + k))})});
    std::vector<Handed> got = Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slices, s.frames[0]);
    EXPECT_TRUE(got[0].pcm.empty());
    // The pass that finds the buffer empty hands the tail over.
    for (int i = 0; i < 3; ++i) FrameStackStep();
    ASSERT_EQ(stackFramesAvailable, 1);
    Handed tail = Copy(FrameStack[stackReadIndex], Enable2Slice);
    EXPECT_EQ(tail.pcm.size(), 2u * 160u * 4u);
    EXPECT_EQ(tail.videoBytes, 0);
    EXPECT_EQ(tail.slices, std::vector<Bytes>(2, Bytes(4, 0)));
    EXPECT_EQ(tail.audioTimeStamp, audioAt);
    // Nothing further: the tail leaves once.
    --stackFramesAvailable;
    stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    for (int i = 0; i < 3; ++i) FrameStackStep();
    EXPECT_EQ(stackFramesAvailable, 0);
  }
}

TEST_F(FrameAssembly, FrameNumbersWrapAndAGapCountsOneLoss) {
  struct Case {
    std::vector<uint32_t> seeds;
    int fec;
    int losses;
  } cases[] = {{{254, 255, 0}, 0, 0}, {{254, 0}, 0, 1}, {{254, 0}, 4, 0}, {{254, 1}, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seeds.size() << " frames from " << c.seeds[0] << ", FEC " << c.fec);
    ResetFrameAssembly();
    totalFrameLoss = 0;
    std::vector<std::vector<Packet>> groups;
    for (uint32_t seed : c.seeds) {
      Stream s = MakeStream(1, 0, 0, 2000, seed);
      groups.push_back(s.packets[0]);
    }
    FileStream(groups);
    FEC_SIZE = c.fec;
    EXPECT_EQ(Pump().size(), c.seeds.size());
    FEC_SIZE = 0;
    EXPECT_EQ(totalFrameLoss, c.losses);
  }
}

TEST_F(FrameAssembly, RepeatedPacketsAreDroppedAndAFrameOfNoPacketsNeverCompletes) {
  Stream s = MakeStream(3, 0, 0, 300);
  // A repeat of packet 1 of frame 0 (a new sequence number, so the buffer
  // keeps it) right after packet 2.
  std::vector<Packet> f0 = s.packets[0];
  ASSERT_GT(f0.size(), 3u);
  f0.insert(f0.begin() + 3, f0[1]);
  // Frame 1 claims a packet count of 0.
  for (auto& p : s.packets[1]) p.payload[kPacketCount] = 0;
  std::vector<Packet> all = f0;
  all.insert(all.end(), s.packets[1].begin(), s.packets[1].end());
  all.insert(all.end(), s.packets[2].begin(), s.packets[2].end());
  FileAll(Renumber(all, 100));
  std::vector<Handed> got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
  EXPECT_EQ(got[1].slices[0], s.frames[2][0]);
  EXPECT_TRUE(LogHas("Duplicate packet!"));
  EXPECT_EQ(totalFrameLoss, 2);  // frame 1 lost, and frame 2's number skips it
}

TEST_F(FrameAssembly, AChangeOfChromaOrSliceCountStoresTheSettingAndAsksForARestart) {
  struct Case {
    int runningSlices, runningChroma, streamSlices, streamChroma;
    const char* key;
    int stored;
    const char* message;
  } cases[] = {
      {0, 0, 0, 1, "ColorSpace", 1, "Changing color space to ZORL_YUV422"},
      {2, 1, 2, 0, "ColorSpace", 0, "Changing color space to ZORL_YUV420"},
      {0, 0, 2, 0, "Enable2Slice", 2, "Changing number of slices old=0 new=2"},
      {4, 0, 8, 0, "Enable2Slice", 8, "Changing number of slices old=4 new=8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ResetFrameAssembly();
    EmergencyExit = 0;
    wakeups = 0;
    SetProfInt(c.key, -1);
    Enable2Slice = c.runningSlices;
    ColorSpace = c.runningChroma;
    Stream s = MakeStream(1, c.streamSlices, c.streamChroma, 2000);
    FileStream(s.packets);
    Pump();
    EXPECT_EQ(EmergencyExit, 3);
    EXPECT_GE(wakeups, 1);
    EXPECT_EQ(GetProfInt(c.key, -5), c.stored);
    EXPECT_TRUE(LogHas(c.message));
    EnterCriticalSection(&R_THREAD);
    ResetPacketBuffer();
    LeaveCriticalSection(&R_THREAD);
  }
  EmergencyExit = 0;
}

TEST_F(FrameAssembly, CaptionsAndVancGoWithTheirFrame) {
  Stream s = MakeStream(1, 0, 0, 2000);
  Bytes caption(100);
  for (size_t i = 0; i < caption.size(); ++i) caption[i] = uint8_t(i + 1);
  File(Packet{{seq_++, 3, 0x21, 990}, caption});
  File(Packet{{seq_++, 3, 0x21, 991}, Bytes(1024, 0xEE)});  // too long: ignored
  File(Packet{{seq_++, 3, 0x22, 992}, Bytes{0x01, 0x0C, 0x30, 0x00}});  // 1, 3, 3
  File(Packet{{seq_++, 3, 0x22, 993}, Bytes(4096, 0xFF)});              // too long: ignored
  File(Packet{{seq_++, 3, 0xFF, 994}, Bytes(10, 0)});
  s.packets[0] = Renumber(s.packets[0], seq_);
  FileStream(s.packets);
  std::vector<Handed> got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].captions, caption);
  EXPECT_EQ(got[0].vanc, (std::vector<uint32_t>{1, 3, 3}));
  EXPECT_EQ(got[0].ancTimeStamp, 990u);
  EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
  EXPECT_TRUE(LogHas("unknown packet type, id=0xFF size=10"));
}

}  // namespace
}  // namespace zorl::transport_test
