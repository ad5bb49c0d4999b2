// The packet buffer: the receiver's jitter buffer. Every accepted packet of
// the chosen stream is filed here and moved back to its place in stream
// order; ReadPacket (jitter_read.h) takes packets from the head. The arrays
// live in transport_state.h.
#pragma once

#include <cstdint>
#include <span>

#include "Transport/wire/packet_header.h"

namespace zorl::receiver {

// 1 when 16-bit sequence number a precedes b (a wrap from 65535 to 0 orders
// correctly), else 0.
int CompareSeqLess(int a, int b);
// 1 when 32-bit timestamp a precedes b, else 0.
int CompareTSLess(uint32_t a, uint32_t b);

// Files one packet: drops late and (while learning the jitter) repeated
// packets, packets that do not fit an entry and packets beyond the 35000
// entries, each with a log line; otherwise copies it into the next entry and
// moves it to its place. source: 6 bytes (IPv4 address, port) or empty.
// restored: non-zero for a packet rebuilt by a parity restorer. Returns 0.
// The caller holds R_THREAD.
int AddPacket2ThreadBuffer(const QV_RTP& header, std::span<const uint8_t> packet,
                           std::span<const uint8_t> source, int length, int restored);

// Orders the entry just filed at index and measures the reordering depth
// that sizes the jitter reserve; called by AddPacket2ThreadBuffer only.
void SortPaketsBySeq(int index, int restored);

// Removes entry index; the caller holds R_THREAD and the buffer holds it.
int FlushPacket(int index);
// Drops up to n x 100 of the oldest entries. Takes R_THREAD.
void PurgeStackReset(int n);

// Milliseconds between the oldest and the newest video or audio timestamp
// ahead of the jitter reserve (reserve non-zero) or in the whole buffer but
// its newest entry. Takes R_THREAD.
uint32_t NetworkGetLatency(int reserve);
// Timestamp of the newest entry, or (reserve non-zero) of the newest video
// packet ahead of the jitter reserve. Takes R_THREAD.
uint32_t NetworkGetLastTimeStamp(int reserve);

// Empties the buffer, the signature ring and the byte counts (what the
// transport start and the full reset of rebuffering do). Slot blocks stay
// allocated. The caller holds R_THREAD or runs before the transport threads.
void ResetPacketBuffer();
// Frees every slot block (transport stop, under MemoryMux).
void FreePacketBufferSlots();

// The class of a payload type as the buffer counts it.
bool IsAudioPayloadType(int type);  // 0xA0-0xA3, 0xB0-0xB3, 0xED
bool IsParityPayloadType(int type);  // 0xFE, 0xF9

// The reserve R added to the jitter: FEC_SIZE + 2 when parity is in use,
// else 1.
int32_t JitterReservePackets();

}  // namespace zorl::receiver
