// zorl-rec's recordings read back with the wire kit: every frame the
// manifest lists rebuilds from the video packets (after the parity the
// sender added repairs what it can) to its MD5; --dump shows the order,
// duplicates and gaps each damage option makes; the audio payloads equal
// what libgsm's toast, ffmpeg's AAC encoder and libspeex make.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern "C" {
#include <speex/speex.h>
}

#include "Lib/packet/packetizer.h"
#include "Services/request/md5.h"
#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/parity.h"
#include "tests/support/wire_kit/recording_reader.h"
#include "tools/zorl_rec/dump.h"
#include "tools/zorl_rec/sending.h"

namespace {

using zorl::rec::Bytes;
using namespace zorl;

// The path array must be writable because mkdtemp replaces the six X's in place. It runs once,
// before main, so the tests of one run share a folder and two runs do not meet.
const std::string kDir = [] {
  char tmpl[] = "/tmp/zorl_rec_test_XXXXXX";
  return std::string(mkdtemp(tmpl));
}();

// Hands back the raw wait status: 0 means the command ran and exited with 0, while any other exit
// code has to be taken out with WEXITSTATUS.
int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// A moving gradient as YUV4MPEG2, coded by zorl-enc.
std::vector<Bytes> EncodedFrames(const std::string& name, int w, int h, int frames, bool c422) {
  const std::string y4m = kDir + "/" + name + ".y4m", out = kDir + "/" + name + ".zrs";
  std::ofstream f(y4m, std::ios::binary);
  f << "YUV4MPEG2 W" << w << " H" << h << " F30000:1001 Ip A1:1 C" << (c422 ? "422" : "420jpeg") << "\n";
  // 4:2:2 halves the chroma width only, 4:2:0 both sides: a 320x128 band gets 160x128 planes, the
  // 320x240 picture 160x120.
  const int cw = w / 2, ch = c422 ? h : h / 2;
  for (int n = 0; n < frames; ++n) {
    f << "FRAME\n";
    // Every other 16x16 block is 40 brighter, which puts hard edges on the gradient; n * 7 changes
    // it from frame to frame, and the mask lets values wrap at 256.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.put(static_cast<char>((x * 3 + y * 2 + n * 7 + ((x / 16 + y / 16) % 2) * 40) & 0xFF));
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) f.put(static_cast<char>(128 + ((x + p * y + n) % 32) - 16));
  }
  // The encoder is a separate process, so the stream has to be flushed and closed before it reads
  // the file.
  f.close();
  EXPECT_EQ(Shell(std::string(ZORL_ENC) + " -b 2000 " + y4m + " " + out + " 2>/dev/null"), 0);
  return rec::SplitCodecFrames(rec::ReadWholeFile(out), out);
}

struct Received {
  std::map<uint16_t, Bytes> by_seq;  // serialised packets, repeats folded
};

// Turns a recording into what a receiver holds. File order is lost, since packets are keyed by
// sequence number, and of two packets with the same number the later one stays. Records that are
// not packets are passed over.
Received ReadBack(const Bytes& file) {
  Received r;
  auto rec = wire::ParseRecording(file);
  EXPECT_TRUE(rec && rec->header_valid);
  for (const auto& x : rec->records) {
    if (x.kind != wire::ReadRecord::Kind::kPacket) continue;
    std::span<const uint8_t> p = x.body;
    // Byte 3 is the type in wrapped and bare packets alike. A wrapped packet's prefix is cut off,
    // so that the bytes stored begin with the inner packet's own 8-byte header and compare equal
    // to an unwrapped copy.
    if (p[3] == wire::kTypeMpudp5 || p[3] == wire::kTypeMpudp13) p = p.subspan(wire::MpudpPrefixBytes(p[3]));
    r.by_seq[static_cast<uint16_t>(p[0] | p[1] << 8)] = Bytes(p.begin(), p.end());
  }
  return r;
}

// The receiver's side of the two parity codes, written here from the
// layouts with the kit's field arithmetic: any missing data packets of a
// group, up to the parity packets that arrived, come back.
void RepairWithParity(Received& r) {
  // Parity payloads are copied out before any repair, because the repairs insert into by_seq.
  // Parity packets of one erasure group share their first sequence number, which serves as the
  // group's key.
  std::map<uint16_t, std::vector<Bytes>> erasure;  // first -> parity payloads
  std::vector<Bytes> xors;
  for (const auto& [seq, b] : r.by_seq) {
    if (b[3] == wire::kTypeXorParity) xors.emplace_back(b.begin() + 8, b.end());
    if (b[3] == wire::kTypeErasureParity) erasure[static_cast<uint16_t>(b[8] | b[9] << 8)].emplace_back(b.begin() + 8, b.end());
  }
  // An XOR payload holds the first sequence number (2 bytes), the packet count, the XOR of the
  // lengths (2 bytes) and the XOR of the packets. XORing out each packet held leaves the missing
  // one.
  for (const Bytes& x : xors) {
    const uint16_t first = static_cast<uint16_t>(x[0] | x[1] << 8);
    std::vector<uint16_t> missing;
    Bytes image(x.begin() + 5, x.end());
    uint32_t len = static_cast<uint32_t>(x[3] | x[4] << 8);
    for (int i = 0; i < x[2]; ++i) {
      const uint16_t s = static_cast<uint16_t>(first + i);
      auto it = r.by_seq.find(s);
      if (it == r.by_seq.end()) { missing.push_back(s); continue; }
      // The length is recovered like the bytes: for packets of 608, 608 and 428 the field is 428,
      // and with the last one missing 428 ^ 608 ^ 608 gives 428 again. Shorter packets count as
      // padded with zeros.
      len ^= static_cast<uint32_t>(it->second.size());
      for (size_t k = 0; k < it->second.size(); ++k) image[k] ^= it->second[k];
    }
    // Only a single loss can be solved. With two missing, the image is the XOR of both packets and
    // belongs to neither.
    if (missing.size() == 1) r.by_seq[missing[0]] = Bytes(image.begin(), image.begin() + len);
  }
  for (const auto& [first, parities] : erasure) {
    // Group size and block size are the same in every parity packet of a group, so the first one
    // that arrived supplies them.
    const int k = parities[0][2];
    const size_t B = static_cast<size_t>(parities[0][4] | parities[0][5] << 8);
    std::vector<int> miss;
    for (int i = 0; i < k; ++i)
      if (!r.by_seq.count(static_cast<uint16_t>(first + i))) miss.push_back(i);
    const size_t m = miss.size();
    // Each parity packet is one equation and each missing packet one unknown. With too few
    // equations the group stays as it is, and its frames are expected to be marked lost.
    if (m == 0 || m > parities.size()) continue;
    // Rows: parity p minus the known blocks = sum over missing i of a^(p*i) x block i.
    std::vector<std::vector<uint8_t>> a(m, std::vector<uint8_t>(m));
    std::vector<Bytes> rhs(m);
    for (size_t row = 0; row < m; ++row) {
      const Bytes& par = parities[row];
      // The parity number comes from the packet, not from its place in the list, because parity
      // packets can be lost too and the coefficients depend on it.
      const int p = par[3];
      rhs[row].assign(par.begin() + 6, par.end());
      for (int i = 0; i < k; ++i) {
        // Exponents may be reduced modulo 255 because every nonzero element of the 256-element
        // field gives 1 at the power 255. Parity 0 has the coefficient 1 throughout and is a plain
        // XOR; parity 1 weights block 3 with 2^3 = 8.
        const uint8_t c = wire::GfPow(2, static_cast<uint32_t>(p * i % 255));
        auto it = r.by_seq.find(static_cast<uint16_t>(first + i));
        if (it != r.by_seq.end()) {
          const Bytes blk = wire::ErasureDataBlock(it->second, B);
          for (size_t t = 0; t < B; ++t) rhs[row][t] ^= wire::GfMul(c, blk[t]);
        }
      }
      for (size_t col = 0; col < m; ++col) a[row][col] = wire::GfPow(2, static_cast<uint32_t>(p * miss[col] % 255));
    }
    // Gauss-Jordan elimination turns a into the identity, with the same steps applied to rhs. At
    // the end rhs[j] is the block of missing packet miss[j].
    for (size_t col = 0; col < m; ++col) {
      // Earlier steps can leave a zero on the diagonal, and zero has no inverse, so a row with a
      // nonzero entry is swapped in. The right-hand sides must move with their rows.
      size_t piv = col;
      while (a[piv][col] == 0) ++piv;
      std::swap(a[piv], a[col]);
      std::swap(rhs[piv], rhs[col]);
      const uint8_t inv = wire::GfInverse(a[col][col]);
      for (auto& v : a[col]) v = wire::GfMul(v, inv);
      for (auto& v : rhs[col]) v = wire::GfMul(v, inv);
      // The column is cleared above the pivot as well as below, which makes back substitution
      // unnecessary. Subtraction in this field is XOR.
      for (size_t row = 0; row < m; ++row) {
        if (row == col || a[row][col] == 0) continue;
        // The factor is copied because the next loop sets a[row][col] to 0 while later entries and
        // the right-hand side still need it.
        const uint8_t c = a[row][col];
        for (size_t t = 0; t < m; ++t) a[row][t] ^= wire::GfMul(c, a[col][t]);
        for (size_t t = 0; t < B; ++t) rhs[row][t] ^= wire::GfMul(c, rhs[col][t]);
      }
    }
    for (size_t j = 0; j < m; ++j) {
      // A block starts with the packet's length in two little-endian bytes, which tells where the
      // packet ends and the padding up to B begins.
      const size_t len = rhs[j][0] | rhs[j][1] << 8;
      r.by_seq[static_cast<uint16_t>(first + miss[j])] = Bytes(rhs[j].begin() + 2, rhs[j].begin() + 2 + static_cast<ptrdiff_t>(len));
    }
  }
}

std::string Md5Hex(std::span<const uint8_t> b) {
  MD5 m;
  m.update(b);
  m.finalize();
  return m.hexdigest();
}

// Rebuilds each manifest frame from its video packets; returns the number
// of items whose rebuilt bytes match, and checks lost ones do not.
void CheckFramesRebuild(const rec::Stream& s, Received& r) {
  // The type is part of the key because slices of one frame share a timestamp. Payloads are
  // gathered in ascending sequence number, which is sending order as long as the numbers do not
  // wrap.
  std::map<std::pair<uint32_t, int>, std::vector<Bytes>> frames;  // (timestamp, type) -> payloads
  for (const auto& [seq, b] : r.by_seq) {
    if (b[3] == 0x32 || b[3] == 0x33 || (b[3] >= 0x40 && b[3] <= 0x5F)) {
      // The top byte is widened before the shift, since values from 128 up would not fit a signed
      // int.
      const uint32_t ts = static_cast<uint32_t>(b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24);
      frames[{ts, b[3]}].emplace_back(b.begin() + 8, b.end());
    }
  }
  for (const auto& item : s.items) {
    if (!item.video) continue;
    bool matched = false;
    for (auto& [key, payloads] : frames) {
      if (key.first != item.timestamp) continue;
      const int type = key.second;
      // The slice number is the type's place within its range, which repeats every 4, 2 or 8
      // types: 0x45 gives 1, 0x49 gives 1 and 0x5A gives 2. Types below 0x40 are unsliced and
      // count as slice 0.
      const int index = type < 0x40 ? 0 : type >= 0x50 ? (type - 0x50) % 8 : type >= 0x48 ? (type - 0x48) % 2 : (type - 0x40) % 4;
      if (index != item.slice) continue;
      std::vector<CodecPacket> pk(payloads.begin(), payloads.end());
      Bytes out(item.length + 4096);
      const int32_t res = Codec_ReassembleFrame(out, pk);
      // A coded frame opens with a little-endian length that leaves out its own four bytes.
      const size_t len = 4 + (out[0] | out[1] << 8 | out[2] << 16 | static_cast<size_t>(out[3]) << 24);
      // The length is compared before the hash, so first(len) cannot reach past the buffer.
      matched = res == kReassembleComplete && len == item.length && Md5Hex(std::span(out).first(len)) == item.md5;
    }
    // The manifest is held to both directions: a frame marked lost that still rebuilds is an error
    // too, not only a promised frame that does not.
    if (item.status == rec::ManifestItem::Status::kLost) {
      EXPECT_FALSE(matched) << "frame " << item.index << " slice " << item.slice << " marked lost but complete";
    } else {
      EXPECT_TRUE(matched) << "frame " << item.index << " slice " << item.slice << " does not rebuild to its MD5";
    }
  }
}

class ZorlRec : public ::testing::Test {
 protected:
  // The clips are coded once for all tests of the suite, each coding being a run of the encoder.
  // The two bands are 128 and 112 lines high and together make the 240 lines of the sliced
  // picture.
  static void SetUpTestSuite() {
    single_ = EncodedFrames("single", 320, 240, 6, false);
    band0_ = EncodedFrames("band0", 320, 128, 4, true);
    band1_ = EncodedFrames("band1", 320, 112, 4, true);
  }
  static std::vector<Bytes> single_, band0_, band1_;
};
std::vector<Bytes> ZorlRec::single_, ZorlRec::band0_, ZorlRec::band1_;

struct RebuildCase {
  const char* name;
  bool sliced;
  rec::ParityPlan parity;
  rec::DamagePlan damage;
};

TEST_F(ZorlRec, ManifestFramesRebuildFromTheRecordingAfterParity) {
  using K = rec::ParityPlan::Kind;
  // The numbers after the parity kind are data packets per group, parity packets per group and the
  // shuffle depth, so {kErasure, 5, 3, 2} protects 5 packets with 3. Fixed seeds give each case
  // its own damage.
  const RebuildCase cases[] = {
      {"plain", false, {}, {}},
      {"sliced 4:2:2", true, {}, {}},
      {"xor repairable", false, {K::kXor, 4, 1, 1}, {.seed = 5, .drop_repairable = 0.5}},
      {"xor shuffled, mpudp, junk, bad lengths", true, {K::kXor, 3, 1, 3},
       {.seed = 7, .drop_repairable = 0.4, .reorder_depth = 3, .duplicate_rate = 0.2, .mpudp_rate = 0.3, .junk_rate = 0.2, .bad_length_rate = 0.2}},
      {"erasure 2 of 6", false, {K::kErasure, 6, 2, 1}, {.seed = 9, .drop_repairable = 0.6}},
      {"erasure shuffled", true, {K::kErasure, 5, 3, 2}, {.seed = 11, .drop_repairable = 0.7, .reorder_depth = 2}},
      {"erasure, losses beyond repair", false, {K::kErasure, 4, 1, 1}, {.seed = 13, .drop_rate = 0.35}},
      {"cut tail", false, {}, {.cut_tail = 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec::RecordingPlan plan;
    if (c.sliced) {
      plan.slices = {band0_, band1_};
      plan.chroma = 1;
    } else {
      plan.slices = {single_};
    }
    plan.width = 320;
    plan.height = 240;
    plan.packet_bytes = 600;
    plan.parity = c.parity;
    plan.damage = c.damage;
    rec::Stream s = rec::BuildStream(plan);
    // Statuses in s.items are read only after this call, which works on the same stream and
    // applies the plan's damage.
    const Bytes file = rec::SendRecording(plan, s);
    Received r = ReadBack(file);
    if (c.parity.kind != K::kNone) RepairWithParity(r);
    CheckFramesRebuild(s, r);
    int lost = 0, repaired = 0;
    for (const auto& i : s.items) {
      lost += i.status == rec::ManifestItem::Status::kLost;
      repaired += i.status == rec::ManifestItem::Status::kRepaired;
    }
    // Repairable drops must cost no frame, and at least one frame must have needed repair;
    // otherwise the case would pass without testing the parity.
    if (c.damage.drop_repairable > 0) {
      EXPECT_EQ(lost, 0);
      EXPECT_GT(repaired, 0);
    }
    if (c.damage.drop_rate > 0 || c.damage.cut_tail > 0) { EXPECT_GT(lost, 0); }
  }
}

// A receiver sees a loss as a gap after a packet it holds: a loss before
// the first packet delivered is repaired only when another loss of its group
// shows as a gap and the group's parity covers both.
TEST_F(ZorlRec, ManifestPromisesOnlyRepairsAReceiverCanMake) {
  using K = rec::ParityPlan::Kind;
  using S = rec::ManifestItem::Status;
  struct Case {
    const char* name;
    rec::ParityPlan parity;
    rec::DamagePlan damage;
    S first;  // status of the first frame
  };
  // With 2 parity packets, dropping {0, 1} leaves packet 2 as the first one held and no gap to
  // see, so the frame is lost. Dropping {0, 2} shows a gap between 1 and 3, and the parity covers
  // both. {0, 2, 3} is one loss too many.
  const Case cases[] = {
      // The stream opens with its metadata packet, then the first frame.
      {"xor, the first frame's first packet", {K::kXor, 4, 1, 1}, {.drop_seqs = {1}}, S::kRepaired},
      {"erasure, the first two packets", {K::kErasure, 6, 2, 1}, {.drop_seqs = {0, 1}}, S::kLost},
      {"erasure, the first packet and a later one", {K::kErasure, 6, 2, 1}, {.drop_seqs = {0, 2}}, S::kRepaired},
      {"erasure, the first two and a later one", {K::kErasure, 6, 3, 1}, {.drop_seqs = {0, 1, 3}}, S::kRepaired},
      {"erasure, more than the parity covers", {K::kErasure, 6, 2, 1}, {.drop_seqs = {0, 2, 3}}, S::kLost},
      {"xor, every group losing what it can repair", {K::kXor, 4, 1, 1}, {.seed = 3, .drop_seqs = {}, .drop_repairable = 1.0},
       S::kRepaired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec::RecordingPlan plan;
    plan.slices = {single_};
    plan.width = 320;
    plan.height = 240;
    plan.packet_bytes = 600;
    plan.parity = c.parity;
    plan.damage = c.damage;
    rec::Stream s = rec::BuildStream(plan);
    const Bytes file = rec::SendRecording(plan, s);
    ASSERT_TRUE(s.items[0].video);
    // Repairable drops leave the first packet: every frame is repaired.
    EXPECT_EQ(s.items[0].status, c.first);
    if (c.damage.drop_repairable > 0) {
      // Nothing precedes packet 0 to show its loss as a gap, and one XOR packet cannot cover a
      // second, visible loss in the group, so this packet has to be in the file.
      EXPECT_EQ(ReadBack(file).by_seq.count(0), 1u);
      for (const auto& i : s.items) EXPECT_NE(i.status, S::kLost) << i.index;
    }
  }
}

// A receiver takes the four bytes after the fixed words as the parity
// scheme and looks for the tag marker only after them: every metadata
// packet carries them, all 0 without parity, the plan's with it, and the
// tags follow at offset 10.
TEST_F(ZorlRec, MetadataCarriesTheParityBytesBeforeItsTags) {
  using K = rec::ParityPlan::Kind;
  struct Case {
    const char* name;
    rec::ParityPlan parity;
    Bytes fec;
  };
  // The expected bytes are the parity kind (1 for XOR, 2 for erasure) followed by the plan's three
  // numbers in order.
  const Case cases[] = {
      {"no parity", {}, {0, 0, 0, 0}},
      {"xor", {K::kXor, 4, 1, 1}, {1, 4, 1, 1}},
      {"erasure, shuffled", {K::kErasure, 8, 2, 3}, {2, 8, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec::RecordingPlan plan;
    plan.slices = {single_};
    plan.width = 320;
    plan.height = 240;
    plan.parity = c.parity;
    // Repeating the metadata lets the test check later copies as well as the opening one; the
    // count at the end makes sure there was more than one.
    plan.metadata_every = 8;
    plan.meta.tags = {wire::TagText(0x91, "Evening news")};
    const rec::Stream s = rec::BuildStream(plan);
    int packets = 0;
    for (const auto& p : s.packets) {
      if (p.packet.header.type != wire::kTypeMetadata) continue;
      ++packets;
      const Bytes& b = p.packet.payload;
      // 13 bytes are 6 of fixed words, 4 of parity scheme and 3 of tag marker, and the slices
      // below need them all.
      ASSERT_GE(b.size(), 13u);
      EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 10), c.fec);
      EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 13), (Bytes{0x12, 0x34, 0x20}));
      // Width, height and rate from the plan, then the user's tags.
      const Bytes tail(b.begin() + 13, b.end());
      const Bytes slug = wire::TagSectionBytes({wire::TagText(0x91, "Evening news")}, true);
      ASSERT_GE(tail.size(), slug.size());
      // Only the end of the payload is compared, so the test does not fix which tags the sender
      // puts before the user's.
      EXPECT_EQ(Bytes(tail.end() - static_cast<ptrdiff_t>(slug.size()), tail.end()), slug);
    }
    EXPECT_GT(packets, 1);
  }
}

struct DumpLine {
  uint16_t seq;
  int type;
  uint32_t ts;
  bool mpudp;
};

// Reads the dump's text back into packets, in file order. Header lines are ignored, while skipped,
// bad-length and cut records are only counted, so they never appear among the packets returned.
std::vector<DumpLine> DumpPackets(const std::string& text, int* bad, int* skips, int* cuts) {
  std::vector<DumpLine> out;
  std::istringstream in(text);
  std::string line;
  *bad = *skips = *cuts = 0;
  while (std::getline(in, line)) {
    if (line.rfind("header", 0) == 0) continue;
    if (line.rfind("skip", 0) == 0) { ++*skips; continue; }
    if (line.find("bad-length") != std::string::npos) { ++*bad; continue; }
    if (line.find(" cut") != std::string::npos) { ++*cuts; continue; }
    std::istringstream l(line);
    size_t off, len;
    unsigned seq, ts;
    std::string type, wrap;
    // Columns are offset, length, sequence number, type in hex and timestamp, then a word present
    // only for wrapped packets. When the line ends early, wrap stays empty.
    l >> off >> len >> seq >> type >> ts >> wrap;
    out.push_back({static_cast<uint16_t>(seq), std::stoi(type, nullptr, 16), ts, !wrap.empty()});
  }
  return out;
}

TEST_F(ZorlRec, DumpShowsOrderDuplicatesAndGapsOfEachDamage) {
  struct Case {
    const char* name;
    rec::DamagePlan d;
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Case cases[] = {
        {"none", {.seed = seed}},
        {"drop list", {.seed = seed, .drop_seqs = {65535, 0, 3}}},
        {"duplicate", {.seed = seed, .duplicate_rate = 0.3}},
        {"reorder 4", {.seed = seed, .reorder_depth = 4}},
        {"wrapped, junk, bad lengths", {.seed = seed, .mpudp_rate = 0.5, .junk_rate = 0.5, .bad_length_rate = 0.5}},
        {"cut tail", {.seed = seed, .cut_tail = 10}},  // inside the last record whatever its size
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      rec::RecordingPlan plan;
      plan.slices = {single_};
      plan.width = 320;
      plan.height = 240;
      plan.packet_bytes = 500;
      // The packets are numbered 65533, 65534, 65535, 0, 1 and so on, so the drop list {65535, 0,
      // 3} takes out the third, fourth and seventh.
      plan.first_seq = 65533;  // crosses the 16-bit wrap
      plan.first_frame_seq = 254;
      plan.first_ts = 0xFFFFFF80u;
      plan.damage = c.d;
      rec::Stream s = rec::BuildStream(plan);
      const size_t total = s.packets.size();
      const Bytes file = rec::SendRecording(plan, s);
      int bad, skips, cuts;
      const auto lines = DumpPackets(rec::DumpText(file), &bad, &skips, &cuts);
      std::map<uint16_t, int> seen;
      for (const auto& l : lines) ++seen[l.seq];
      std::set<uint16_t> expected;
      for (size_t i = 0; i < total; ++i) expected.insert(static_cast<uint16_t>(65533 + i));
      for (uint16_t d : c.d.drop_seqs) expected.erase(d);
      // Ten bytes off the end damage the last record alone: one cut line, one sequence number
      // fewer, and the last frame lost. The checks after this need an undamaged end and are left
      // out.
      if (c.d.cut_tail) {
        EXPECT_EQ(cuts, 1);
        EXPECT_EQ(seen.size(), expected.size() - 1);
        EXPECT_EQ(s.items.back().status, rec::ManifestItem::Status::kLost);
        continue;
      }
      std::set<uint16_t> got;
      for (auto& [q, n] : seen) got.insert(q);
      EXPECT_EQ(got, expected);
      int dups = 0;
      for (auto& [q, n] : seen) dups += n - 1;
      if (c.d.duplicate_rate > 0) {
        EXPECT_GT(dups, 0);
      } else {
        EXPECT_EQ(dups, 0);
      }
      // Position in the file against position in sending order.
      bool any_moved = false;
      // A repeated or missing packet shifts the positions of all after it, so places are compared
      // only in cases with neither.
      for (size_t i = 0; i < lines.size() && c.d.duplicate_rate == 0 && c.d.drop_seqs.empty(); ++i) {
        // The 16-bit cast carries the rank across the wrap: sequence number 2 gives 2 - 65533 = 5,
        // the sixth packet sent.
        const int rank = static_cast<uint16_t>(lines[i].seq - 65533);
        const int moved = std::abs(rank - static_cast<int>(i));
        // With a depth of 0 this demands the exact sending order; with 4, a packet may lie up to
        // four places from its own.
        EXPECT_LE(moved, c.d.reorder_depth);
        any_moved |= moved != 0;
      }
      EXPECT_EQ(any_moved, c.d.reorder_depth > 0);
      const bool wrapped = std::any_of(lines.begin(), lines.end(), [](const DumpLine& l) { return l.mpudp; });
      EXPECT_EQ(wrapped, c.d.mpudp_rate > 0);
      // Each kind of damage must show when asked for and be absent when not, so one option cannot
      // leak into another's case.
      EXPECT_EQ(bad > 0, c.d.bad_length_rate > 0);
      EXPECT_EQ(skips > 0, c.d.junk_rate > 0);
    }
  }
}

TEST_F(ZorlRec, TimestampsAndFrameSequenceNumbersWrap) {
  rec::RecordingPlan plan;
  plan.slices = {single_};
  plan.width = 320;
  plan.height = 240;
  plan.first_frame_seq = 254;
  // This start is 64 ms before the 32-bit wrap. Frame 2 comes 2 * 1001 / 30 = 66 ms later and so
  // gets timestamp 2, while its sequence number goes from 255 to 0.
  plan.first_ts = 0xFFFFFFC0u;
  rec::Stream s = rec::BuildStream(plan);
  for (const auto& i : s.items) {
    EXPECT_EQ(i.timestamp, 0xFFFFFFC0u + static_cast<uint32_t>(i.index * 1001 / 30));
    EXPECT_EQ(i.frame_seq, static_cast<uint8_t>(254 + i.index));
  }
  // Every video packet carries its frame's sequence number.
  for (const auto& p : s.packets) {
    // A negative item marks a packet that belongs to no manifest entry, so it has no frame number
    // to compare.
    if (p.item >= 0) { EXPECT_EQ(p.packet.payload[kPacketSequence], s.items[static_cast<size_t>(p.item)].frame_seq); }
  }
}

// Joins the payloads of one packet type in sequence order, which is sending order while the
// numbers do not wrap. Filtering by type keeps parity and metadata packets out of the result.
Bytes AudioPayloads(const Bytes& file, uint8_t type) {
  Bytes out;
  Received r = ReadBack(file);
  for (const auto& [seq, b] : r.by_seq) {
    if (b[3] == type) out.insert(out.end(), b.begin() + 8, b.end());
  }
  return out;
}

// Each call writes to the same path, so the bytes are returned and stay valid after the next
// recording.
Bytes MakeRecording(const std::string& args) {
  const std::string out = kDir + "/audio.zrl";
  EXPECT_EQ(Shell(std::string(ZORL_REC) + " " + args + " " + out), 0) << args;
  return rec::ReadWholeFile(out);
}

TEST(ZorlRecAudio, GsmFramesEqualToast) {
  const std::string pcm = kDir + "/speechlike.pcm";
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:sample_rate=48000,volume=0.5' -f lavfi "
                "-i 'anoisesrc=d=0.7:a=0.1:r=48000:seed=4' -filter_complex amix -t 0.7 -ac 1 -f s16le " + pcm), 0);
  ASSERT_EQ(Shell("toast -l -c < " + pcm + " > " + pcm + ".gsm"), 0);
  const Bytes toast = rec::ReadWholeFile(pcm + ".gsm");
  EXPECT_EQ(AudioPayloads(MakeRecording("--gsm " + pcm + " --audio-rate 48000 --xor 4"), 0xB0), toast);
  // The same samples go in under another rate and must still equal the same toast output: the rate
  // selects the packet type and leaves the coded bytes alone.
  EXPECT_EQ(AudioPayloads(MakeRecording("--gsm-lb " + pcm + " --audio-rate 11025"), 0xA2), toast);
}

TEST(ZorlRecAudio, AacPayloadsAreTheAdtsInput) {
  struct Case { int rate; const char* layout; uint8_t type; int channels; };
  for (const Case c : {Case{48000, "stereo", 0xB1, 2}, Case{44100, "5.1", 0xA1, 6}}) {
    const std::string aac = kDir + "/in.aac", back = kDir + "/back.aac";
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:sample_rate=" + std::to_string(c.rate) +
                  "' -t 0.5 -af 'aformat=channel_layouts=" + c.layout + "' -c:a aac -f adts " + aac), 0);
    const Bytes payloads = AudioPayloads(MakeRecording("--aac " + aac + " --packet-size 600"), c.type);
    // The joined payloads must equal the whole ADTS file, frame headers included, although packets
    // are limited to 600 bytes.
    EXPECT_EQ(payloads, rec::ReadWholeFile(aac));
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(back, std::ios::binary).write(reinterpret_cast<const char*>(payloads.data()), static_cast<std::streamsize>(payloads.size()));
    FILE* p = popen(("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of csv=p=0 " + back).c_str(), "r");
    char buf[256] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(buf), "aac,LC," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n");
  }
}

TEST(ZorlRecAudio, CelpPacketsHoldEqualFramesThatSpeexDecodes) {
  const std::string pcm = kDir + "/celp.pcm";
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'sine=frequency=400:sample_rate=12000' -t 0.5 -f s16le -ac 1 " + pcm), 0);
  const Bytes file = MakeRecording("--celp " + pcm + " --audio-rate 12000 --audio-frames 3");
  Received r = ReadBack(file);
  // One decoder serves all packets in sequence order, because Speex predicts each frame from the
  // ones before.
  void* dec = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  int frames = 0;
  for (const auto& [seq, b] : r.by_seq) {
    if (b[3] != 0xB3) continue;
    const int n = b[8];
    // The payload is a frame count in byte 8 followed by the frames with no lengths between them.
    // A frame's size is therefore the rest divided by the count, and a remainder would shift every
    // frame after the first.
    const size_t body = b.size() - 9;
    ASSERT_GT(n, 0);
    ASSERT_EQ(body % static_cast<size_t>(n), 0u);
    const size_t each = body / static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) {
      speex_bits_reset(&bits);
      speex_bits_read_from(&bits, reinterpret_cast<const char*>(b.data() + 9 + i * each), static_cast<int>(each));
      float out[160];
      EXPECT_EQ(speex_decode(dec, &bits, out), 0);
      ++frames;
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  // Half a second at 12000 Hz is 6000 samples, or 37.5 frames of 160; rounding up gives 38, so the
  // incomplete last frame must be coded too.
  EXPECT_EQ(frames, (6000 + 159) / 160);
}

TEST(ZorlRecCommandLine, BadArgumentsAndInputExitTwo) {
  const std::string rec = ZORL_REC, junk = kDir + "/junk.bin";
  std::ofstream(junk) << "not a stream";
  for (const std::string& args : std::vector<std::string>{"", "--xor", "--video /nonexistent out.zrl", "--video " + junk + " out.zrl",
                                 "--bogus 1 out.zrl", "--gsm " + junk + " --audio-rate 22050 " + kDir + "/o.zrl",
                                 "--aac " + junk + " " + kDir + "/o.zrl", "--dump " + junk}) {
    const int status = Shell(rec + " " + args + " 2>/dev/null");
    // WIFEXITED comes first so that a death by signal cannot pass for exit code 2.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
