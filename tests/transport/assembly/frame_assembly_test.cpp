// Frame assembly of video packets made by the wire kit from frames of the
// test-side writers: the ring entries hold the frames byte for byte, frames
// lost beyond repair come out as skipped frames of their size in their
// places, and repeats, frame numbers and stream changes behave as the
// receiver must handle them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "Services/settings/settings_store.h"
#include "Transport/assembly/frame_assembly.h"
#include "Transport/buffer/packet_buffer.h"
#include "Transport/metadata/decoder_settings_check.h"
#include "Transport/metadata/slice_layout_check.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/media_payloads.h"
#include "tests/support/wire_kit/video_packets.h"
#include "tests/transport/support/assembly_fixture.h"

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

// A skipped frame as the receiver puts it in a lost frame's place: its
// length 3, the header of type S and of width x height.
void ExpectSkippedFrame(const Bytes& f, int width, int height) {
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(GetLE_INT(f.data()), 3u);
  int32_t type = 0, w = 0, h = 0, flag = 0;
  ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(f).subspan(4), &type, &w, &h, &flag), 3);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
}

class FrameAssembly : public AssemblyTest {
 protected:
  void SetUp() override {
    AssemblyTest::SetUp();
    AnnounceBandsOfA720LinePicture();
  }
  // The small test pictures stand for the bands of a 720-line picture that
  // the stream's metadata announced: a sliced stream that announces no size
  // is judged by its first frame, and bands this small make no layout the
  // receiver plays. A reset forgets the announcement; this one keeps it.
  static void AnnounceBandsOfA720LinePicture() { NoteAnnouncedPictureSize(1280, 720); }
  static void ResetFrameAssembly() {
    zorl::receiver::ResetFrameAssembly();
    AnnounceBandsOfA720LinePicture();
  }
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

TEST_F(FrameAssembly, AFrameThatLostPacketsComesOutAsASkippedFrameInItsPlace) {
  // Frame 1 misses its first, a middle or its last packet: when frame 2
  // begins, a skipped frame of the picture's size takes frame 1's place
  // (with its timestamp) and frame 2 comes out whole. The loss counts once,
  // with parity in use or not: frame 2's number follows the skipped one.
  for (int fec : {0, 3}) {
    for (int missing : {0, 1, -1}) {
      SCOPED_TRACE(testing::Message() << "FEC_SIZE " << fec << ", packet " << missing << " missing");
      ResetFrameAssembly();
      totalFrameLoss = 0;
      Stream s = MakeStream(3, 0, 0, 300);
      ASSERT_GT(s.packets[1].size(), 2u);
      s.packets[1].erase(missing < 0 ? s.packets[1].end() - 1 : s.packets[1].begin() + missing);
      FileStream(s.packets);
      FEC_SIZE = fec;
      std::vector<Handed> got = Pump();
      FEC_SIZE = 0;
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
      ExpectSkippedFrame(got[1].slices[0], kWidth, kHeight);
      EXPECT_EQ(got[1].videoBytes, 7);
      EXPECT_EQ(got[1].videoTimeStamp, s.timestamps[1]);
      EXPECT_EQ(got[2].slices[0], s.frames[2][0]);
      EXPECT_EQ(totalFrameLoss, 1);
      EXPECT_TRUE(LogHas("not ! restored seed=11-- RC="));
    }
  }
}

TEST_F(FrameAssembly, TheLastFrameOfARecordingThatLostPacketsComesOutAsASkippedFrame) {
  // Nothing follows the damaged last frame: once the recording has ended
  // and the buffer is empty, its skipped frame joins the ring.
  for (int slices : {0, 2}) {
    SCOPED_TRACE(testing::Message() << slices << " slices");
    ResetFrameAssembly();
    Enable2Slice = slices;
    Stream s = MakeStream(2, slices, 0, 200);
    auto& last = s.packets.back();
    ASSERT_GT(last.size(), 2u);
    last.pop_back();
    FileStream(s.packets);
    std::vector<Handed> got = Pump();
    for (int i = 0; i < 3; ++i) FrameStackStep();
    while (stackFramesAvailable > 0) {
      got.push_back(Copy(FrameStack[stackReadIndex], Enable2Slice));
      --stackFramesAvailable;
      stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].slices, s.frames[0]);
    const int bands = std::max(slices, 1);
    for (int b = 0; b + 1 < bands; ++b) EXPECT_EQ(got[1].slices[size_t(b)], s.frames[1][size_t(b)]);
    ExpectSkippedFrame(got[1].slices.back(), kWidth, kHeight / bands);
    EXPECT_EQ(got[1].videoTimeStamp, s.timestamps[1]);
    EXPECT_FALSE(RecordingTailPending());
  }
}

// The packets of one frame whose count byte claims fewer packets than were
// cut, with packet `drop` left out: collection completes, reassembly fails.
std::vector<Packet> WithoutPacket(std::vector<Packet> p, size_t drop) {
  p.erase(p.begin() + long(drop));
  for (auto& q : p) q.payload[kPacketCount] = uint8_t(p.size());
  return p;
}

TEST_F(FrameAssembly, AFrameThatCannotBeRebuiltBecomesASkippedFrameOfItsSize) {
  // Collection completes (the count byte claims one packet less), the
  // reassembly fails: a skipped frame of the picture's or the slice's size,
  // counted as one loss.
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
    EXPECT_EQ(totalFrameLoss, 1);
    if (slices == 0) {
      ExpectSkippedFrame(got[0].slices[0], kWidth, kHeight);
    } else {
      EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
      ExpectSkippedFrame(got[0].slices[1], kWidth, kHeight / 2);
      EXPECT_EQ(got[0].videoBytes, int32_t(s.frames[0][0].size()) + 7);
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

TEST_F(FrameAssembly, ALostSliceComesOutAsASkippedFrameAndTheEntryKeepsOnePicture) {
  // Frame 0 loses slice `lost` (its first packet, or all of it): a skipped
  // frame of the slice's size takes its place in frame 0's entry, whose
  // other slices come out whole, and frame 1 follows whole; no entry mixes
  // slices of two pictures.
  struct Case {
    int slices, lost;
    bool whole;
  };
  for (Case c : {Case{2, 1, false}, Case{4, 2, true}, Case{8, 6, true}, Case{2, 0, false}, Case{4, 0, true},
                 Case{4, 3, true}}) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, slice " << c.lost << (c.whole ? " lost" : " cut"));
    ResetFrameAssembly();
    totalFrameLoss = 0;
    Enable2Slice = c.slices;
    Stream s = MakeStream(2, c.slices, 0, 500);
    auto& lost = s.packets[size_t(c.lost)];
    ASSERT_GT(lost.size(), 1u);
    if (c.whole) lost.clear();
    else lost.erase(lost.begin());
    FileStream(s.packets);
    std::vector<Handed> got = Pump();
    ASSERT_EQ(got.size(), 2u);
    for (int b = 0; b < c.slices; ++b) {
      if (b == c.lost) ExpectSkippedFrame(got[0].slices[size_t(b)], kWidth, kHeight / c.slices);
      else EXPECT_EQ(got[0].slices[size_t(b)], s.frames[0][size_t(b)]) << "slice " << b;
    }
    EXPECT_EQ(got[0].slicesReceived, c.slices);
    for (int f = 0; f < 2; ++f) EXPECT_EQ(got[size_t(f)].videoTimeStamp, s.timestamps[size_t(f)]);
    EXPECT_EQ(got[1].slices, s.frames[1]);
    EXPECT_EQ(totalFrameLoss, 1);
    if (c.lost == 0 && c.whole) {
      EXPECT_TRUE(LogHas("HD slice error, id=1"));
    }
  }
}

TEST_F(FrameAssembly, AudioAfterTheLastPictureLeavesAtTheEndOfTheRecording) {
  // In a sliced stream audio waits in the entry for the next picture. After
  // the last one nothing comes: once the recording has ended and the packet
  // buffer is empty the entry joins the ring with its audio and no video,
  // also when it holds an incomplete picture (frame 1 without slice 1),
  // which a skipped frame completes.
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
    if (incomplete) {
      // The picture is completed by a skipped frame in the lost slice's place.
      EXPECT_EQ(tail.slices[0], s.frames[1][0]);
      ExpectSkippedFrame(tail.slices[1], kWidth, kHeight / 2);
      EXPECT_EQ(tail.videoBytes, int32_t(s.frames[1][0].size()) + 7);
      EXPECT_EQ(tail.videoTimeStamp, s.timestamps[1]);
    } else {
      EXPECT_EQ(tail.videoBytes, 0);
      EXPECT_EQ(tail.slices, std::vector<Bytes>(2, Bytes(4, 0)));
    }
    EXPECT_EQ(tail.audioTimeStamp, audioAt);
    // Nothing further: the tail leaves once.
    --stackFramesAvailable;
    stackReadIndex = (stackReadIndex + 1) % FramePrebufferSize;
    for (int i = 0; i < 3; ++i) FrameStackStep();
    EXPECT_EQ(stackFramesAvailable, 0);
  }
}

TEST_F(FrameAssembly, FrameNumbersWrapAndFramesLostWholeBecomeSkippedFrames) {
  // Each number skipped stands for a frame of which nothing came: a skipped
  // frame takes its place, before the frame that showed the gap. With
  // parity in use one skipped number is accepted as no loss; a gap longer
  // than 30 frames is a new numbering, counted once and not filled.
  struct Case {
    std::vector<uint32_t> seeds;
    int fec;
    std::vector<bool> skipped;  // per entry: a skipped frame, else the next source frame
    int losses;
  } cases[] = {
      {{254, 255, 0}, 0, {false, false, false}, 0},
      {{254, 0}, 0, {false, true, false}, 1},
      {{250, 254}, 0, {false, true, true, true, false}, 3},
      {{254, 0}, 4, {false, false}, 0},
      {{254, 1}, 4, {false, true, false}, 1},
      {{10, 60}, 0, {false, false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seeds[0] << " then " << c.seeds.back() << ", FEC " << c.fec);
    ResetFrameAssembly();
    totalFrameLoss = 0;
    std::vector<std::vector<Packet>> groups;
    std::vector<Bytes> sources;
    for (uint32_t seed : c.seeds) {
      Stream s = MakeStream(1, 0, 0, 2000, seed);
      groups.push_back(s.packets[0]);
      sources.push_back(s.frames[0][0]);
    }
    FileStream(groups);
    FEC_SIZE = c.fec;
    std::vector<Handed> got = Pump();
    FEC_SIZE = 0;
    ASSERT_EQ(got.size(), c.skipped.size());
    size_t next = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (c.skipped[i]) ExpectSkippedFrame(got[i].slices[0], kWidth, kHeight);
      else EXPECT_EQ(got[i].slices[0], sources[next++]) << "entry " << i;
    }
    EXPECT_EQ(totalFrameLoss, c.losses);
  }
}

TEST_F(FrameAssembly, RepeatedPacketsAreDroppedAndAFrameOfNoPacketsBecomesASkippedFrame) {
  Stream s = MakeStream(3, 0, 0, 300);
  // A repeat of packet 1 of frame 0 (a new sequence number, so the buffer
  // keeps it) right after packet 2, and a late repeat of packet 2 after the
  // frame is complete.
  std::vector<Packet> f0 = s.packets[0];
  ASSERT_GT(f0.size(), 3u);
  f0.insert(f0.begin() + 3, f0[1]);
  f0.push_back(s.packets[0][2]);
  // Frame 1 claims a packet count of 0: it never completes.
  for (auto& p : s.packets[1]) p.payload[kPacketCount] = 0;
  std::vector<Packet> all = f0;
  all.insert(all.end(), s.packets[1].begin(), s.packets[1].end());
  all.insert(all.end(), s.packets[2].begin(), s.packets[2].end());
  FileAll(Renumber(all, 100));
  std::vector<Handed> got = Pump();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].slices[0], s.frames[0][0]);
  ExpectSkippedFrame(got[1].slices[0], kWidth, kHeight);
  EXPECT_EQ(got[2].slices[0], s.frames[2][0]);
  EXPECT_TRUE(LogHas("Duplicate packet!"));
  EXPECT_EQ(totalFrameLoss, 1);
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

// A sliced stream whose slice count the announced picture height cannot be
// played with (the metadata check would store another count, the packets
// theirs, and the restarts never end) is refused at its first video packet:
// stop code 1, the run marked failed, the layout named, nothing stored and
// nothing collected. Playable layouts and streams without an announced size
// still store the packets' count and restart once.
TEST_F(FrameAssembly, ASliceLayoutTheAnnouncedHeightCannotPlayEndsTheRunAtItsFirstPacket) {
  struct Case {
    int announcedW, announcedH;  // 0: no metadata
    int streamSlices;
    bool refused;
    const char* message;
  } cases[] = {
      {720, 480, 2, true, "Stream refused: 720x480 in 2 slices is not a layout the receiver plays; pictures 480 lines high play only as one picture (in slices: 540 lines, or 720 and more)"},
      {768, 576, 4, true, "Stream refused: 768x576 in 4 slices is not a layout the receiver plays"},
      {1280, 719, 8, true, "Stream refused: 1280x719 in 8 slices is not a layout the receiver plays"},
      {960, 540, 4, false, "Changing number of slices old=0 new=4"},
      {1280, 720, 8, false, "Changing number of slices old=0 new=8"},
      {1920, 1080, 4, false, "Changing number of slices old=0 new=4"},
      // No size announced: the first sliced frame tells, 2 bands of 128 lines.
      {0, 0, 2, true, "Stream refused: 352x256 in 2 slices is not a layout the receiver plays"},
  };
  auto Occurrences = [this](const std::string& text) {
    const std::string log = LogText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  static int failedRuns = 0;
  SetRunFailedHook([] { ++failedRuns; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ResetFrameAssembly();
    const size_t saidBefore = Occurrences(c.message);
    const size_t changesBefore = Occurrences("Changing number of slices");
    Enable2Slice = 0;
    SetProfInt("Enable2Slice", 0);
    if (c.announcedH != 0) {
      // The metadata as the receive thread interprets it, the size already
      // stored (no restart for the size itself).
      SetProfInt("ResW", c.announcedW);
      SetProfInt("ResH", c.announcedH);
      Tag_VideoSource = 1;
      Tag_ABN = 0;
      Tag_VideoResW = c.announcedW;
      Tag_VideoResH = c.announcedH;
      CheckMetadataResolution();
    } else {
      ForgetAnnouncedPictureSize();
    }
    EmergencyExit = 0;
    wakeups = 0;
    failedRuns = 0;
    Stream s = MakeStream(2, c.streamSlices, 0, 2000);
    FileStream(s.packets);
    std::vector<Handed> got = Pump();
    EXPECT_GT(Occurrences(c.message), saidBefore);
    EXPECT_GE(wakeups, 1);
    if (c.refused) {
      EXPECT_EQ(EmergencyExit, 1);
      EXPECT_EQ(failedRuns, 1) << "said and failed once, not per packet";
      EXPECT_EQ(GetProfInt("Enable2Slice", -5), 0);
      EXPECT_EQ(Enable2Slice, 0);
      EXPECT_EQ(Occurrences("Changing number of slices"), changesBefore);
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(EmergencyExit, 3);
      EXPECT_EQ(failedRuns, 0);
      EXPECT_EQ(GetProfInt("Enable2Slice", -5), c.streamSlices);
    }
    EnterCriticalSection(&R_THREAD);
    ResetPacketBuffer();
    LeaveCriticalSection(&R_THREAD);
  }
  SetRunFailedHook(nullptr);
  ForgetAnnouncedPictureSize();
  Tag_VideoSource = Tag_VideoResW = Tag_VideoResH = -1;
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
