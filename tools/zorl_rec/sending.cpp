#include "tools/zorl_rec/sending.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/parity.h"
#include "tests/support/wire_kit/recording_builder.h"

namespace zorl::rec {

namespace {

bool IsParity(const wire::Packet& p) {
  return p.header.type == wire::kTypeXorParity || p.header.type == wire::kTypeErasureParity;
}

// One packet on its way to the file.
struct Sent {
  wire::Packet packet;
  int item = -1;
  int group = -1;  // parity group, -1 when unprotected
  bool dropped = false;
};

// A seeded source whose draws are the same on every platform.
class Dice {
 public:
  explicit Dice(uint32_t seed) : rng_(seed) {}
  bool Chance(double rate) { return rate > 0 && static_cast<double>(rng_() % 1000000u) < rate * 1e6; }
  uint32_t Below(uint32_t n) { return n ? rng_() % n : 0; }

 private:
  std::mt19937 rng_;
};

}  // namespace

Bytes SendRecording(const RecordingPlan& plan, Stream& stream) {
  const ParityPlan& pp = plan.parity;
  const DamagePlan& dm = plan.damage;
  Dice dice(dm.seed);

  // Parity: the kit numbers the stream again from the first sequence
  // number, parity packets included, each group's data numbers consecutive.
  std::vector<Sent> sent;
  std::vector<std::vector<size_t>> groups;  // indices into sent, data and parity of each group
  if (pp.kind == ParityPlan::Kind::kNone) {
    for (auto& p : stream.packets) sent.push_back({std::move(p.packet), p.item, -1, false});
  } else {
    if (pp.group < 1 || pp.group > 255) throw InputError("a parity group holds 1 to 255 packets");
    if (pp.kind == ParityPlan::Kind::kErasure && (pp.parities < 1 || pp.group + pp.parities > 255)) {
      throw InputError("erasure groups need 1 or more parity packets and at most 255 packets in all");
    }
    std::vector<wire::Packet> data;
    for (const auto& p : stream.packets) data.push_back(p.packet);
    wire::FecPlan fp;
    fp.kind = pp.kind == ParityPlan::Kind::kXor ? wire::FecPlan::Kind::kXor : wire::FecPlan::Kind::kErasure;
    fp.group = pp.group;
    fp.parities = pp.kind == ParityPlan::Kind::kXor ? 1 : pp.parities;
    std::vector<wire::Packet> all;
    try {
      all = wire::ProtectStream(data, plan.first_seq, fp);
    } catch (const std::exception& e) {
      throw InputError(std::string("parity: ") + e.what() + " (use a smaller packet size)");
    }
    size_t d = 0;
    int g = 0;
    bool in_parity = false;
    for (auto& p : all) {
      const bool parity = IsParity(p);
      if (!parity && in_parity) ++g;
      in_parity = parity;
      if (static_cast<size_t>(g) >= groups.size()) groups.resize(static_cast<size_t>(g) + 1);
      groups[static_cast<size_t>(g)].push_back(sent.size());
      const int item = parity ? -1 : stream.packets[d++].item;
      sent.push_back({std::move(p), item, g, false});
    }
  }

  // Shuffle: the packets of `shuffle` consecutive groups are sent in turn,
  // one from each group.
  std::vector<size_t> order;
  if (pp.kind != ParityPlan::Kind::kNone && pp.shuffle > 1) {
    for (size_t first = 0; first < groups.size(); first += static_cast<size_t>(pp.shuffle)) {
      const size_t last = std::min(groups.size(), first + static_cast<size_t>(pp.shuffle));
      for (size_t k = 0;; ++k) {
        bool any = false;
        for (size_t g = first; g < last; ++g) {
          if (k < groups[g].size()) {
            order.push_back(groups[g][k]);
            any = true;
          }
        }
        if (!any) break;
      }
    }
  } else {
    for (size_t i = 0; i < sent.size(); ++i) order.push_back(i);
  }

  // Drops.
  std::vector<int> dropped_in_group(groups.size(), 0);
  auto capacity = [&](int g) {
    if (g < 0) return 0;
    return pp.kind == ParityPlan::Kind::kXor ? 1 : pp.parities;
  };
  for (size_t i : order) {
    Sent& s = sent[i];
    bool drop = std::find(dm.drop_seqs.begin(), dm.drop_seqs.end(), s.packet.header.seq) != dm.drop_seqs.end();
    drop = dice.Chance(dm.drop_rate) || drop;
    if (!drop && dm.drop_repairable > 0 && s.group >= 0 && dropped_in_group[static_cast<size_t>(s.group)] < capacity(s.group)) {
      // The stream's first packet is never dropped as repairable: no packet
      // before it would show its loss as a gap. (The draw is made all the
      // same, so a seed drops the same packets as before.)
      drop = dice.Chance(dm.drop_repairable) && i > 0;
    }
    if (drop) {
      s.dropped = true;
      if (s.group >= 0) ++dropped_in_group[static_cast<size_t>(s.group)];
    }
  }

  // What reaches the file, with duplicates and reordering.
  std::vector<size_t> out;
  for (size_t i : order) {
    if (sent[i].dropped) continue;
    out.push_back(i);
    if (dice.Chance(dm.duplicate_rate)) out.push_back(i);
  }
  if (dm.reorder_depth > 0) {
    // Each packet may change places with one up to `depth` later; a packet
    // moved once stays where it went, so none travels further than depth.
    std::vector<bool> moved(out.size(), false);
    for (size_t i = 0; i < out.size(); ++i) {
      if (moved[i]) continue;
      const size_t j = i + 1 + dice.Below(static_cast<uint32_t>(dm.reorder_depth));
      if (j < out.size() && !moved[j] && dice.Chance(0.5)) {
        std::swap(out[i], out[j]);
        moved[i] = moved[j] = true;
      }
    }
  }

  std::vector<wire::RecordingRecord> records;
  uint16_t wrapper_seq = 0;
  for (size_t i : out) {
    wire::RecordingRecord r;
    r.body = wire::BuildPacket(sent[i].packet);
    if (dice.Chance(dm.junk_rate)) {
      const size_t n = 1 + dice.Below(16);
      for (size_t k = 0; k < n; ++k) {
        uint8_t b = static_cast<uint8_t>(dice.Below(256));
        r.junk_before.push_back(b == 0xB6 ? 0x00 : b);  // junk never looks like a marker
      }
    }
    if (dice.Chance(dm.bad_length_rate)) {
      // A record the player reports and skips: its length field alone.
      const uint32_t bad = dice.Chance(0.5) ? 0u : 2001u + dice.Below(100000);
      wire::ByteWriter w;
      w.Raw(r.junk_before).U8(0xB6).U32(bad);
      r.junk_before = w.take();
    }
    if (dice.Chance(dm.mpudp_rate)) {
      wire::MpudpWrapper mw;
      mw.seq = wrapper_seq++;
      mw.kind = dice.Chance(0.5) ? wire::kTypeMpudp5 : wire::kTypeMpudp13;
      mw.inner = r.body;
      if (r.body.size() + wire::MpudpPrefixBytes(mw.kind) <= wire::kMaxPacketBytes) r.body = wire::WrapMpudp(mw);
    }
    records.push_back(std::move(r));
  }
  wire::RecordingHeader header;
  header.version = plan.version;
  header.width = plan.width;
  header.height = plan.height;
  Bytes file = wire::RecordingFile(header, records);

  // The cut tail loses every record it reaches into.
  std::vector<bool> delivered(sent.size(), false);
  if (dm.cut_tail >= file.size() - 12) {
    file.resize(12);
  } else {
    const size_t keep = file.size() - dm.cut_tail;
    file.resize(keep);
    size_t end = 12;
    for (size_t r = 0; r < records.size(); ++r) {
      end += records[r].junk_before.size() + 5 + records[r].body.size();
      if (end <= keep) delivered[out[r]] = true;
    }
  }
  if (dm.cut_tail == 0) {
    for (size_t i : out) delivered[i] = true;
  }

  // Loss account: a group rebuilds its missing data while no more are
  // missing than parity packets arrived (one XOR parity repairs one). A
  // receiver sees a loss as a gap after a packet it holds: packets lost
  // before the first one delivered leave no gap, and their group is
  // rebuilt only when another of its losses shows as a gap.
  std::vector<ManifestItem::Status> status(sent.size(), ManifestItem::Status::kOk);
  size_t first_delivered = sent.size();
  for (size_t i = 0; i < sent.size(); ++i) {
    if (!delivered[i]) status[i] = ManifestItem::Status::kLost;
    else if (first_delivered == sent.size()) first_delivered = i;
  }
  for (const auto& g : groups) {
    int missing = 0, parities = 0, unseen = 0;
    for (size_t i : g) {
      if (IsParity(sent[i].packet)) {
        parities += delivered[i] ? 1 : 0;
      } else if (!delivered[i]) {
        ++missing;
        if (i < first_delivered) ++unseen;
      }
    }
    if (missing > 0 && missing <= parities && missing > unseen) {
      for (size_t i : g) {
        if (!delivered[i] && !IsParity(sent[i].packet)) status[i] = ManifestItem::Status::kRepaired;
      }
    }
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].item < 0) continue;
    auto& st = stream.items[static_cast<size_t>(sent[i].item)].status;
    st = std::max(st, status[i]);
  }
  return file;
}

}  // namespace zorl::rec
