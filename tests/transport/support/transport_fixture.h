// A fresh transport for each test: its locks, the shared state at its
// start values, the test clock, a private settings file and a log file the
// test can read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Transport/wire/packet_header.h"
#include "tests/support/wire_kit/packet_builder.h"

namespace zorl::transport_test {

// One buffer entry as the tests compare it.
struct Entry {
  receiver::QV_RTP header;
  std::vector<uint8_t> payload;
  bool operator==(const Entry& o) const {
    return header.SequenceNumber == o.header.SequenceNumber && header.StreamID == o.header.StreamID &&
           header.PayloadType == o.header.PayloadType && header.TimeStamp == o.header.TimeStamp &&
           payload == o.payload;
  }
};

// Prints an entry in a failure message by its header and length.
void PrintTo(const Entry& e, std::ostream* os);

class TransportTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  // The shared state back at its start values, the buffer empty.
  void ResetTransport();

  // Files a packet as the receive thread does (under R_THREAD).
  void File(const wire::Packet& p, std::span<const uint8_t> source = {});
  void File(uint16_t seq, uint8_t type, uint32_t timestamp, size_t payloadBytes = 16,
            std::span<const uint8_t> source = {});
  void FileAll(const std::vector<wire::Packet>& packets);

  std::vector<uint16_t> Seqs() const;
  std::vector<Entry> Snapshot() const;

  // Everything printed to the console and written to the log file since
  // SetUp.
  std::string LogText();
  bool LogHas(const std::string& line) { return LogText().find(line) != std::string::npos; }

 private:
  FILE* log_ = nullptr;
  std::string console_;
};

receiver::QV_RTP ToHeader(const wire::PacketHeader& h);
Entry ToEntry(const wire::Packet& p);
// A payload of n bytes that differs from packet to packet.
wire::Bytes PatternPayload(uint16_t seq, size_t n);

}  // namespace zorl::transport_test
