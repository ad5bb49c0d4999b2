// Scripted inputs of the receive thread: two datagram queues standing in for
// the receive functions of two interfaces, a recording reader, and the
// receive thread's state put back to its start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Transport/receive/receive_thread.h"
#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::transport_test {

// Queues datagrams for source 0 (ScriptedReceiveA) or 1 (ScriptedReceiveB),
// each with its source address and port.
void QueueDatagram(int source, const wire::Bytes& datagram, uint32_t address = 0x0100007F, uint16_t port = 5000);
int ScriptedReceiveA(std::span<uint8_t> buffer);
int ScriptedReceiveB(std::span<uint8_t> buffer);
// The recording reader: queued records, then the end (-1).
void QueueRecord(const wire::Bytes& packet);
int ScriptedRecordingRead(std::span<uint8_t> buffer);
void ClearScripts();

// The receive thread's metadata and stop-code state at program start.
void ResetReceiveState();

// One pass on one datagram from source A with a private buffer.
receiver::PassResult ReceiveOne(const wire::Bytes& datagram);

}  // namespace zorl::transport_test
