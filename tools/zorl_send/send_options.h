// Command line of zorl-send, the test kit's sender: it replays a recording
// to a receiver over UDP or TCP.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorl::send {

struct Endpoint {
  std::string address;  // dotted IPv4; empty: any
  uint16_t port = 0;    // 0: any
};

struct SendOptions {
  std::string recording;
  // Destinations: flow i sends to the i-th, or to the last when there are
  // fewer.
  std::vector<Endpoint> to;
  std::vector<Endpoint> flows;  // sending sockets; one flow from any when empty
  bool tcp = false;
  double speed = 1.0;           // 0: no pacing
  int mpudpKind = 0;            // 0 plain, 5 or 13
  bool askAck = false;          // MPUDP control 1 on every wrapper
  long ackLatency = -1;         // latency the acknowledgements must carry; -1 unchecked
  int infoEvery = 0;            // interface-information packet every n packets of a flow
  double lossPct = 0, reorderPct = 0, duplicatePct = 0;
  int lossyFlow = 0;            // 1-based flow the loss applies to; 0: every flow
  int lossFrom = 0;             // packets of the recording before this one are never lost
  uint32_t seed = 1;
  int lingerMs = 300;           // waits for acknowledgements and requests at the end
  bool splitPrefix = false;     // TCP: each length prefix in two segments
  int badPrefix = 0;            // TCP: a length prefix of this value on its own connection first
  int extraConnections = 0;     // TCP: idle connections opened before sending
  int ttl = 4;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError with a message for bad arguments.
SendOptions ParseSendOptions(int argc, char** argv);
const char* SendUsage();

}  // namespace zorl::send
