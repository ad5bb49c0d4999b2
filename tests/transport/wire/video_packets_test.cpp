// Video packets made by the wire kit from I, P, R and S frames, single
// pictures and pictures cut into 2, 4 and 8 slices: the receiver's view of
// each packet (header, payload type) is right and the codec's reassembler
// rebuilds every frame byte for byte from its packets in any order, both
// for frames the format's writers make and for frames zorl-enc wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Lib/common/codec_instance.h"
#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"
#include "Transport/wire/packet_header.h"
#include "tests/support/frame_builder.h"
#include "tests/support/residual_writer.h"
#include "tests/support/scaled_photo.h"
#include "tests/support/section_builder.h"
#include "tests/support/wire_kit/video_packets.h"

namespace {

using zorl::wire::Bytes;
using zorl::wire::Packet;

// The picture; slices cut it into horizontal bands of equal height.
constexpr int kWidth = 352;
// 256 rows cut by 2, 4 or 8 give bands of 128, 64 or 32 rows. All are even, so the half-height
// chroma planes split without losing a row.
constexpr int kHeight = 256;

enum class Kind { I, P, R, S };

// Fills the layout with random quantised levels. Size, chroma and intra_frame must be set before
// the call, as MakeFrame does: the flag decides whether the per-block coded and intra choices are
// drawn, which also changes how far rng advances.
void RandomLevels(zorl::test::ResidualLayout& layout, std::mt19937& rng) {
  layout.Resize();
  // Positions start at 1 because coefficient 0 is kept apart as dc. The coin has four sides: a
  // block is coded in three cases out of four and intra in one out of four.
  std::uniform_int_distribution<int> level(-12, 12), pos(1, 63), coin(0, 3);
  for (auto& mb : layout.mb) mb.q = static_cast<uint8_t>(rng() % 16);
  for (auto* plane : {&layout.y, &layout.u, &layout.v}) {
    for (auto& b : *plane) {
      b.dc = static_cast<int16_t>(level(rng) * 4);
      // Positions may repeat and a level may be 0, so a block gets at most three nonzero values
      // here, not exactly three.
      for (int i = 0; i < 3; ++i) b.ac[static_cast<size_t>(pos(rng))] = static_cast<int16_t>(level(rng));
      if (!layout.intra_frame) {
        b.coded = coin(rng) != 0;
        b.intra = coin(rng) == 0;
      }
    }
  }
}

Bytes RandomRaw(std::mt19937& rng, size_t n) {
  Bytes p(n);
  for (auto& x : p) x = static_cast<uint8_t>(rng());
  return zorl::test::RawSection(p);
}

Bytes RandomCoded(std::mt19937& rng, size_t n) {
  Bytes p(n);
  // Just five distinct values leave redundancy in the bytes given to CodedSection, unlike the
  // full-range bytes of RandomRaw.
  for (auto& x : p) x = static_cast<uint8_t>(rng() % 5);
  return zorl::test::CodedSection(p);
}

// One frame of the given kind and size, as the writers of the format make
// it: residual from quantised levels, motion sub-streams raw and coded.
Bytes MakeFrame(Kind kind, int width, int height, int chroma, std::mt19937& rng) {
  // A negative index means the size has none. The check is non-fatal because this function returns
  // a value.
  const int wi = zorl::test::ResolutionIndexOf(width), hi = zorl::test::ResolutionIndexOf(height);
  EXPECT_GE(wi, 0);
  EXPECT_GE(hi, 0);
  // An S frame is a header word with an empty section list. Returning here leaves rng untouched
  // and makes chroma irrelevant.
  if (kind == Kind::S) return zorl::test::BuildFrame(zorl::test::HeaderWord(zorl::test::kCodeS, wi, hi), {}).bytes;
  zorl::test::ResidualLayout layout;
  layout.width = width;
  layout.height = height;
  layout.chroma = chroma;
  // Must be set before RandomLevels, which reads it.
  layout.intra_frame = kind == Kind::I;
  RandomLevels(layout, rng);
  if (kind == Kind::I) return zorl::test::WriteIFrame(layout).bytes;

  std::vector<zorl::test::SectionSpec> sections;
  if (kind == Kind::R) sections.push_back({62, zorl::test::RawSection(Bytes{0, 0, 5, 0})});
  // One count per 8x8 luma block: 352x256 gives 44 * 32 = 1408, and a band of 32 rows gives 176.
  // The section sizes below scale with it, apart from the fixed 8 bytes and the empty one.
  const size_t blocks = static_cast<size_t>(width / 8) * static_cast<size_t>(height / 8);
  sections.push_back({16, RandomCoded(rng, blocks)});
  sections.push_back({17, RandomRaw(rng, blocks / 2)});
  sections.push_back({18, RandomCoded(rng, blocks / 4)});
  sections.push_back({19, RandomRaw(rng, 8)});
  // A zero-length payload, so frames with an empty section are covered too.
  sections.push_back({20, RandomRaw(rng, 0)});
  for (auto& s : zorl::test::WriteResidualSections(layout)) sections.push_back(std::move(s));
  const int32_t code = kind == Kind::P ? zorl::test::kCodeP : zorl::test::kCodeR;
  return zorl::test::BuildFrame(zorl::test::HeaderWord(code, wi, hi), sections).bytes;
}

const char* Name(Kind k) {
  switch (k) {
    case Kind::I: return "I";
    case Kind::P: return "P";
    case Kind::R: return "R";
    case Kind::S: return "S";
  }
  return "?";
}

// Runs 4 kinds, 4 slice counts, 2 chroma settings and 2 packet limits, 64 pictures in all. For
// each, the bands are packed into one stream, the packets are parsed as a receiver would, their
// payloads are grouped by slice index, and each group is shuffled and rebuilt.
TEST(VideoPackets, FramesReassembleFromTheirPacketsInAnyOrder) {
  std::mt19937 rng(37);
  uint16_t seq = 65000;  // the sequence numbers wrap during the run
  // Close to the top of the range, so the high bits are set in each header. The 64 steps of 40 add
  // 2560, less than the 4096 left before a wrap.
  uint32_t timestamp = 0xFFFFF000u;
  for (Kind kind : {Kind::I, Kind::P, Kind::R, Kind::S}) {
    for (int slices : {0, 2, 4, 8}) {
      for (int chroma : {0, 1}) {
        for (size_t max_bytes : {size_t{2000}, size_t{300}}) {
          SCOPED_TRACE(testing::Message() << Name(kind) << " frame, " << slices << " slices, chroma " << chroma
                                          << ", packets of " << max_bytes);
          // Slice count 0 stands for an uncut picture: one band is made, while the spec and the
          // expected count stay 0.
          const int bands = std::max(slices, 1);
          // Kept for the whole picture, since numbering runs on from one slice to the next.
          const uint16_t first_seq = seq;
          std::vector<Bytes> frames;
          std::vector<Packet> stream;
          for (int s = 0; s < bands; ++s) {
            frames.push_back(MakeFrame(kind, kWidth, kHeight / bands, chroma, rng));
            zorl::wire::VideoPacketSpec spec;
            spec.first_seq = seq;
            spec.stream_id = 0x2A;
            spec.timestamp = timestamp;
            spec.chroma = chroma;
            spec.slice_count = slices;
            spec.slice_index = s;
            spec.max_packet_bytes = max_bytes;
            const std::vector<Packet> packets = zorl::wire::VideoPackets(frames.back(), spec);
            ASSERT_FALSE(packets.empty());
            // The cast wraps modulo 65536: 65530 plus 10 packets continues at 4.
            seq = static_cast<uint16_t>(seq + packets.size());
            stream.insert(stream.end(), packets.begin(), packets.end());
          }
          // Advanced once per picture, so its slices share a timestamp. The checks below subtract
          // the 40 again.
          timestamp += 40;

          // The receiver's reading of each packet, slice by slice.
          std::map<int, std::vector<Bytes>> payloads;
          for (size_t n = 0; n < stream.size(); ++n) {
            const Bytes wire = zorl::wire::BuildPacket(stream[n]);
            // The limit covers the 8 header bytes as well, so 300 leaves at most 292 for payload.
            ASSERT_LE(wire.size(), max_bytes);
            zorl::receiver::QV_RTP h{};
            ASSERT_EQ(zorl::receiver::GetLE_QV_RTP(h, wire), 8);
            EXPECT_EQ(h.SequenceNumber, static_cast<uint16_t>(first_seq + n));
            EXPECT_EQ(h.StreamID, 0x2A);
            EXPECT_EQ(h.TimeStamp, timestamp - 40);
            int c = -1, count = -1, index = -1;
            ASSERT_EQ(zorl::receiver::IsPayloadVideo(h.PayloadType, &c, &count, &index), 1);
            EXPECT_EQ(c, chroma);
            EXPECT_EQ(count, slices);
            // The index has no check of its own. A wrong one would file the payload under another
            // slice, and either the group count or a rebuild would then fail.
            payloads[index].emplace_back(wire.begin() + 8, wire.end());
          }
          ASSERT_EQ(payloads.size(), static_cast<size_t>(bands));

          for (int s = 0; s < bands; ++s) {
            std::vector<Bytes>& mine = payloads[s];
            // The frames really are cut: every coded frame in small packets,
            // the whole-picture I frame even at the wire's limit.
            if ((max_bytes == 300 && kind != Kind::S) || (kind == Kind::I && slices == 0)) {
              EXPECT_GT(mine.size(), 1u);
            }
            std::shuffle(mine.begin(), mine.end(), rng);
            std::vector<CodecPacket> view(mine.begin(), mine.end());
            // The buffer is 64 bytes larger than the frame, so its size doesn't give the frame
            // length away. The spare bytes are trimmed before the comparison, because vector
            // equality includes the size.
            Bytes rebuilt(frames[static_cast<size_t>(s)].size() + 64, 0);
            ASSERT_EQ(Codec_ReassembleFrame(rebuilt, view), kReassembleComplete) << "slice " << s;
            rebuilt.resize(frames[static_cast<size_t>(s)].size());
            EXPECT_EQ(rebuilt, frames[static_cast<size_t>(s)]) << "slice " << s;
          }
        }
      }
    }
  }
}

// Reassembly with a gap must report a drop and still leave a readable frame behind, marked as
// skipped and sized like the slice instead of the picture.
TEST(VideoPackets, ALostPacketGivesASkippedFrameOfTheSliceSize) {
  std::mt19937 rng(38);
  const Bytes frame = MakeFrame(Kind::P, kWidth, kHeight / 4, 0, rng);
  zorl::wire::VideoPacketSpec spec;
  spec.slice_count = 4;
  spec.slice_index = 3;
  spec.max_packet_bytes = 200;
  std::vector<Packet> packets = zorl::wire::VideoPackets(frame, spec);
  // At least three packets are needed so that the one removed, at position 1, is neither the first
  // nor the last.
  ASSERT_GT(packets.size(), 2u);
  // Slice 3 of the group of four starting at 0x40.
  EXPECT_EQ(packets[0].header.type, 0x43);
  packets.erase(packets.begin() + 1);
  std::vector<CodecPacket> view;
  for (const Packet& p : packets) view.emplace_back(p.payload);
  Bytes rebuilt(frame.size(), 0);
  ASSERT_EQ(Codec_ReassembleFrame(rebuilt, view), kReassembleDropped);
  int32_t type = 0, width = 0, height = 0, flag = 0;
  // The header follows the 4-byte length prefix, so reading starts at offset 4.
  ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(rebuilt).subspan(4), &type, &width, &height, &flag), 3);
  EXPECT_EQ(type, 4);  // skipped
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight / 4);
}

// zorl-enc run on raw 4:2:0 pictures of the given size; the stream cut into
// its frames (length prefix included).
std::vector<Bytes> ZorlEncFrames(const std::vector<Bytes>& pictures, int width, int height, const std::string& args) {
  // mkdtemp overwrites the X's in place, so the template must be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/zorl_video_packets_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string in = dir + "/in.yuv", out = dir + "/out.zrl";
  {
    // The inner scope closes the stream, which flushes the pictures to disk before the encoder
    // opens them.
    std::ofstream f(in, std::ios::binary);
    for (const Bytes& p : pictures) f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  const std::string cmd = std::string(ZORL_ENC) + " -s " + std::to_string(width) + "x" + std::to_string(height) + " " +
                          args + " " + in + " " + out + " >/dev/null 2>&1";
  // A failed run doesn't stop here, so the directory still gets removed. The caller's check on the
  // number of frames then catches missing output.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The stream is
  // read fully into memory before the directory is deleted.
  const Bytes stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + dir).c_str());
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos + 4 <= stream.size();) {
    // The prefix is little-endian and doesn't count itself: bytes 10 02 00 00 in hex mean 528, so
    // the frame takes 532 bytes. The top byte is widened to size_t first, because shifting an int
    // of 128 or more by 24 would run into the sign bit.
    const size_t len = 4 + (stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16 | size_t{stream[pos + 3]} << 24);
    // Comparing with the bytes left avoids forming pos + len, and the loop condition keeps pos
    // within the stream, so the subtraction can't wrap.
    if (len > stream.size() - pos) {
      ADD_FAILURE() << "zorl-enc stream cut inside a frame at byte " << pos;
      break;
    }
    frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(pos), stream.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  }
  return frames;
}

// Rows [y, y + h) of a raw 4:2:0 picture of width w.
Bytes Band(const Bytes& picture, int w, int full_h, int y, int h) {
  // Copies the same band from the three planes in turn. For y = 32 and h = 32 at width 352 that is
  // 11264 luma bytes from offset 11264, then 16 rows of 176 bytes from each chroma plane, 16896
  // bytes in total. Both y and h must be even, as chroma has half the rows.
  Bytes out;
  const auto rows = [&](size_t offset, int pw, int first, int count) {
    out.insert(out.end(), picture.begin() + static_cast<ptrdiff_t>(offset + size_t(first) * pw),
               picture.begin() + static_cast<ptrdiff_t>(offset + size_t(first + count) * pw));
  };
  const size_t luma = size_t(w) * full_h, chroma = luma / 4;
  rows(0, w, y, h);
  rows(luma, w / 2, y / 2, h / 2);
  rows(luma + chroma, w / 2, y / 2, h / 2);
  return out;
}

TEST(VideoPackets, FramesZorlEncWroteReassembleFromTheirPackets) {
  // A natural picture panning: windows 4 pixels apart over a
  // gnome-backgrounds photo, decoded and scaled once.
  constexpr int kPhotoW = kWidth + 32, kPhotoH = kHeight + 16;
  // At 384x272 the photo has room for the pan: the last window starts at column 12, row 6, and
  // ends at column 364, row 262.
  const Bytes photo = zorl::test::ScaledPhoto("pixels-l.webp", kPhotoW, kPhotoH, "yuv420p", 2);
  if (photo.empty()) {
    GTEST_SKIP() << "ffmpeg or the gnome-backgrounds photos are missing";
  }
  std::vector<Bytes> pictures;
  for (int n = 0; n < 4; ++n) {
    Bytes p;
    // Both offsets are even, so the chroma window moves by exactly half: 12 and 6 in luma become 6
    // and 3.
    const int x0 = 4 * n, y0 = 2 * n;
    const size_t luma = size_t(kPhotoW) * kPhotoH, chroma = luma / 4;
    for (int y = 0; y < kHeight; ++y) {
      const auto row = photo.begin() + std::ptrdiff_t(size_t(y0 + y) * kPhotoW + x0);
      p.insert(p.end(), row, row + kWidth);
    }
    for (size_t plane : {luma, luma + chroma}) {
      for (int y = 0; y < kHeight / 2; ++y) {
        const auto row = photo.begin() + std::ptrdiff_t(plane + size_t(y0 / 2 + y) * (kPhotoW / 2) + x0 / 2);
        p.insert(p.end(), row, row + kWidth / 2);
      }
    }
    pictures.push_back(std::move(p));
  }
  // I and P frames; then rolling refresh at 1 kbit/s: an R frame with 8x8
  // vectors, after which every frame overdraws the rate buffer and is
  // dropped (S).
  const char* const modes[] = {"-k 3 -b 2000", "--refresh -k 100 -b 1"};
  std::mt19937 rng(137);
  uint16_t seq = 100;
  uint32_t timestamp = 0;
  for (int slices : {0, 2, 4, 8}) {
    const int bands = std::max(slices, 1), band_h = kHeight / bands;
    // Counted over both modes and all slices of one slice count, because neither mode has to
    // produce the four types alone.
    std::map<int32_t, int> types;  // frame type -> frames seen
    for (const char* mode : modes) {
      for (int s = 0; s < bands; ++s) {
        std::vector<Bytes> band_pictures;
        // The encoder gets each band as a small video of its own, so a slice is an independent
        // stream of band_h rows.
        for (const Bytes& p : pictures) band_pictures.push_back(Band(p, kWidth, kHeight, s * band_h, band_h));
        const std::vector<Bytes> frames = ZorlEncFrames(band_pictures, kWidth, band_h, mode);
        // One frame is expected per picture, with dropped pictures counted because they appear as
        // S frames.
        ASSERT_EQ(frames.size(), pictures.size()) << mode << ", slice " << s << " of " << slices;
        for (size_t f = 0; f < frames.size(); ++f) {
          SCOPED_TRACE(testing::Message() << "zorl-enc " << mode << ", frame " << f << ", slice " << s << " of "
                                          << slices);
          const Bytes& frame = frames[f];
          int32_t type = 0, width = 0, height = 0, flag = 0;
          ASSERT_EQ(CodecReadHeader(std::span<const uint8_t>(frame).subspan(4), &type, &width, &height, &flag), 3);
          ++types[type];
          for (size_t max_bytes : {size_t{2000}, size_t{300}}) {
            zorl::wire::VideoPacketSpec spec;
            spec.first_seq = seq;
            spec.stream_id = 7;
            spec.timestamp = timestamp;
            spec.slice_count = slices;
            spec.slice_index = s;
            spec.max_packet_bytes = max_bytes;
            const std::vector<Packet> packets = zorl::wire::VideoPackets(frame, spec);
            ASSERT_FALSE(packets.empty());
            seq = static_cast<uint16_t>(seq + packets.size());
            timestamp += 3600;
            std::vector<Bytes> payloads;
            for (const Packet& p : packets) {
              const Bytes wire = zorl::wire::BuildPacket(p);
              ASSERT_LE(wire.size(), max_bytes);
              int c = -1, count = -1, index = -1;
              // Byte 3 holds the payload type, after two bytes of sequence number and one of
              // stream ID.
              ASSERT_EQ(zorl::receiver::IsPayloadVideo(wire[3], &c, &count, &index), 1);
              EXPECT_EQ(count, slices);
              EXPECT_EQ(index, slices == 0 ? 0 : s);
              payloads.emplace_back(wire.begin() + 8, wire.end());
            }
            // With at most 292 payload bytes per packet, a frame over 600 bytes can't fit in one.
            // Smaller frames, such as S, may, so they are exempt.
            if (max_bytes == 300 && frame.size() > 600) {
              EXPECT_GT(payloads.size(), 1u);
            }
            std::shuffle(payloads.begin(), payloads.end(), rng);
            std::vector<CodecPacket> view(payloads.begin(), payloads.end());
            Bytes rebuilt(frame.size() + 64, 0);
            ASSERT_EQ(Codec_ReassembleFrame(rebuilt, view), kReassembleComplete) << "packets of " << max_bytes;
            rebuilt.resize(frame.size());
            EXPECT_EQ(rebuilt, frame) << "packets of " << max_bytes;
          }
        }
      }
    }
    for (int32_t t : {kFrameI, kFrameP, kFrameR, kFrameS}) {
      // Indexing the map creates a zero entry for a type that never occurred, so a missing type
      // fails this check.
      EXPECT_GT(types[t], 0) << "no frame of type " << t << " in the " << slices << "-slice streams";
    }
  }
}

}  // namespace
