// The stream's metadata (payload type 0xFD): the values its tags carry, the
// checksum that tells one stream's tag section from another's, and the
// interpretation of one metadata packet by a receive thread.
//
// MetadataPacket (offsets from the first payload byte, n = payload length):
//   0: u16 prebuffer KiB (0 keeps the size)   2: u16 encoder delay, 1/100 s
//   4: u16 bit rate, kbit/s   6..9: FEC_P_Enable, FEC_Distance, FEC_Packets,
//   FEC_Shuffle, each present when the payload reaches it; then, in streams
//   with tags, 0x12 0x34 and a format byte >= 0x20, then records (u8 tag,
//   u8 length L, L bytes) up to the end; a tag byte 0 ends them.
//
// The walk over the records is bounded by the payload: it stops at a record
// that would pass the end, reads a number only when its length covers its
// width and copies at most 255 bytes of a text, always terminated.
//
// Metadata values are written by the receive threads one packet at a time
// (interpretation is serialised, see InterpretMetadataPacket); the decoder
// thread and the panel read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

// Tag numbers of the tag section.
enum MetaTag : uint8_t {
  kTagVideoSource = 0x21,
  kTagSwapField = 0x22,
  kTagDeinterlace = 0x23,
  kTagVideoResH = 0x25,
  kTagVideoResW = 0x26,
  kTagWide = 0x27,
  kTagEncoderStartTime = 0x30,
  kTagFrameRate = 0x70,
  kTagPlatform = 0x71,
  kTagVersion = 0x72,
  kTagSlug = 0x91,
  kTagLocation = 0x92,
  kTagConnectivity = 0x93,
  kTagReporter = 0x94,
  kTagProducer = 0x95,
  kTagNetwork1 = 0x96,
  kTagNetwork2 = 0x97,
  kTagNetwork3 = 0x98,
  kTagGpsX = 0x99,
  kTagGpsY = 0x9A,
  kTagEncoderIp = 0x9F,
  kTagAbn = 0xA0,
  kTagAbnLatency = 0xA1,
  kTagAbnBitrate = 0xA2,
  kTagAbnTimeLeft = 0xA3,
  kTagMinJitter = 0xA4,
  kTagMinJitter2 = 0xA5,
  kTagAudioOnly = 0xA6,
  kTagFlowRole = 0xAD,
  kTagVR = 0xB0,
  kTagEncryptMode = 0xB1,
};

// Offsets in MetadataPacket.
constexpr int kMetadataFixedBytes = 6;
constexpr int kMetadataFecOffset = 6;
constexpr int kMetadataMarkerOffset = 10;
constexpr int kMetadataTagsOffset = 13;
constexpr int kMetadataTextMax = 255;  // bytes of a text tag kept

// ------------------------------------------------------------------ values
extern std::atomic<int32_t> STREAM_ID;          // -1 when none
extern std::atomic<uint32_t> meta_data_CRC;     // 0 when none
extern std::atomic<uint32_t> LastReceivedMetaData;  // ms
extern std::atomic<float> EncoderDelay;                      // seconds
extern int32_t EncoderBitrate;                  // kbit/s
extern std::atomic<float> MAX_SEC_PREBUFFER;                 // seconds
extern std::atomic<uint32_t> EncoderStartTime;
extern int32_t NetEncryptMode;
extern std::atomic<int32_t> Tag_VideoSource;
extern std::atomic<int32_t> Tag_SwapField;
extern int32_t Tag_Deinterlace;
extern int32_t Tag_VideoResH;
extern int32_t Tag_VideoResW;
extern int32_t Tag_Wide;
extern int32_t Tag_Platform;
extern float Tag_Version;
extern std::atomic<int32_t> Tag_ABN_LATENCY;
extern std::atomic<int32_t> Tag_ABN_BITRATE;
extern std::atomic<int32_t> Tag_ABN_TIME_LEFT;
extern std::atomic<int32_t> Tag_AudioOnly;
// Tag_ABN, Tag_MIN_JITTER, Tag_MIN_JITTER2 and MetaDataMissing live in
// transport_state.h; Tag_VR, VRMode, DefaultWide and the Meta_* texts with
// the configuration globals.

// ------------------------------------------------------------ tag section

struct TagRecordView {
  uint8_t tag;
  uint8_t length;
  std::span<const uint8_t> value;  // exactly length bytes
};

// Calls visit(record) for each whole record of section, in order, until a
// tag byte 0, the end of the bytes, or a record that would pass the end.
template <typename Visit>
void ForEachTagRecord(std::span<const uint8_t> section, Visit&& visit) {
  size_t pos = 0;
  while (pos < section.size() && section[pos] != 0) {
    if (section.size() - pos < 2) return;
    uint8_t length = section[pos + 1];
    if (section.size() - pos - 2 < length) return;
    visit(TagRecordView{section[pos], length, section.subspan(pos + 2, length)});
    pos += 2 + size_t(length);
  }
}

// The checksum of a tag section, from the stream identifier byte: per
// record s = rotl(s,1) + tag, s = rotl(s,1) + L, then per value byte
// s = rotl(s,1) + byte, except the value bytes of the tags whose values
// change while a stream runs (0x99, 0x9A, 0xA0-0xA5, 0xAD).
uint32_t MetadataChecksum(uint8_t streamId, std::span<const uint8_t> section);

// The tag section of a metadata payload (the records after the marker), or
// an empty span when the payload carries none. present: whether it does.
std::span<const uint8_t> MetadataTagSection(std::span<const uint8_t> payload, bool* present);

// Copies a text tag into its 256-byte destination (at most 255 bytes, then a
// zero) and logs it while the metadata is missing.
void ProcessMetaTag(std::span<const uint8_t> value, int length, const char* name, char* destination);

// Applies the records of a tag section as the tag table says. Returns 1 when
// an ABN tag with a non-zero value was among them.
int ApplyMetaTags(std::span<const uint8_t> section);

// Forgets the stream's metadata for a new checksum.
void ResetMetaData(uint32_t checksum);

// --------------------------------------------------- one metadata packet

// What the receive thread does next after interpreting a metadata packet.
enum class MetadataOutcome {
  kContinue,   // go on with the packet (stream identifier, filing)
  kEndThread,  // a stop code is already set: the thread ends
};

// Interprets one metadata packet that is not late: prebuffer size and FEC
// values, the tag section and its checksum, the decoder-setting checks, the
// stream identifier, the parity and buffer changes, the encrypted status and
// the resynchronisation. Starts the calling thread's hold of stop codes
// (the receive pass ends it). source: the 6 bytes of source address and
// port behind the datagram. Metadata interpretation is serialised between
// threads by a lock of its own, taken before R_THREAD.
MetadataOutcome InterpretMetadataPacket(const QV_RTP& header, std::span<const uint8_t> payload,
                                        std::span<const uint8_t> source);

// Test hook: the thread's resynchronisation text buffer and the panel's
// encrypted-status timer back to their first state.
void ResetMetadataInterpretationForTest();

}  // namespace zorl::receiver
