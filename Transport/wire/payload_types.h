// The payload types of the receiver protocol (byte 3 of every packet
// header), in one place. The MPUDP wrapper and acknowledgement types appear
// only as the outer byte 3 of a datagram; the packet inside a wrapper carries
// its own header.
#pragma once

#include <cstdint>

namespace zorl::receiver {

// Ancillary data of the current frame.
constexpr uint8_t kPayloadCaptions = 0x21;  // caption bytes
constexpr uint8_t kPayloadVanc = 0x22;      // VANC words, three 10-bit values a 32-bit word

// Video: one CodecPacket a packet. The 4:2:2 half of each group is the upper
// one; the sliced groups carry the slice index in their low bits.
constexpr uint8_t kPayloadVideo420 = 0x32;        // single picture, 4:2:0
constexpr uint8_t kPayloadVideo422 = 0x33;        // single picture, 4:2:2
constexpr uint8_t kPayloadVideo4Slices420 = 0x40;  // 0x40-0x43: slice 0-3 of 4
constexpr uint8_t kPayloadVideo4Slices422 = 0x44;  // 0x44-0x47
constexpr uint8_t kPayloadVideo2Slices420 = 0x48;  // 0x48-0x49: slice 0-1 of 2
constexpr uint8_t kPayloadVideo2Slices422 = 0x4A;  // 0x4A-0x4B
constexpr uint8_t kPayloadVideo8Slices420 = 0x50;  // 0x50-0x57: slice 0-7 of 8
constexpr uint8_t kPayloadVideo8Slices422 = 0x58;  // 0x58-0x5F

// Audio at 44100 Hz output; the same codecs at 48000 Hz are 0x10 higher.
constexpr uint8_t kPayloadAudioGsm = 0xA0;    // GSM 06.10 frames
constexpr uint8_t kPayloadAudioAac = 0xA1;    // AAC
constexpr uint8_t kPayloadAudioGsmLb = 0xA2;  // GSM 06.10 variant shown as "GSM-LB"
constexpr uint8_t kPayloadAudioCelp = 0xA3;   // narrowband Speex ("CELP")
constexpr uint8_t kPayloadAudio48kOffset = 0x10;  // 0xB0-0xB3

// Encrypted payloads: the receiver has no decryption and empties them when
// they leave the packet buffer. 0xEC classifies as single-picture 4:2:0
// video, 0xED counts with the audio types.
constexpr uint8_t kPayloadEncryptedVideo = 0xEC;
constexpr uint8_t kPayloadEncryptedAudio = 0xED;
constexpr uint8_t kPayloadEncryptedFirst = 0xEC;  // 0xEC-0xEF
constexpr uint8_t kPayloadEncryptedLast = 0xEF;

// Transport control, parity, metadata and interface information.
constexpr uint8_t kPayloadMpudpAck = 0xF4;         // sent by the receiver
constexpr uint8_t kPayloadMpudpWrapper13 = 0xF6;   // wrapper with a 13-byte prefix
constexpr uint8_t kPayloadMpudpWrapper5 = 0xF7;    // wrapper with a 5-byte prefix
constexpr uint8_t kPayloadErasureParity = 0xF9;    // ErasureParityPacket
constexpr uint8_t kPayloadRestart = 0xFA;          // restart request from the encoder
constexpr uint8_t kPayloadRetransmit = 0xFB;       // RetransmitRequest, sent by the receiver
constexpr uint8_t kPayloadSkipped = 0xFC;          // no handling; frame assembly skips it
constexpr uint8_t kPayloadMetadata = 0xFD;         // MetadataPacket
constexpr uint8_t kPayloadXorParity = 0xFE;        // XorParityPacket
constexpr uint8_t kPayloadInterfaceInfo = 0xFF;    // InterfaceInfoPacket

}  // namespace zorl::receiver
