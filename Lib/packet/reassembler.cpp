// Rebuilding a CodecFrame from its CodecPackets.
//
// Packets come from the network: every field is checked against the bytes
// of its packet, every write against the frame's length prefix and the
// destination's capacity. Whatever cannot be rebuilt exactly becomes a
// dropped frame of the same picture size, which every decoder accepts.
#include <cstdio>
#include <cstring>

#include "Lib/common/frame_format.h"
#include "Lib/packet/packetizer.h"

namespace {

constexpr int32_t kStart = kFramePrefixSize + kFrameHeaderSize;

bool Readable(const CodecPacket& p) { return p.data() != nullptr && p.size() >= static_cast<size_t>(kPacketHeaderSize); }

// The packet that speaks for the frame: the first of the array that has a
// whole header (all packets of one frame carry the same frame fields).
const uint8_t* FrameFields(std::span<const CodecPacket> packets) {
  for (const CodecPacket& p : packets) {
    if (Readable(p)) return p.data();
  }
  return nullptr;
}

// True when two packet headers describe the same frame.
bool SameFrame(const uint8_t* a, const uint8_t* b) {
  return a[kPacketHeaderWord] == b[kPacketHeaderWord] && a[kPacketHeaderWord + 1] == b[kPacketHeaderWord + 1] &&
         std::memcmp(a + kPacketFrameLength, b + kPacketFrameLength, 4) == 0 &&
         a[kPacketSequence] == b[kPacketSequence] && a[kPacketCount] == b[kPacketCount];
}

// Turns the destination into a dropped frame of the size that fields (a
// packet header, or null when no packet had one) names. The sizes are looked
// up again, so the header names a size that the decoders can take; a size
// without a coded size gives the length prefix 0.
int32_t Drop(std::span<uint8_t> frame, const uint8_t* fields, bool report) {
  if (report) std::fputs("Cannot restore\n", stderr);
  int32_t wi = -1;
  int32_t hi = -1;
  uint32_t flag = 0;
  if (fields != nullptr) {
    const uint32_t word = GetLE_WORD(fields + kPacketHeaderWord);
    wi = FindZOR_ResolutionIndex(ZORL3_Resolutions[(word >> 8) & 63], 0);
    hi = FindZOR_ResolutionIndex(ZORL3_Resolutions[(word >> 2) & 63], 1);
    flag = (word >> 1) & 1;
  }
  const bool known = wi >= 0 && hi >= 0;
  StoreSize(frame.data(), known ? kFrameHeaderSize : 0);
  frame[kFramePrefixSize] = kFrameHeaderMarker;
  uint32_t word = 3u << 14 | flag << 1;
  if (known) word |= static_cast<uint32_t>(wi) << 8 | static_cast<uint32_t>(hi) << 2;
  PutLE_WORD(frame.data() + kFramePrefixSize + 1, word);
  return kReassembleDropped;
}

// Appends to the frame being rebuilt, never beyond its announced end.
class FrameWriter {
 public:
  FrameWriter(uint8_t* frame, int64_t end) : frame_(frame), end_(end) {}
  bool Put(const uint8_t* src, int64_t n) {
    if (n > end_ - pos_) return false;
    if (n > 0) std::memcpy(frame_ + pos_, src, static_cast<size_t>(n));
    pos_ += n;
    return true;
  }
  bool PutWord(uint32_t word) {
    uint8_t b[2];
    PutLE_WORD(b, word);
    return Put(b, 2);
  }
  bool Complete() const { return pos_ == end_; }

 private:
  uint8_t* frame_;
  int64_t end_;
  int64_t pos_ = kStart;
};

// One fragment header as read from a packet.
struct Fragment {
  int32_t id;
  uint8_t flags;
  int32_t sectionBytes;
  int32_t lengthValue;
  int32_t dataBytes;
};

Fragment ReadFragment(const uint8_t* h) {
  return Fragment{h[kFragmentSectionId], h[kFragmentFlags], GetLE_WORD(h + kFragmentSectionBytes),
                  GetLE_WORD(h + kFragmentLengthValue), GetLE_WORD(h + kFragmentDataBytes)};
}

// The section word a first fragment stands for.
uint32_t SectionWord(const Fragment& f) {
  const uint32_t w = static_cast<uint32_t>(f.lengthValue) / 2;
  return (f.flags & kFragmentCoded) ? w : (w | kSectionRawFlag);
}

// The part both reassemblers share: the frame's prefix and header from the
// packets, checked against the destination. Returns false when the frame
// cannot be rebuilt into it.
struct FrameStart {
  const uint8_t* fields = nullptr;
  int64_t end = 0;      // L + 4
  int32_t count = 0;    // packets of the frame
};

bool BeginFrame(std::span<uint8_t> frame, std::span<const CodecPacket> packets, FrameStart* s) {
  s->fields = FrameFields(packets);
  if (s->fields == nullptr) return false;
  const uint32_t L = GetLE_INT(s->fields + kPacketFrameLength);
  StoreSize(frame.data(), L);
  frame[kFramePrefixSize] = kFrameHeaderMarker;
  frame[kFramePrefixSize + 1] = s->fields[kPacketHeaderWord];
  frame[kFramePrefixSize + 2] = s->fields[kPacketHeaderWord + 1];
  if (L < static_cast<uint32_t>(kFrameHeaderSize) || L > frame.size() - kFramePrefixSize) return false;
  s->end = kFramePrefixSize + static_cast<int64_t>(L);
  s->count = s->fields[kPacketCount];
  return s->count > 0;
}

// A frame that travelled in one packet: its payload is the frame's sections.
bool CopyWholeFrame(std::span<uint8_t> frame, std::span<const CodecPacket> packets, const FrameStart& s) {
  const int32_t at = Codec_FindPacket(0, packets);
  if (at < 0) return false;
  const CodecPacket& p = packets[static_cast<size_t>(at)];
  if (!SameFrame(s.fields, p.data())) return false;
  const int64_t payload = static_cast<int64_t>(p.size()) - kPacketHeaderSize;
  if (payload != s.end - kStart) return false;
  FrameWriter out(frame.data(), s.end);
  return out.Put(p.data() + kPacketHeaderSize, payload) && out.Complete();
}

bool Rebuild(std::span<uint8_t> frame, std::span<const CodecPacket> packets, const FrameStart& s) {
  if (s.count == 1) return CopyWholeFrame(frame, packets, s);

  int32_t limit = 0;
  const int32_t* order = CodecSectionSequence(FrameTypeOfCode(s.fields[kPacketHeaderWord + 1] >> 6), &limit);
  FrameWriter out(frame.data(), s.end);
  int32_t next = 1;  // next position in the section order
  Fragment section{};  // the section being filled (id 0: none yet)
  int64_t lacking = 0;  // its bytes still to come

  for (int32_t n = 0; n < s.count; ++n) {
    const int32_t at = Codec_FindPacket(n, packets);
    if (at < 0) return false;  // lost
    const CodecPacket& p = packets[static_cast<size_t>(at)];
    if (!SameFrame(s.fields, p.data())) return false;
    size_t q = kPacketHeaderSize;
    while (p.size() - q >= static_cast<size_t>(kFragmentHeaderSize)) {
      const Fragment f = ReadFragment(p.data() + q);
      if (f.id == 0 || f.id >= 64) break;
      q += kFragmentHeaderSize;
      if (f.id != section.id) {
        if (lacking > 0) return false;  // the previous section stopped short
        int32_t k = next;
        while (k < limit && order[k] != f.id) ++k;
        if (k >= limit) return false;
        // Sections passed over were lost: they stand as empty raw sections.
        for (; next < k; ++next) {
          if (!out.PutWord(kSectionRawFlag)) return false;
        }
        next = k + 1;
        const bool coded = (f.flags & kFragmentCoded) != 0;
        if (!coded && f.sectionBytes != f.lengthValue) return false;
        if (!out.PutWord(SectionWord(f))) return false;
        section = f;
        lacking = f.sectionBytes;
      } else if (f.sectionBytes != section.sectionBytes || f.lengthValue != section.lengthValue ||
                 ((f.flags ^ section.flags) & kFragmentCoded) != 0) {
        return false;  // a continuation of another section than announced
      }
      if (static_cast<size_t>(f.dataBytes) > p.size() - q || f.dataBytes > lacking) return false;
      if (!out.Put(p.data() + q, f.dataBytes)) return false;
      lacking -= f.dataBytes;
      q += static_cast<size_t>(f.dataBytes);
    }
  }
  return lacking == 0 && out.Complete();
}

bool RebuildOLD(std::span<uint8_t> frame, std::span<const CodecPacket> packets, const FrameStart& s) {
  if (packets.size() != static_cast<size_t>(s.count)) return false;
  for (int32_t n = 0; n < s.count; ++n) {
    if (Codec_FindPacket(n, packets) < 0) return false;
  }
  if (s.count == 1) return CopyWholeFrame(frame, packets, s);

  FrameWriter out(frame.data(), s.end);
  for (int32_t n = 0; n < s.count; ++n) {
    const CodecPacket& p = packets[static_cast<size_t>(Codec_FindPacket(n, packets))];
    if (!SameFrame(s.fields, p.data())) return false;
    size_t q = kPacketHeaderSize;
    while (p.size() - q >= static_cast<size_t>(kFragmentHeaderSize)) {
      const Fragment f = ReadFragment(p.data() + q);
      if (f.id == 0) break;
      q += kFragmentHeaderSize;
      if ((f.flags & kFragmentFirst) && !out.PutWord(SectionWord(f))) return false;
      if (static_cast<size_t>(f.dataBytes) > p.size() - q) return false;
      if (!out.Put(p.data() + q, f.dataBytes)) return false;
      q += static_cast<size_t>(f.dataBytes);
    }
  }
  return out.Complete();
}

}  // namespace

int32_t Codec_FindPacket(int32_t index, std::span<const CodecPacket> packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    if (Readable(packets[i]) && packets[i][kPacketIndex] == index) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t Codec_ReassembleFrame(std::span<uint8_t> frame, std::span<const CodecPacket> packets) {
  if (frame.size() < static_cast<size_t>(kStart)) return kReassembleTooSmall;
  FrameStart s;
  if (BeginFrame(frame, packets, &s) && Rebuild(frame, packets, s)) return kReassembleComplete;
  return Drop(frame, s.fields, /*report=*/true);
}

int32_t Codec_ReassembleFrameOLD(std::span<uint8_t> frame, std::span<const CodecPacket> packets) {
  if (frame.size() < static_cast<size_t>(kStart)) return kReassembleTooSmall;
  FrameStart s;
  if (BeginFrame(frame, packets, &s) && RebuildOLD(frame, packets, s)) return kReassembleComplete;
  return Drop(frame, s.fields, /*report=*/false);
}
