// zorl-send: replays a recording to a receiver, for tests across network
// namespaces. UDP (unicast or multicast, one or several flows, optionally
// in MPUDP wrappers whose acknowledgements it checks, with interface-
// information packets) or TCP (length-prefixed); paced by the packets'
// timestamps; seeded loss, reordering and duplication; answers
// retransmission requests on UDP port 1770 from its history.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <algorithm>
#include <random>
#include <thread>

#include "tests/support/wire_kit/interface_info_builder.h"
#include "tests/support/wire_kit/mpudp_tcp.h"
#include "tests/support/wire_kit/recording_reader.h"
#include "tools/zorl_send/ack_check.h"
#include "tools/zorl_send/send_options.h"

namespace zorl::send {
namespace {

using Clock = std::chrono::steady_clock;
using wire::Bytes;

// Totals for the summary line. sent counts datagrams over all flows, duplicates included, so 100
// packets on two flows without loss give sent=200. bytes adds up the packets without wrapper or
// length prefix. Interface-information packets and retransmissions have their own counters and are
// not part of sent.
struct Counts {
  size_t packets = 0, sent = 0, bytes = 0, lost = 0, reordered = 0, duplicated = 0, info = 0;
  size_t acks = 0, ackErrors = 0, requests = 0, retransmitted = 0;
};

// One sending UDP socket with its destination. In TCP mode no Flow is created.
struct Flow {
  int fd = -1;
  sockaddr_in target{};
  // Sequence numbers sent or lost since the last interface-information packet; SendInfo reports
  // and clears them.
  std::vector<uint16_t> sinceInfo;
  int sinceInfoCount = 0;
  std::optional<Bytes> held;  // a packet held back for reordering
};

// Ends the program at once with status 1, without the summary line that Finish prints.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zorl-send: %s\n", what.c_str());
  std::exit(1);
}

sockaddr_in Address(const std::string& text, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = text.empty() ? htonl(INADDR_ANY) : inet_addr(text.c_str());
  return a;
}

// Tests byte 3 and bytes 10-12 of the payload that follows the 8-byte header. The size test comes
// first because the last byte read is at index 20. The result tells AckCheck from which wrapper on
// the longer acknowledgements are due.
bool IsMetadata(std::span<const uint8_t> packet) {
  return packet.size() >= 8 + 13 && packet[3] == 0xFD && packet[8 + 10] == 0x12 && packet[8 + 11] == 0x34 &&
         packet[8 + 12] >= 0x20;
}

// Carries out one replay. The calls must come in the order Load, Open, Run, Finish: Run needs the
// packets and the sockets, and Finish reports the counts. Every wait in Run goes through Service,
// so acknowledgements and requests are handled between packets on the same thread.
class Sender {
 public:
  // Exact acknowledgement lists are demanded only with a single flow.
  explicit Sender(const SendOptions& o) : o_(o), acks_(o.flows.size() == 1, o.ackLatency), rng_(o.seed) {}

  void Load() {
    std::ifstream in(o_.recording, std::ios::binary);
    if (!in) Fail("cannot read " + o_.recording);
    file_.assign(std::istreambuf_iterator<char>(in), {});
    auto parsed = wire::ParseRecording(file_);
    if (!parsed) Fail(o_.recording + " is not a recording");
    // Packets under 8 bytes are dropped because Stamp reads bytes 4-7 of each one kept.
    for (const auto& r : parsed->records)
      if (r.kind == wire::ReadRecord::Kind::kPacket && r.body.size() >= 8) packets_.emplace_back(r.body.begin(), r.body.end());
    counts_.packets = packets_.size();
  }

  void Open() {
    target_ = Address(o_.to[0].address, o_.to[0].port);
    if (o_.tcp) {
      OpenTcp();
      return;
    }
    for (size_t i = 0; i < o_.flows.size(); ++i) {
      const Endpoint& e = o_.flows[i];
      // With three flows and two destinations, flows 1 and 2 both send to the second one.
      const Endpoint& to = o_.to[std::min(i, o_.to.size() - 1)];
      Flow f;
      f.target = Address(to.address, to.port);
      bool multicast = (ntohl(f.target.sin_addr.s_addr) >> 28) == 14;
      f.fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      int one = 1;
      setsockopt(f.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in local = Address(e.address, e.port);
      if (bind(f.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        Fail("cannot bind " + e.address + ":" + std::to_string(e.port) + ": " + std::strerror(errno));
      if (multicast) {
        int ttl = o_.ttl;
        setsockopt(f.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        if (!e.address.empty()) {
          in_addr via{inet_addr(e.address.c_str())};
          setsockopt(f.fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        }
      }
      // Reads back the port really bound, since port 0 lets the system pick. A flow that sits on
      // 1770 also serves as the request socket.
      socklen_t n = sizeof local;
      getsockname(f.fd, reinterpret_cast<sockaddr*>(&local), &n);
      if (ntohs(local.sin_port) == 1770) requestFd_ = f.fd;
      flows_.push_back(std::move(f));
    }
    // No flow holds port 1770, so a separate socket listens there on the first flow's address.
    // Failing to bind it is not fatal: requestFd_ goes back to -1 and Service leaves it out.
    if (requestFd_ < 0) {
      requestFd_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      int one = 1;
      setsockopt(requestFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in local = Address(o_.flows[0].address, 1770);
      if (bind(requestFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "zorl-send: port 1770 is taken: retransmission requests are not answered\n");
        close(requestFd_);
        requestFd_ = -1;
      }
    }
  }

  void Run() {
    if (packets_.empty()) return;
    const auto start = Clock::now();
    const uint32_t firstStamp = Stamp(packets_[0]);
    for (size_t i = 0; i < packets_.size(); ++i) {
      if (o_.speed > 0) {
        // The unsigned subtraction survives a wrap of the 32-bit stamp: from 0xFFFFFFF0 to 0x10 it
        // gives 32, which is 32 ms at speed 1 and 16 ms at speed 2.
        double ms = double(uint32_t(Stamp(packets_[i]) - firstStamp)) / o_.speed;
        Service(start + std::chrono::microseconds(int64_t(ms * 1000)));
      } else {
        // A deadline of now still makes one pass over the sockets without waiting.
        Service(Clock::now());
      }
      // The history holds every packet of the recording, lost or not, so
      // retransmission requests recover the seeded losses.
      history_[Seq(packets_[i])] = packets_[i];
      if (o_.tcp) {
        SendTcp(packets_[i]);
        continue;
      }
      // i counts from 0 and lossy flows from 1, so --loss-from 10 spares packets 0 to 9 and
      // --lossy-flow 1 matches k = 0.
      for (size_t k = 0; k < flows_.size(); ++k) SendOnFlow(flows_[k], packets_[i],
                   i >= size_t(o_.lossFrom) && (o_.lossyFlow == 0 || size_t(o_.lossyFlow) == k + 1));
    }
    // A packet held back near the end has no successor to release it, so it is sent here;
    // otherwise it would be counted as reordered but never leave.
    for (Flow& f : flows_) {
      if (f.held) {
        SendDatagram(f, *f.held);
        f.held.reset();
      }
    }
    Service(Clock::now() + std::chrono::milliseconds(o_.lingerMs));
  }

  // The status is 1 only when a received acknowledgement was wrong; one that never came is not
  // counted as an error.
  int Finish() {
    std::printf(
        "zorl-send: packets=%zu sent=%zu bytes=%zu lost=%zu reordered=%zu duplicated=%zu info=%zu acks=%zu "
        "ack_errors=%zu requests=%zu retransmitted=%zu\n",
        counts_.packets, counts_.sent, counts_.bytes, counts_.lost, counts_.reordered, counts_.duplicated,
        counts_.info, counts_.acks, counts_.ackErrors, counts_.requests, counts_.retransmitted);
    std::fflush(stdout);
    // Closed only now, so these connections stay open beside the real one for the whole replay.
    for (int fd : extra_) close(fd);
    return counts_.ackErrors == 0 ? 0 : 1;
  }

 private:
  // Little-endian. The top byte is widened to unsigned first, because shifting it as an int could
  // reach the sign bit.
  static uint32_t Stamp(const Bytes& p) { return p[4] | (p[5] << 8) | (p[6] << 16) | (uint32_t(p[7]) << 24); }
  static uint16_t Seq(const Bytes& p) { return uint16_t(p[0] | (p[1] << 8)); }

  // A percentage of 0 returns before drawing, so an option that is switched off does not shift the
  // seeded random sequence of the others.
  bool Roll(double pct) { return pct > 0 && std::uniform_real_distribution<double>(0, 100)(rng_) < pct; }

  // Decides the fate of one packet on one flow: lost, held, or sent. A held packet goes out after
  // the next one that is sent, so A held and then B gives B, A on the wire. At most one packet is
  // held, and a loss in between leaves it waiting.
  void SendOnFlow(Flow& f, const Bytes& packet, bool lossy) {
    if (lossy && Roll(o_.lossPct)) {
      // Lost on the path, not held back: the path's report lists it.
      f.sinceInfo.push_back(Seq(packet));
      ++counts_.lost;
      return;
    }
    if (!f.held && Roll(o_.reorderPct)) {
      f.held = packet;
      ++counts_.reordered;
      return;
    }
    SendDatagram(f, packet);
    if (Roll(o_.duplicatePct)) {
      SendDatagram(f, packet);
      ++counts_.duplicated;
    }
    if (f.held) {
      SendDatagram(f, *f.held);
      f.held.reset();
    }
    // Lost and held packets returned earlier and do not advance this count.
    if (o_.infoEvery > 0 && ++f.sinceInfoCount >= o_.infoEvery) SendInfo(f, packet);
  }

  void SendDatagram(Flow& f, const Bytes& packet) {
    Bytes datagram = Wrap(packet);
    sendto(f.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&f.target), sizeof f.target);
    f.sinceInfo.push_back(Seq(packet));
    ++counts_.sent;
    counts_.bytes += packet.size();
  }

  // Puts the packet in a new wrapper, or returns it unchanged when wrapping is off or byte 3 is
  // 0xF6 or 0xF7. Each call uses up a wrapper number, so a duplicate or the same packet on another
  // flow has its own number and its own expected acknowledgement.
  Bytes Wrap(const Bytes& packet) {
    if (o_.mpudpKind == 0 || (packet.size() >= 4 && (packet[3] == 0xF6 || packet[3] == 0xF7))) return packet;
    wire::MpudpWrapper w;
    w.seq = wrapperSeq_++;
    w.control = o_.askAck ? 1 : 0;
    w.kind = o_.mpudpKind == 5 ? wire::kTypeMpudp5 : wire::kTypeMpudp13;
    w.echo = uint8_t(w.seq * 7 + 1);
    w.inner = packet;
    Bytes datagram = wire::WrapMpudp(w);
    // Registered before the caller sends the datagram, so its acknowledgement cannot arrive
    // unknown.
    acks_.Sent(std::span<const uint8_t>(datagram).first(5), IsMetadata(packet), o_.askAck);
    return datagram;
  }

  // Reports the send time and the numbers collected on this flow, then starts a new collection.
  // Byte 2 and the timestamp are taken from the packet just sent.
  void SendInfo(Flow& f, const Bytes& after) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    std::vector<wire::InterfaceRecord> records = {wire::SendTime(uint32_t(us / 1000000), uint32_t(us % 1000000))};
    if (!f.sinceInfo.empty()) {
      // Reordering may have sent a lower number later: the base is the
      // serially first one.
      uint16_t base = f.sinceInfo[0];
      // Differences are taken modulo 65536: with base 2 and s 65535 the result is 3, below 0x8000,
      // so 65535 becomes the base although it is the larger number.
      for (uint16_t s : f.sinceInfo)
        if (uint16_t(base - s) < 0x8000) base = s;
      records.push_back(wire::SequenceBitmapOf(base, f.sinceInfo));
    }
    wire::Packet info{wire::PacketHeader{0, after[2], wire::kTypeInterfaceInfo, Stamp(after)},
                      wire::InterfaceInfoPayload(records)};
    Bytes datagram = Wrap(wire::BuildPacket(info));
    sendto(f.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&f.target), sizeof f.target);
    f.sinceInfo.clear();
    f.sinceInfoCount = 0;
    ++counts_.info;
  }

  // Reads acknowledgements and retransmission requests until the deadline.
  void Service(Clock::time_point until) {
    std::vector<pollfd> fds;
    // The request socket may also be a flow's socket; it is left out here so that it is polled
    // only once, by the entry added below.
    for (const Flow& f : flows_)
      if (f.fd != requestFd_) fds.push_back({f.fd, POLLIN, 0});
    if (requestFd_ >= 0) fds.push_back({requestFd_, POLLIN, 0});
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      // In TCP mode the list is empty and poll simply waits. The remaining time is cut to whole
      // milliseconds, so the last fraction is spent in polls that return at once.
      int ready = poll(fds.data(), fds.size(), int(std::max<int64_t>(0, left)));
      // In a do-while, continue jumps to the deadline test, so a timeout ends the loop once the
      // time is up.
      if (ready <= 0) continue;
      for (pollfd& p : fds) {
        if (!(p.revents & POLLIN)) continue;
        uint8_t bytes[2048];
        ssize_t n = recv(p.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0) continue;
        std::span<const uint8_t> got(bytes, size_t(n));
        // An acknowledgement has 5 bytes, or 9 plus an even number, so a 7-byte request cannot be
        // mistaken for one.
        if (n == 7 && bytes[0] == 0xFB) {
          Answer(got);
        } else {
          ++counts_.acks;
          std::string why;
          if (!acks_.Check(got, &why)) {
            ++counts_.ackErrors;
            std::fprintf(stderr, "zorl-send: %s\n", why.c_str());
          }
        }
      }
    } while (Clock::now() < until);
  }

  // Resends a run of packets given by its first sequence number (bytes 1-2) and its length (bytes
  // 3-4), both little-endian. The replies go out on the first flow, whichever flow lost the
  // packet, and skip the seeded loss and reordering.
  void Answer(std::span<const uint8_t> request) {
    ++counts_.requests;
    uint16_t first = uint16_t(request[1] | (request[2] << 8));
    uint16_t count = uint16_t(request[3] | (request[4] << 8));
    for (uint32_t k = 0; k < count && k < 2048; ++k) {
      // The cast wraps the number: first 65534 with k 3 looks up 1. Numbers not yet replayed are
      // not in the history and are passed over.
      auto found = history_.find(uint16_t(first + k));
      if (found == history_.end() || flows_.empty()) continue;
      Bytes datagram = Wrap(found->second);
      sendto(flows_[0].fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&flows_[0].target),
             sizeof flows_[0].target);
      ++counts_.retransmitted;
    }
  }

  int ConnectTcp() {
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const Endpoint& from = o_.flows[0];
    if (!from.address.empty() || from.port != 0) {
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      // Port 0 lets each of several connections from this address have a port of its own.
      sockaddr_in local = Address(from.address, 0);
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&target_), sizeof target_) != 0)
      Fail(std::string("cannot connect: ") + std::strerror(errno));
    int one = 1;
    // Without this the kernel could merge small writes, and the single byte that SendTcp sends for
    // --split-prefix might not travel in its own segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  void OpenTcp() {
    for (int i = 0; i < o_.extraConnections; ++i) extra_.push_back(ConnectTcp());
    if (o_.badPrefix > 0) {
      int fd = ConnectTcp();
      // The first two bytes are the announced length, low byte first: 5000 goes out as 0x88 0x13.
      // The 14 bytes after them are filler, whatever length was announced.
      uint8_t bad[16] = {uint8_t(o_.badPrefix), uint8_t(o_.badPrefix >> 8), 1, 2, 3, 4, 5, 6};
      ::send(fd, bad, sizeof bad, MSG_NOSIGNAL);
      extra_.push_back(fd);
    }
    // Opened last, so the idle and bad-prefix connections are already there when the real one
    // arrives.
    tcpFd_ = ConnectTcp();
  }

  // send may accept only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a closed connection into an error return, so that Fail can report it, where SIGPIPE
  // would end the process silently.
  void SendAll(const uint8_t* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(tcpFd_, data, n, MSG_NOSIGNAL);
      if (w <= 0) Fail(std::string("connection lost: ") + std::strerror(errno));
      data += w;
      n -= size_t(w);
    }
  }

  void SendTcp(const Bytes& packet) {
    if (Roll(o_.lossPct)) {
      ++counts_.lost;
      return;
    }
    Bytes framed = wire::TcpFrame(packet);
    if (o_.splitPrefix) {
      // The pause gives the first byte time to leave alone, so the receiver has to put the length
      // together from two reads.
      SendAll(framed.data(), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      SendAll(framed.data() + 1, framed.size() - 1);
    } else {
      SendAll(framed.data(), framed.size());
    }
    ++counts_.sent;
    counts_.bytes += packet.size();
  }

  // A reference, so the options must outlive the Sender; main declares them first.
  const SendOptions& o_;
  AckCheck acks_;
  std::mt19937 rng_;
  Bytes file_;
  std::vector<Bytes> packets_;
  std::vector<Flow> flows_;
  // Keyed by the 16-bit sequence number: after a wrap the newer packet replaces the older one,
  // which bounds the map at 65536 entries.
  std::map<uint16_t, Bytes> history_;
  std::vector<int> extra_;
  sockaddr_in target_{};
  int requestFd_ = -1;
  int tcpFd_ = -1;
  // Shared by all flows, so wrapper numbers are consecutive over the whole stream and not per
  // flow.
  uint16_t wrapperSeq_ = 1;
  Counts counts_;
};

}  // namespace
}  // namespace zorl::send

int main(int argc, char** argv) {
  using namespace zorl::send;
  SendOptions options;
  try {
    options = ParseSendOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zorl-send: %s\n%s", e.what(), SendUsage());
    // Status 2 means bad arguments, as distinct from the 1 of a failed run or wrong
    // acknowledgements.
    return 2;
  }
  Sender sender(options);
  sender.Load();
  sender.Open();
  sender.Run();
  return sender.Finish();
}
