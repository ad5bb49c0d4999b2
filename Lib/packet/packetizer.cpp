// Cutting a CodecFrame into CodecPackets.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Lib/common/arith_byte.h"
#include "Lib/common/frame_format.h"
#include "Lib/common/kernel_slots.h"
#include "Lib/packet/packetizer.h"

std::atomic<uint32_t> packetizer_seed{0};

namespace {

// The packet being filled and the running position of the unsplit frame.
class PacketWriter {
 public:
  PacketWriter(int32_t maxSize, std::span<const std::span<uint8_t>> packets, std::span<int32_t> sizes)
      : max_(maxSize), packets_(packets), sizes_(sizes) {}

  // Packet 0: the frame's header word and length prefix, frame offset 7.
  bool Begin(std::span<const uint8_t> frame) {
    if (!Open(0)) return false;
    uint8_t* p = packets_[0].data();
    p[kPacketHeaderWord] = frame[5];
    p[kPacketHeaderWord + 1] = frame[6];
    MOV4NA(p + kPacketFrameLength, frame.data());
    offset_ = kFramePrefixSize + kFrameHeaderSize;
    PutLE_WORD(p + kPacketFrameOffset, offset_);
    pos_ = kPacketHeaderSize;
    return true;
  }

  // Closes the current packet at its filled size and opens the next one,
  // which starts at the current frame offset.
  bool Next() {
    sizes_[index_] = pos_;
    if (!Open(index_ + 1)) return false;
    uint8_t* p = packets_[index_].data();
    const uint8_t* first = packets_[0].data();
    MOV2NA(p + kPacketHeaderWord, first + kPacketHeaderWord);
    MOV4NA(p + kPacketFrameLength, first + kPacketFrameLength);
    PutLE_WORD(p + kPacketFrameOffset, offset_);
    pos_ = kPacketHeaderSize;
    return true;
  }

  int32_t Room() const { return max_ - pos_; }
  uint8_t* At() { return packets_[index_].data() + pos_; }
  void Put(const uint8_t* src, int32_t n) {
    if (n > 0) std::memcpy(At(), src, static_cast<size_t>(n));
    pos_ += n;
  }
  void Skip(int32_t n) { pos_ += n; }
  // The frame offset counts positions of the unsplit frame, section words
  // included; it is 16 bits on the wire and wraps in large frames.
  void Advance(int32_t n) { offset_ = static_cast<uint16_t>(offset_ + n); }

  // Writes count, index and sequence into every packet; returns the count.
  int32_t Finish(uint8_t sequence) {
    sizes_[index_] = pos_;
    const int32_t count = index_ + 1;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* p = packets_[i].data();
      p[kPacketSequence] = sequence;
      p[kPacketCount] = static_cast<uint8_t>(count);
      p[kPacketIndex] = static_cast<uint8_t>(i);
    }
    return count;
  }

 private:
  bool Open(int32_t index) {
    if (index >= kMaxPacketsPerFrame) {
      // The count and index bytes cannot tell more packets apart.
      std::fputs("packetizer overflow\n", stderr);
      return false;
    }
    if (static_cast<size_t>(index) >= packets_.size() || static_cast<size_t>(index) >= sizes_.size()) return false;
    if (packets_[index].data() == nullptr || packets_[index].size() < static_cast<size_t>(max_)) return false;
    index_ = index;
    return true;
  }

  int32_t max_;
  std::span<const std::span<uint8_t>> packets_;
  std::span<int32_t> sizes_;
  int32_t index_ = 0;
  int32_t pos_ = 0;
  uint16_t offset_ = 0;
};

// Coded bytes behind the word of the byte-coded section at section (size
// bytes available), measured by decoding it with a fresh model; -1 when the
// section runs past the bytes available.
int32_t MeasureCodedSection(std::span<const uint8_t> section, std::vector<uint8_t>& scratch) {
  const uint16_t word = GetLE_WORD(section.data());
  scratch.resize(static_cast<size_t>(SectionPayloadBytes(word) + kDecodedPayloadSlack));
  uint8_t model[kByteModelBytes] = {};
  const int32_t used =
      ArithmDecode(section.data(), static_cast<int32_t>(section.size()), scratch.data(), model, /*mode=*/0);
  if (used < kSectionWordSize || static_cast<size_t>(used) > section.size()) return -1;
  return used - kSectionWordSize;
}

}  // namespace

int32_t Codec_PacketizeFrame(int32_t maxSize, std::span<const uint8_t> frame, std::span<const std::span<uint8_t>> packets,
                             std::span<int32_t> sizes, std::span<const int32_t> codedLengths) {
  constexpr int32_t kStart = kFramePrefixSize + kFrameHeaderSize;
  if (frame.size() < static_cast<size_t>(kStart) || frame[kFramePrefixSize] != kFrameHeaderMarker) return 0;
  if (maxSize < kPacketHeaderSize) return 0;
  const uint32_t L = GetLE_INT(frame.data());
  if (L < static_cast<uint32_t>(kFrameHeaderSize) || L > frame.size() - kFramePrefixSize) return 0;
  const int64_t end = kFramePrefixSize + static_cast<int64_t>(L);
  const int64_t sectionBytes = L - kFrameHeaderSize;

  int32_t limit = 0;
  const int32_t type = FrameTypeOfCode(frame[6] >> 6);
  const int32_t* order = CodecSectionSequence(type, &limit);

  PacketWriter out(maxSize, packets, sizes);
  if (!out.Begin(frame)) return 0;

  if (sectionBytes <= maxSize - kPacketHeaderSize) {
    // The whole frame fits: its sections travel as they stand.
    out.Put(frame.data() + kStart, static_cast<int32_t>(sectionBytes));
    return out.Finish(static_cast<uint8_t>(packetizer_seed.fetch_add(1)));
  }
  if (maxSize < kMinFragmentPacketSize) return 0;

  std::vector<uint8_t> scratch;
  int64_t pos = kStart;
  int32_t next = 1;
  while (pos < end) {
    if (next >= limit) return 0;  // more sections than the frame type has
    const int32_t id = order[next];
    if (end - pos < kSectionWordSize) return 0;
    const uint16_t word = GetLE_WORD(frame.data() + pos);
    const bool coded = !SectionIsRaw(word);
    int64_t dataBytes = 0;
    int32_t lengthValue = SectionPayloadBytes(word);
    if (!coded) {
      dataBytes = lengthValue;
    } else if (static_cast<size_t>(id) < codedLengths.size()) {
      dataBytes = static_cast<int64_t>(codedLengths[id]) - kSectionWordSize;
    } else {
      dataBytes = MeasureCodedSection(frame.subspan(static_cast<size_t>(pos), static_cast<size_t>(end - pos)), scratch);
    }
    const int64_t dataStart = pos + kSectionWordSize;
    // The fragment header tells a section's bytes in 16 bits.
    if (dataBytes < 0 || dataBytes > 0xFFFF || dataBytes > end - dataStart) return 0;
    out.Advance(kSectionWordSize);

    // First fragment header; its data length is written once known.
    const uint8_t codedFlag = coded ? kFragmentCoded : 0;
    uint8_t* header = out.At();
    header[kFragmentSectionId] = static_cast<uint8_t>(id);
    header[kFragmentFlags] = kFragmentFirst | codedFlag;
    PutLE_WORD(header + kFragmentSectionBytes, static_cast<uint32_t>(dataBytes));
    PutLE_WORD(header + kFragmentLengthValue, static_cast<uint32_t>(lengthValue));
    out.Skip(kFragmentHeaderSize);

    const uint8_t* data = frame.data() + dataStart;
    int32_t left = static_cast<int32_t>(dataBytes);
    while (left > out.Room()) {
      // Fill the packet and continue the section in the next one.
      const int32_t n = out.Room();
      PutLE_WORD(header + kFragmentDataBytes, static_cast<uint32_t>(n));
      out.Put(data, n);
      out.Advance(n);
      data += n;
      left -= n;
      if (!out.Next()) return 0;
      header = out.At();
      header[kFragmentSectionId] = static_cast<uint8_t>(id);
      header[kFragmentFlags] = codedFlag;
      PutLE_WORD(header + kFragmentSectionBytes, static_cast<uint32_t>(dataBytes));
      PutLE_WORD(header + kFragmentLengthValue, static_cast<uint32_t>(lengthValue));
      out.Skip(kFragmentHeaderSize);
    }
    header[kFragmentFlags] |= kFragmentLast;
    PutLE_WORD(header + kFragmentDataBytes, static_cast<uint32_t>(left));
    out.Put(data, left);
    out.Advance(left);
    // A packet with no room for another fragment header is closed.
    if (out.Room() < kFragmentHeaderSize && !out.Next()) return 0;

    // A raw quantisation header starting with 0 ends the frame: the
    // residual sections that would follow it are absent.
    if (id == kSectionQuantHeader && !coded && dataBytes > 0 && frame[static_cast<size_t>(dataStart)] == 0) {
      next += type == 1 ? 6 : 8;
    }
    pos = dataStart + dataBytes;
    ++next;
  }
  // The fragment list ends with a 0 id; every open packet has room for it.
  const uint8_t zero = 0;
  out.Put(&zero, 1);
  return out.Finish(static_cast<uint8_t>(packetizer_seed.fetch_add(1)));
}
