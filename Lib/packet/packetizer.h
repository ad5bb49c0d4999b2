// Cutting a compressed frame into network packets and rebuilding it.
//
// CodecPacket (wire format, multi-byte fields little-endian):
//   offset 0: CodecPacketHeader, 16 bytes
//   offset 16: payload: either the frame's sections as they stand (a frame
//              that fits one packet) or a run of fragments, each a
//              CodecFragmentHeader and its data bytes; the last packet of a
//              fragmented frame ends with one 0 byte behind its last fragment.
// Fragments carry section payloads without their section words; the
// fragment headers carry the lengths the reassembler needs to write the
// words again.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// Byte positions inside a CodecPacketHeader.
constexpr int32_t kPacketHeaderWord = 0;   // u16: bytes 1 and 2 of the frame's header
constexpr int32_t kPacketFrameLength = 4;  // u32: the frame's length prefix L
constexpr int32_t kPacketFrameOffset = 8;  // u16: frame position of the packet's first section byte
constexpr int32_t kPacketSequence = 10;    // u8: frame sequence number
constexpr int32_t kPacketCount = 11;       // u8: packets of the frame
constexpr int32_t kPacketIndex = 12;       // u8: index of this packet, 0 first
constexpr int32_t kPacketHeaderSize = 16;  // bytes 2-3 and 13-15 are not written

// Byte positions inside a CodecFragmentHeader.
constexpr int32_t kFragmentSectionId = 0;     // u8: 1..63; 0 ends the fragment list
constexpr int32_t kFragmentFlags = 1;         // u8: kFragmentFirst | kFragmentLast | kFragmentCoded
constexpr int32_t kFragmentSectionBytes = 2;  // u16: payload bytes of the whole section in the frame
constexpr int32_t kFragmentLengthValue = 4;   // u16: twice the length value of the section word
constexpr int32_t kFragmentDataBytes = 6;     // u16: data bytes in this fragment
constexpr int32_t kFragmentHeaderSize = 8;

constexpr uint8_t kFragmentFirst = 1;
constexpr uint8_t kFragmentLast = 2;
constexpr uint8_t kFragmentCoded = 4;  // the section is byte-coded

// The count and index bytes hold at most this many packets per frame.
constexpr int32_t kMaxPacketsPerFrame = 255;
// The smallest packet that can carry a continuation fragment with data.
constexpr int32_t kMinFragmentPacketSize = kPacketHeaderSize + kFragmentHeaderSize + 1;

// Results of the reassemblers.
constexpr int32_t kReassembleTooSmall = 0;  // the destination cannot hold even a dropped frame
constexpr int32_t kReassembleDropped = 1;   // the frame was replaced by a dropped (S) frame
constexpr int32_t kReassembleComplete = 100;

// One received packet: its bytes, header first.
using CodecPacket = std::span<const uint8_t>;

// Frames packetized so far in this process; the low 8 bits of the value when
// a frame is cut become its sequence number.
extern std::atomic<uint32_t> packetizer_seed;

// Cuts frame (a CodecFrame, length prefix first) into packets of at most
// maxSize bytes, written into packets[0], packets[1], ... with each packet's
// byte count in sizes. codedLengths may give, per section id, the bytes of
// each byte-coded section of this frame (word included); when it is empty
// or does not reach an id, the section is measured by decoding it.
// Returns the number of packets, or 0 when the frame is refused and nothing
// counts as sent: the marker is not 0xD7, the frame's lengths overrun the
// bytes given, a section overruns the frame or its type's section order, the
// frame would need more than kMaxPacketsPerFrame packets or more packets
// than there are buffers, a buffer is smaller than maxSize, or the frame
// must be split and maxSize is below kMinFragmentPacketSize.
int32_t Codec_PacketizeFrame(int32_t maxSize, std::span<const uint8_t> frame, std::span<const std::span<uint8_t>> packets,
                             std::span<int32_t> sizes, std::span<const int32_t> codedLengths = {});

// Position in packets of the packet whose index byte is index; -1 when
// none is (packets shorter than a header are not looked at).
int32_t Codec_FindPacket(int32_t index, std::span<const CodecPacket> packets);

// Rebuilds one frame from its received packets, in any order, into frame,
// whose size is the destination's capacity. Returns kReassembleComplete with
// the whole CodecFrame in frame; otherwise prints "Cannot restore\n" and
// writes a 7-byte dropped frame of the coded size the packets name (length
// prefix 0 when that size has no coded size) and returns kReassembleDropped:
// when a packet or a fragment is missing, the packets disagree about the
// frame, a fragment overruns its packet or its section, or the frame does
// not fit the destination. Returns kReassembleTooSmall, writing nothing,
// when frame holds fewer than 7 bytes. Nothing is written beyond
// frame.size() nor read beyond a packet's bytes.
int32_t Codec_ReassembleFrame(std::span<uint8_t> frame, std::span<const CodecPacket> packets);

// The earlier reassembler: the same results, stricter about the packets
// received (exactly the frame's count, every index present) and without
// the section order: fragments are appended one after another, so lost
// sections are not filled in. Prints nothing.
int32_t Codec_ReassembleFrameOLD(std::span<uint8_t> frame, std::span<const CodecPacket> packets);
