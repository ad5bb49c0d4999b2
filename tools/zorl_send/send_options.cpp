/*
 * Parses zorl-send's arguments into SendOptions. Each option's text passes through ParseEndpoint
 * or Number, which throw UsageError, so a returned SendOptions has passed every check here. Rules
 * that involve several options are tested after the loop, which makes the order of options on the
 * command line free, except that the --to and --from lists keep theirs. The end of parsing also
 * guarantees at least one destination and at least one flow, which the sender indexes without
 * asking.
 */
#include "tools/zorl_send/send_options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace zorl::send {
namespace {

Endpoint ParseEndpoint(const std::string& text, bool portRequired) {
  Endpoint e;
  size_t colon = text.find(':');
  e.address = text.substr(0, colon);
  in_addr probe{};
  if (!e.address.empty() && inet_pton(AF_INET, e.address.c_str(), &probe) != 1)
    throw UsageError("not an IPv4 address: " + e.address);
  if (colon != std::string::npos) {
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != 0 || port < 0 || port > 65535) throw UsageError("bad port in " + text);
    e.port = uint16_t(port);
  } else if (portRequired) {
    throw UsageError("missing port in " + text);
  }
  return e;
}

// Parses every numeric option as a double, with both bounds included. Callers that need an integer
// cast the result, which drops the fraction, so "--ttl 4.7" gives 4. The bounds each caller passes
// keep that cast within its target type.
double Number(const char* text, const char* what, double lo, double hi) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != 0 || v < lo || v > hi) throw UsageError(std::string("bad value for ") + what);
  return v;
}

}  // namespace

const char* SendUsage() {
  return "usage: zorl-send --to ADDR[:PORT] [--from ADDR[:PORT]]... [--tcp] [--speed F] [--mpudp 5|13 [--ack]\n"
         "                 [--ack-latency MS]] [--info-every N] [--loss P [--lossy-flow N] [--loss-from N]] [--reorder P] [--duplicate P] [--seed S]\n"
         "                 [--linger MS] [--split-prefix] [--bad-prefix N] [--connections N] [--ttl N] RECORDING\n"
         "Replays a recording to a receiver (UDP port 1770 by default), paced by the packets' timestamps\n"
         "(--speed 0: at once). Each --from is one flow sending every packet,\n"
         "to the --to of the same place (or the last --to). Answers retransmission\n"
         "requests on UDP port 1770 and prints a summary line of its counts.\n"
         "--lossy-flow N loses packets only on the N-th flow (from 1); a lost packet counts as sent\n"
         "in the flow's interface-information bitmaps, as one lost on the path would; --loss-from N\n"
         "spares the recording's first N packets.\n";
}

SendOptions ParseSendOptions(int argc, char** argv) {
  SendOptions o;
  bool haveTo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Throws instead of returning null, so the callers can use the result unchecked. The name is
    // passed in for the message only.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) throw UsageError(std::string("missing value for ") + name);
      return argv[++i];
    };
    if (a == "--to") {
      Endpoint to = ParseEndpoint(value("--to"), false);
      // A destination needs a real port, so 0 is replaced here; for --from it stays 0 and lets the
      // system choose one.
      if (to.port == 0) to.port = 1770;
      if (to.address.empty()) throw UsageError("--to needs an address");
      o.to.push_back(to);
      haveTo = true;
    } else if (a == "--from") {
      o.flows.push_back(ParseEndpoint(value("--from"), false));
    } else if (a == "--tcp") {
      o.tcp = true;
    } else if (a == "--speed") {
      o.speed = Number(value("--speed"), "--speed", 0, 1000);
    } else if (a == "--mpudp") {
      // The range only limits the cast; the values between 5 and 13 are refused by the next test.
      o.mpudpKind = int(Number(value("--mpudp"), "--mpudp", 5, 13));
      if (o.mpudpKind != 5 && o.mpudpKind != 13) throw UsageError("--mpudp takes 5 or 13");
    } else if (a == "--ack") {
      o.askAck = true;
    } else if (a == "--ack-latency") {
      o.ackLatency = long(Number(value("--ack-latency"), "--ack-latency", 0, 0xFFFFFF));
    } else if (a == "--info-every") {
      o.infoEvery = int(Number(value("--info-every"), "--info-every", 0, 100000));
    } else if (a == "--loss") {
      o.lossPct = Number(value("--loss"), "--loss", 0, 100);
    } else if (a == "--lossy-flow") {
      o.lossyFlow = int(Number(value("--lossy-flow"), "--lossy-flow", 1, 1000));
    } else if (a == "--loss-from") {
      o.lossFrom = int(Number(value("--loss-from"), "--loss-from", 0, 1e9));
    } else if (a == "--reorder") {
      o.reorderPct = Number(value("--reorder"), "--reorder", 0, 100);
    } else if (a == "--duplicate") {
      o.duplicatePct = Number(value("--duplicate"), "--duplicate", 0, 100);
    } else if (a == "--seed") {
      // The upper bound is the largest uint32_t, which a double holds exactly.
      o.seed = uint32_t(Number(value("--seed"), "--seed", 0, 4294967295.0));
    } else if (a == "--linger") {
      o.lingerMs = int(Number(value("--linger"), "--linger", 0, 600000));
    } else if (a == "--split-prefix") {
      o.splitPrefix = true;
    } else if (a == "--bad-prefix") {
      o.badPrefix = int(Number(value("--bad-prefix"), "--bad-prefix", 0, 65535));
    } else if (a == "--connections") {
      o.extraConnections = int(Number(value("--connections"), "--connections", 0, 1000));
    } else if (a == "--ttl") {
      o.ttl = int(Number(value("--ttl"), "--ttl", 1, 255));
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else if (o.recording.empty()) {
      o.recording = a;
    } else {
      throw UsageError("more than one recording given");
    }
  }
  if (!haveTo) throw UsageError("--to is required");
  if (o.recording.empty()) throw UsageError("no recording given");
  // Wrappers belong to the datagram path, and the TCP path takes its source address from the first
  // flow only, so a second --from would have no effect.
  if (o.tcp && (o.mpudpKind != 0 || o.flows.size() > 1)) throw UsageError("--tcp sends plain packets on one connection");
  if (o.askAck && o.mpudpKind == 0) throw UsageError("--ack needs --mpudp");
  // The default flow has to exist before the next test: with no --from, "--lossy-flow 1" is then
  // valid and 2 is refused.
  if (o.flows.empty()) o.flows.push_back(Endpoint{});
  if (o.lossyFlow > int(o.flows.size())) throw UsageError("--lossy-flow names no --from");
  return o;
}

}  // namespace zorl::send
