// What the receiver must answer to each MPUDP wrapper that asks for an
// acknowledgement: bytes 0-4 of the wrapper with byte 3 0xF4; for a wrapper
// of a stream the receiver knows (from the first metadata wrapper on), the
// latency (24 bits), a 0 byte and the stream's last 32 wrapper numbers in
// arrival order.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace zorl::send {

class AckCheck {
 public:
  // exactOrder: one flow, so the receiver sees the wrappers in send order.
  AckCheck(bool exactOrder, long latency) : exact_(exactOrder), latency_(latency) {}
  // A wrapper as sent: its first 5 bytes and whether it carries the
  // stream's metadata.
  void Sent(std::span<const uint8_t> head, bool metadata, bool asksAck);
  // Checks one acknowledgement; false (with a reason) when it is wrong.
  bool Check(std::span<const uint8_t> ack, std::string* why);

 private:
  bool exact_;
  long latency_;
  bool known_ = false;
  std::vector<uint16_t> list_;  // the stream's wrapper numbers so far
  std::map<uint16_t, std::vector<std::vector<uint8_t>>> expected_;
  std::map<uint16_t, std::vector<uint8_t>> heads_;
};

}  // namespace zorl::send
