#include "Transport/sockets/relay_request.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/request/md5.h"
#include "Services/request/request_envelope.h"
#include "Services/threads/thread_layer.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"

namespace zorl::receiver {
namespace {

// Time of the last request, 0 = never, so the first call of the process
// asks at once whatever the clock reads. Both receive threads run the timer;
// the atomics keep their unlocked sharing well defined.
std::atomic<uint32_t> g_lastRequest{0};

// The time value of the envelope: fixed, so the key words stay those of the
// digest text.
constexpr uint32_t kEnvelopeTime = 0;

bool HasCredentials() { return Server_Login[0] != 0 && Server_Password[0] != 0; }

bool IsDatagramSocket(int socket) {
  int type = 0;
  socklen_t length = sizeof type;
  return socket > 0 && getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

// Sends a request datagram to the relay server. Nothing leaves on socket 0
// (that would be standard input), on a TCP connection (the request would
// land inside the sender's packet stream), or towards an address the
// transport start did not prepare (no address, an unreadable one, port 0).
int SendToServer(int socket, const std::string& datagram) {
  sockaddr_in to = addrServer;
  if (!IsDatagramSocket(socket) || to.sin_family != AF_INET || to.sin_port == 0 ||
      to.sin_addr.s_addr == htonl(INADDR_ANY) || to.sin_addr.s_addr == htonl(INADDR_NONE)) {
    errno = EDESTADDRREQ;
    return -1;
  }
  return int(sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to));
}

void AddCredentials(std::string& xml, std::string_view digest) {
  xml += "<login data=\"";
  xml += getNoDecodedValue(Server_Login);
  xml += "\"/><pass data=\"";
  xml += getNoDecodedValue(digest);
  xml += "\"/>";
}

}  // namespace

std::string ServerPasswordDigest() {
  if (ismd5(Server_Password)) return Server_Password;
  return md5(Server_Password);
}

std::string ServerStartXML(std::string_view digest) {
  std::string xml(CXMLString::kProlog);
  AddCredentials(xml, digest);
  // The relay reads the attribute names after rep with the blank before
  // their equals sign: these are the bytes it expects.
  const struct {
    const char* name;
    const char* value;
  } attributes[] = {
      {"rep", Server_Reporter},         {"net1 ", Server_Network1},
      {"net2 ", Server_Network2},       {"net3 ", Server_Network3},
      {"fid ", Server_fid},             {"proto ", Server_proto},
      {"ack_to ", Server_ACK_TO},       {"snd_to ", Server_SND_TO},
      {"cwnd ", Server_MPUDP_CWND},     {"cwnd_min ", Server_MPUDP_CWND_MIN},
      {"cwnd_max ", Server_MPUDP_CWND_MAX}, {"psize ", Server_MPUDP_packetsize},
  };
  xml += "<metadata ";
  for (const auto& a : attributes) {
    xml += a.name;
    xml += "=\"";
    xml += getNoDecodedValue(a.value);
    xml += "\" ";
  }
  xml += "/></body>";
  return xml;
}

std::string ServerStopXML(std::string_view digest) {
  std::string xml(CXMLString::kProlog);
  AddCredentials(xml, digest);
  xml += "<command data=\"close\"/></body>";
  return xml;
}

std::string ServerRequestDatagram(std::string_view xml, std::string_view digest) {
  std::string datagram(kServerRequestPrefix);
  if (HasCredentials()) datagram += GetEncryptedXML(xml, digest, Server_Login, &kEnvelopeTime);
  return datagram;
}

int StopServerStream() {
  if (!HasCredentials()) return 0;
  std::string digest = ServerPasswordDigest();
  return SendToServer(Transport_UPD_Socket, ServerRequestDatagram(ServerStopXML(digest), digest));
}

void RunRelayServerTimer(int socket) {
  if (Server_IP[0] == 0 || Server_Port == 0) return;
  uint32_t now = timeGetTime();
  uint32_t last = g_lastRequest;
  if (last != 0 && now - last <= kServerRequestInterval) return;
  // The two receive threads may get here at once: one of them asks.
  if (!g_lastRequest.compare_exchange_strong(last, now)) return;
  if (ServerRequestStart == 0) ServerRequestStart = int32_t(now);
  uint32_t phaseStart = uint32_t(ServerRequestStart.load());
  uint32_t received = IP_UDP_LastReceived;
  bool start = now - phaseStart <= kServerStartPhase || (received != 0 && now - received <= kServerDataWindow);
  if (start) {
    std::string datagram(kServerRequestPrefix);
    if (HasCredentials()) {
      std::string digest = ServerPasswordDigest();
      datagram = ServerRequestDatagram(ServerStartXML(digest), digest);
    }
    int result = SendToServer(socket, datagram);
    StdOutPrint("Sending START request to server...result=%d\n", result);
  } else {
    int result = StopServerStream();
    StdOutPrint("Sending STOP request to server...result=%d\n", result);
    ServerRequestStart = 0;
  }
}

void ResetServerRequestsForTest() {
  g_lastRequest = 0;
  ServerRequestStart = 0;
}

}  // namespace zorl::receiver
