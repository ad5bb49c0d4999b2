// Retransmission requests: the 7-byte RetransmitRequest asking the encoder
// for the packets missing in a gap, sent over the reliable-IP path.
//   0: 0xFB   1: u16 first missing sequence number
//   3: u16 number of missing packets   5: u16 request id
#pragma once

#include <cstdint>

namespace zorl::receiver {

constexpr int kRetransmitRequestBytes = 7;

// Sends one datagram from the reliable-IP socket to addrEncoder. Returns the
// length, or 0 when there is no such socket; send errors are ignored.
int IP_SendRequestPacket(const uint8_t* bytes, int length);

// Packets missing between sequence numbers before and after, across the
// 16-bit wrap.
int MissingBetween(int before, int after);

// The two request check points at 3J/4 and J/2 of the reserve: a gap there
// that was not asked for from that check point yet is asked for. Under
// R_THREAD, while EnableReliableIP is set.
void CheckRetransmitRequests(int32_t reserve);

// A start or reset empties the packet buffer: the next check asks for every
// gap of the buffered range once, since those packets never pass the check
// points; until a check finds the buffer beyond the second check point,
// each check also asks for the new gaps below it (packets that arrived
// while nothing was read). The gaps those walks asked for are asked for a
// second time, if still open, at the first check 100 ms or more later. At
// most 100 requests a walk; more gaps are logged.
void ExpectFirstBufferFill();

// While the buffer fills up to its reserve, and while the frame ring is full,
// the packet buffer is not read and grows; the head leaves at once when
// reading starts or resumes: every 20 ms while reads wait, the gaps among
// all but the newest 64 entries that no walk looked at yet are asked for,
// and the walks' gaps due for their second request are asked for again.
// Under R_THREAD, while EnableReliableIP is set.
void CheckRetransmitRequestsWhileHeld();

// True while entry index follows a gap that a walk asked for less than
// 100 ms ago: the answer may still land before the entry leaves. Under
// R_THREAD.
bool AwaitsAnswerBeforeHandingOut(int index);

// Test hook: forgets the remembered gaps, restarts the request ids at 0,
// expects a first buffer fill and starts the walks' 20 ms clock now.
void ResetRetransmitRequestsForTest();

}  // namespace zorl::receiver
