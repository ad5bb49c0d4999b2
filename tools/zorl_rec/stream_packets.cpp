/*
 * Turns a RecordingPlan into the ordered list of packets an encoder would send, with a manifest
 * item for each video slice and each audio packet. Video frames and audio groups are first built
 * as Timed entries, each holding its packets and one timestamp. The entries are sorted by time and
 * flattened, and a last walk slips in metadata, interface information and the restart request.
 * Packets point at their manifest item by index, -1 for none. Sequence numbers stay 0 until the
 * whole order is settled.
 */
#include "tools/zorl_rec/stream_packets.h"

#include <algorithm>
#include <stdexcept>

#include "Lib/packet/packetizer.h"
#include "Services/request/md5.h"
#include "tests/support/wire_kit/interface_info_builder.h"
#include "tests/support/wire_kit/media_payloads.h"
#include "tests/support/wire_kit/video_packets.h"

namespace zorl::rec {

namespace {

// Used when the plan gives no positive count. AAC takes the default branch, one ADTS frame per
// group.
int DefaultFramesPerPacket(AudioCodec c) {
  switch (c) {
    case AudioCodec::kGsm: return 10;   // 1600 samples, 33 or 36 ms
    case AudioCodec::kGsmLb: return 3;  // 480 samples, about 40 ms
    case AudioCodec::kCelp: return 4;
    default: return 1;
  }
}

uint8_t AudioCodecType(AudioCodec c) {
  switch (c) {
    case AudioCodec::kGsm: return wire::kTypeGsm;
    case AudioCodec::kGsmLb: return wire::kTypeGsmLb;
    case AudioCodec::kCelp: return wire::kTypeCelp;
    default: return wire::kTypeAac;
  }
}

// The receiver plays GSM at the rate of its packets' type; the quarter-rate
// codecs are upsampled by 4 to it.
bool Rate48k(const AudioPlan& a) {
  // Any other rate throws, so once this has returned, BuildStream can divide by the rate without
  // meeting 0.
  switch (a.codec) {
    case AudioCodec::kGsm:
    case AudioCodec::kAac:
      if (a.rate == 44100) return false;
      if (a.rate == 48000) return true;
      throw InputError(std::string(AudioCodecName(a.codec)) + " audio must be 44100 or 48000 Hz, not " +
                       std::to_string(a.rate));
    default:
      if (a.rate == 11025) return false;
      if (a.rate == 12000) return true;
      throw InputError(std::string(AudioCodecName(a.codec)) + " audio must be 11025 or 12000 Hz, not " +
                       std::to_string(a.rate));
  }
}

std::string Md5Hex(std::span<const uint8_t> b) {
  MD5 m;
  m.update(b);
  m.finalize();
  return m.hexdigest();
}

// Everything due at one moment moves as a unit, so sorting by time cannot split a frame's packets
// or put audio between its slices.
struct Timed {
  uint32_t ts;
  int order;  // video before audio at equal time, then input order
  std::vector<StreamPacket> packets;
};

}  // namespace

const char* AudioCodecName(AudioCodec c) {
  switch (c) {
    case AudioCodec::kGsm: return "GSM";
    case AudioCodec::kGsmLb: return "GSM-LB";
    case AudioCodec::kCelp: return "CELP";
    case AudioCodec::kAac: return "AAC";
    default: return "NONE";
  }
}

// Each time is worked out from n rather than added to the one before, so truncation does not build
// up: at 30000/1001, frame 1 is at 33 ms, frame 2 at 66 and frame 30 at exactly 1001. The product
// is taken in 64 bits; the sum may wrap at 32 bits. rate_num must not be 0, which BuildStream
// checks first.
uint32_t FrameTimestamp(const RecordingPlan& plan, int n) {
  return plan.first_ts + static_cast<uint32_t>(static_cast<uint64_t>(n) * 1000u * plan.rate_den / plan.rate_num);
}

Stream BuildStream(const RecordingPlan& plan) {
  // The lower bound itself is refused, hence the + 1 in the message. The check also keeps the
  // subtraction that gives max_payload from going below zero.
  if (plan.packet_bytes <= wire::kHeaderBytes + kMinFragmentPacketSize || plan.packet_bytes > wire::kMaxPacketBytes) {
    throw InputError("packet size must be between " + std::to_string(wire::kHeaderBytes + kMinFragmentPacketSize + 1) +
                     " and 2000 bytes");
  }
  if (plan.rate_num == 0 || plan.rate_den == 0) throw InputError("frame rate must be above 0");
  const size_t bands = plan.slices.size();
  // No bands at all is allowed and gives a stream without video.
  if (bands != 0 && bands != 1 && bands != 2 && bands != 4 && bands != 8) {
    throw InputError("video needs 1, 2, 4 or 8 streams, not " + std::to_string(bands));
  }
  // The shortest band sets the frame count, so every frame has all its slices; extra frames of
  // longer bands are left out.
  size_t frames = bands ? plan.slices[0].size() : 0;
  for (const auto& s : plan.slices) frames = std::min(frames, s.size());

  Stream out;
  std::vector<Timed> timed;
  const size_t max_payload = plan.packet_bytes - wire::kHeaderBytes;
  // The frame sequence counter lives outside this function, so it must be set before the first
  // frame is cut into packets.
  packetizer_seed.store(plan.first_frame_seq);
  for (size_t f = 0; f < frames; ++f) {
    Timed t{FrameTimestamp(plan, static_cast<int>(f)), 0, {}};
    // Captions and VANC are queued ahead of the video of their frame and share its timestamp. They
    // have no manifest item.
    for (const Caption& c : plan.captions) {
      if (c.frame == static_cast<int>(f)) {
        t.packets.push_back({wire::Packet{{0, plan.stream_id, wire::kTypeCaptions, t.ts}, wire::CaptionPayload(c.bytes)}, -1});
      }
    }
    for (const Vanc& v : plan.vanc) {
      if (v.frame == static_cast<int>(f)) {
        t.packets.push_back({wire::Packet{{0, plan.stream_id, wire::kTypeVanc, t.ts}, wire::VancPayload(v.values)}, -1});
      }
    }
    for (size_t s = 0; s < bands; ++s) {
      const Bytes& frame = plan.slices[s][f];
      ManifestItem item;
      item.index = static_cast<int>(f);
      item.timestamp = t.ts;
      item.slice = static_cast<int>(s);
      item.length = frame.size();
      item.md5 = Md5Hex(frame);
      // Read before VideoPackets runs, so the item records the value the frame starts with. It is
      // kept to 8 bits, so 256 is recorded as 0.
      item.frame_seq = static_cast<uint8_t>(packetizer_seed.load());
      wire::VideoPacketSpec spec;
      spec.stream_id = plan.stream_id;
      spec.timestamp = t.ts;
      spec.chroma = plan.chroma;
      // A single picture is passed as slice count 0, not 1.
      spec.slice_count = bands == 1 ? 0 : static_cast<int>(bands);
      spec.slice_index = static_cast<int>(s);
      spec.max_packet_bytes = plan.packet_bytes;
      std::vector<wire::Packet> vp;
      try {
        vp = wire::VideoPackets(frame, spec);
      } catch (const std::invalid_argument& e) {
        throw InputError("frame " + std::to_string(f) + " slice " + std::to_string(s) + ": " + e.what());
      }
      // Added only once the frame has been accepted. Its packets keep an index, which stays valid
      // while the vector grows.
      out.items.push_back(item);
      for (auto& p : vp) t.packets.push_back({std::move(p), static_cast<int>(out.items.size() - 1)});
    }
    timed.push_back(std::move(t));
  }
  // The frame loop passes over a caption whose frame never comes up, so without this check it
  // would vanish silently. With no video, any caption is refused.
  for (const Caption& c : plan.captions) {
    if (c.frame < 0 || static_cast<size_t>(c.frame) >= frames) throw InputError("caption at a frame the video does not have");
  }
  for (const Vanc& v : plan.vanc) {
    if (v.frame < 0 || static_cast<size_t>(v.frame) >= frames) throw InputError("VANC at a frame the video does not have");
  }

  const AudioPlan& a = plan.audio;
  if (a.codec != AudioCodec::kNone) {
    const uint8_t type = wire::AudioType(AudioCodecType(a.codec), Rate48k(a));
    const size_t per = static_cast<size_t>(a.frames_per_packet > 0 ? a.frames_per_packet : DefaultFramesPerPacket(a.codec));
    if (a.codec == AudioCodec::kCelp && per > 255) throw InputError("CELP packets hold at most 255 frames");
    int number = 0;
    for (size_t at = 0; at < a.frames.size(); at += per) {
      const size_t n = std::min(per, a.frames.size() - at);
      std::vector<Bytes> group(a.frames.begin() + static_cast<ptrdiff_t>(at), a.frames.begin() + static_cast<ptrdiff_t>(at + n));
      // Time follows from the samples before this group: at 48000 Hz with 160 samples a frame, the
      // group starting at frame 10 is at 1600 x 1000 / 48000 = 33 ms.
      const uint32_t ts = plan.first_ts + static_cast<uint32_t>(static_cast<uint64_t>(at) * a.samples_per_frame * 1000 / a.rate);
      Bytes payload;
      switch (a.codec) {
        case AudioCodec::kGsm:
        case AudioCodec::kGsmLb: payload = wire::GsmPayload(group); break;
        case AudioCodec::kCelp: payload = wire::CelpPayload(group); break;
        default: payload = wire::AacPayload(group); break;
      }
      Timed t{ts, 1, {}};
      // An AAC stretch larger than a packet goes on in the next packets: the
      // receiver appends AAC bytes to one buffer.
      for (size_t off = 0; off < payload.size(); off += max_payload) {
        // With room for 1000 bytes, 2500 bytes of AAC become packets of 1000, 1000 and 500, each
        // with its own item and number but the same timestamp. Other codecs must fit whole and
        // throw on the first pass.
        const size_t len = std::min(max_payload, payload.size() - off);
        if (a.codec != AudioCodec::kAac && len != payload.size()) {
          throw InputError("audio packet of " + std::to_string(payload.size()) + " bytes does not fit the packet size");
        }
        ManifestItem item;
        item.video = false;
        item.index = number++;
        item.timestamp = ts;
        item.length = len;
        item.codec = a.codec;
        out.items.push_back(item);
        Bytes part(payload.begin() + static_cast<ptrdiff_t>(off), payload.begin() + static_cast<ptrdiff_t>(off + len));
        t.packets.push_back({wire::Packet{{0, plan.stream_id, type, ts}, std::move(part)}, static_cast<int>(out.items.size() - 1)});
      }
      timed.push_back(std::move(t));
    }
  }
  // Ordered by time since the first timestamp, so a stream that crosses the
  // 32-bit wrap keeps its order.
  const uint32_t t0 = plan.first_ts;
  // Unsigned subtraction does this: from a start of 4294967290, a frame 33 ms later has timestamp
  // 27, and 27 minus the start is again 33. The stable sort keeps input order where time and kind
  // are equal.
  std::stable_sort(timed.begin(), timed.end(), [t0](const Timed& x, const Timed& y) {
    return x.ts - t0 != y.ts - t0 ? x.ts - t0 < y.ts - t0 : x.order < y.order;
  });

  // Metadata first and every N packets; interface information every N
  // packets; the restart request after N packets.
  wire::Metadata meta = plan.meta;
  meta.tagged = true;
  // A receiver reads the four parity bytes before it looks for the tag
  // marker, so a tagged packet always carries them: all 0 without parity.
  meta.fec = {0, 0, 0, 0};
  // Four data packets with two erasure parities and a shuffle of 3 give {2, 4, 2, 3}; XOR always
  // states one parity packet.
  if (plan.parity.kind != ParityPlan::Kind::kNone) {
    const int enable = plan.parity.kind == ParityPlan::Kind::kXor ? 1 : 2;
    const int packets = plan.parity.kind == ParityPlan::Kind::kXor ? 1 : plan.parity.parities;
    meta.fec = {static_cast<uint8_t>(enable), static_cast<uint8_t>(plan.parity.group), static_cast<uint8_t>(packets),
                static_cast<uint8_t>(plan.parity.shuffle)};
  }
  std::vector<wire::TagRecord> tags;
  if (bands) {
    const uint16_t w = plan.width, h = plan.height;
    tags.push_back(wire::TagU16(0x26, w));
    tags.push_back(wire::TagU16(0x25, h));
    // Frame rate in hundredths, rounded to nearest: 30000/1001 gives 2997 and 25/1 gives 2500. The
    // ull suffix keeps the product in 64 bits.
    tags.push_back(wire::TagU16(0x70, static_cast<uint16_t>((plan.rate_num * 100ull + plan.rate_den / 2) / plan.rate_den)));
  }
  tags.insert(tags.end(), plan.meta.tags.begin(), plan.meta.tags.end());
  Bytes section = wire::TagSectionBytes(tags, false);
  // The user's raw bytes go in unchecked, and the 0 byte is added after them so that they stay
  // ahead of it.
  section.insert(section.end(), plan.raw_tags.begin(), plan.raw_tags.end());
  section.push_back(0);

  std::vector<StreamPacket> flat;
  for (auto& t : timed) {
    for (auto& p : t.packets) flat.push_back(std::move(p));
  }
  uint32_t last_ts = plan.first_ts;
  int count = 0;
  // One pass more than there are packets, so that interface information or a restart due right
  // after the last packet is still sent. Metadata is not sent on that pass. The count covers only
  // packets from the flat list, so inserted ones do not shift the intervals.
  for (size_t i = 0; i <= flat.size(); ++i) {
    const bool end = i == flat.size();
    if (!end) last_ts = flat[i].packet.header.timestamp;
    // With metadata_every at 100, metadata goes ahead of packets 0, 100 and 200.
    if (plan.metadata && !end && (count == 0 || (plan.metadata_every > 0 && count % plan.metadata_every == 0))) {
      out.packets.push_back({wire::Packet{{0, plan.stream_id, wire::kTypeMetadata, last_ts}, wire::MetadataPayloadRaw(meta, section)}, -1});
    }
    if (plan.iface_every > 0 && count > 0 && count % plan.iface_every == 0) {
      // Milliseconds are split into seconds and microseconds: 12345 becomes 12 and 345000.
      std::vector<wire::InterfaceRecord> r = {wire::InterfaceName(plan.iface_name), wire::ProviderName(plan.provider_name),
                                             wire::SendTime(last_ts / 1000, last_ts % 1000 * 1000)};
      out.packets.push_back({wire::Packet{{0, plan.stream_id, wire::kTypeInterfaceInfo, last_ts}, wire::InterfaceInfoPayload(r)}, -1});
    }
    // The count takes each value once, so at most one restart is sent, and none if the stream is
    // shorter than restart_after.
    if (plan.restart_after >= 0 && count == plan.restart_after) {
      out.packets.push_back({wire::RestartPacket({0, plan.stream_id, wire::kTypeRestart, last_ts}), -1});
    }
    if (end) break;
    out.packets.push_back(std::move(flat[i]));
    ++count;
  }
  // Numbered last so that inserted packets take their place in the sequence; after 65535 it goes
  // on at 0.
  uint16_t seq = plan.first_seq;
  for (auto& p : out.packets) p.packet.header.seq = seq++;
  return out;
}

}  // namespace zorl::rec
