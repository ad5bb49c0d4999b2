// Opening and closing the receiver's sockets: IP_InitSocket, OpenSocket,
// IP_Close, and the sizing of receive buffers.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/panel/front_panel.h"
#include "Services/settings/settings_store.h"
#include "Transport/sockets/relay_hooks.h"
#include "Transport/buffer/retransmit_request.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/sockets/sockets.h"
#include "Transport/streams/stream_table.h"
#include "Transport/sockets/tcp_connections.h"
#include "Transport/transport_start.h"
#include "Transport/transport_state.h"

namespace zorl::receiver {

// IP_InitSocket fills these texts, and an empty one means that no address or group is set.
// CloseInterfaceSocket needs the group text to leave the group, and empties it afterwards.
char Local_IP[kAddressTextBytes];
char Local_IP2[kAddressTextBytes];
char addr_MulticastIP[kGroupTextBytes];
char addr_MulticastIP2[kGroupTextBytes];
// In both socket variables 0 means that no socket is open, which is why OpenSocket reports failure
// as 0 and not as -1.
std::atomic<int> Transport_UPD_Socket{0};
std::atomic<int> Transport_UPD_Socket2{0};
std::atomic<int32_t> ServerRequestStart{0};
std::atomic<uint32_t> mpudpSeqTotal{0};
std::atomic<uint32_t> IP_UDP_LastReceived{0};

namespace {

constexpr int kListenBacklog = 24;
constexpr int kStopRequestsOnClose = 16;

// Option and bind calls in this file go through this table, so a test can replace them. The other
// socket calls go straight to the system.
SocketCalls g_calls{::setsockopt, ::getsockopt, ::bind};

// Cuts text that is too long and still ends it with a zero byte; a null source becomes an empty
// string.
void CopyText(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

// OpenSocket and IP_Close both ask this, and the settings are read again on each call, so a
// setting changed in between changes the answer.
bool ServerPortRandom() {
  return Server_IP[0] != 0 && GetProfInt("DisableAnyPort", 0) == 0 && GetProfInt("RandomizeUDP", 0) != 0;
}

// Joins or leaves a group, as the option in name says. With a null local address the kernel
// chooses the interface. Returns the result of the option call, 0 on success.
int JoinGroup(int fd, const char* group, const char* local, int name) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = inet_addr(group);
  m.imr_interface.s_addr = local ? inet_addr(local) : htonl(INADDR_ANY);
  return SocketSetOption(fd, IPPROTO_IP, name, &m, sizeof m);
}

// The group is left first because that needs the open descriptor. Clearing the socket and the
// group makes a second call return at once.
void CloseInterfaceSocket(std::atomic<int>& socket, char* group) {
  int fd = socket;
  if (fd == 0) return;
  if (group[0] != 0) {
    int r = JoinGroup(fd, group, nullptr, IP_DROP_MEMBERSHIP);
    if (r == 0) {
      PrintLogEcho("disconnected from multicast IP (%s) \n", group);
    } else {
      PrintLogEcho("ERROR: cannot drop multicast IP (%s) error!,code=%d\n", group, r);
    }
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  socket = 0;
  group[0] = 0;
}

// The machine's own addresses by its name, for a machine whose interface
// list gave none.
std::vector<std::string> HostAddresses() {
  std::vector<std::string> out;
  // The array has 101 zeroed bytes and gethostname may write only 100, so the last byte ends the
  // name even if it was cut.
  char name[101] = "";
  if (gethostname(name, 100) != 0) return out;
  addrinfo hints{};
  // With IPv4 alone requested, the cast of each result to sockaddr_in below is valid.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    bool seen = false;
    // With no socket type in the hints, getaddrinfo can list one address several times, once for
    // each type. Without this check host[1] in IP_InitSocket could be the same address as host[0].
    for (auto& s : out) seen = seen || s == text;
    if (!seen) out.emplace_back(text);
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace

// Null puts the system calls back. The table is replaced without a lock, so no other thread may be
// using sockets at that moment.
void SetSocketCallsForTest(const SocketCalls* calls) {
  g_calls = calls ? *calls : SocketCalls{::setsockopt, ::getsockopt, ::bind};
}
int SocketSetOption(int fd, int level, int name, const void* value, socklen_t length) {
  return g_calls.setOption(fd, level, name, value, length);
}
int SocketGetOption(int fd, int level, int name, void* value, socklen_t* length) {
  return g_calls.getOption(fd, level, name, value, length);
}
int SocketBind(int fd, const sockaddr* address, socklen_t length) { return g_calls.bind(fd, address, length); }

// Asks for a large buffer and lowers the request by a sixteenth until the kernel grants it in full
// or the smallest size is reached. The read-back decides, because Linux reduces a request above
// its limit without reporting an error. The result can therefore be less than the last request.
int SizeReceiveBuffer(int fd) {
  int request = kRequestedReceiveBuffer;
  int granted = 0;
  for (;;) {
    SocketSetOption(fd, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
    // Starting from 0 makes a failed read-back count as nothing granted, so the loop goes on to a
    // smaller request and still ends.
    int readBack = 0;
    socklen_t length = sizeof readBack;
    SocketGetOption(fd, SOL_SOCKET, SO_RCVBUF, &readBack, &length);
    // Linux keeps twice the size granted, for its own bookkeeping, and
    // reads that back.
    granted = readBack / 2;
    if (granted >= request) break;
    // Fifteen sixteenths of the request, divided before multiplying so that a large request cannot
    // overflow an int. For 1000 this gives 62 * 15 + 8 * 15 / 16 = 930 + 7 = 937.
    int next = request / 16 * 15 + (request % 16) * 15 / 16;
    if (next <= kSmallestReceiveBuffer) break;
    request = next;
  }
  return granted;
}

// Opens, binds and sizes one socket for interface L, group G (null or empty for unicast) and port
// p. Returns the descriptor, or 0 after closing whatever was opened.
int OpenSocket(const char* L, const char* G, int p) {
  mpudpSeqTotal = 0;
  IP_UDP_LastReceived = 0;
  const bool multicast = G && G[0] != 0;
  PrintLogEcho("\n...... Opening socket for interface %s:%d, %s%s ........   \n", L, p,
               multicast ? "MULTICAST-" : "UNICAST", multicast ? G : "");
  int fd = isTCP ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    PrintLogEcho("Cannot open socket, IP:%s, port %d\n", L, p);
    return 0;
  }
  int one = 1;
  // Both reuse options must be set before the bind, since they decide whether an address and port
  // already in use may be bound.
  if (SocketSetOption(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::printf("Cannot re-use address, IP:%s, port %d\n", L, p);
    close(fd);
    return 0;
  }
  if (SocketSetOption(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    std::printf("Cannot re-use port, IP:%s, port %d\n", L, p);
    close(fd);
    return 0;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // On Linux a socket bound to an interface's own address does not get datagrams sent to a group,
  // so multicast binds to any address. L then matters only in the join below. TCP listens on all
  // interfaces.
  local.sin_addr.s_addr = (multicast || isTCP) ? htonl(INADDR_ANY) : inet_addr(L);
  int disableAnyPort = GetProfInt("DisableAnyPort", 0);
  PrintLogEcho("OpenSocket(%s, %s, %d): Server_IP=%s DisableAnyPort=%d", L, G ? G : "", p, Server_IP, disableAnyPort);
  if (ServerPortRandom()) {
    // Port 0 lets the kernel pick a free port; getsockname below finds out which one for the log.
    local.sin_port = 0;
    PrintLogEcho("Connecting to server mode, using INADDR_ANY");
  } else {
    local.sin_port = htons(uint16_t(p));
    PrintLogEcho("Decoder/UDP mode, using UDP listen port %d", p);
  }
  if (SocketBind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    PrintLogEcho("Cannot bind to IP:%s, port %d\n", L, p);
    if (p < 1024) {
      PrintLogEcho("Unix systems require ROOT access for <1024 port number.\n");
      PrintLogEcho("Use /p XXXX option to change default port number.\n");
    }
    close(fd);
    return 0;
  }
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  char boundText[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &bound.sin_addr, boundText, sizeof boundText);
  PrintLogEcho("Bound to IP:%s, port %d\n", boundText, ntohs(bound.sin_port));
  if (multicast) {
    // A failed join is only reported: the socket stays open and is returned as usual.
    int r = JoinGroup(fd, G, L, IP_ADD_MEMBERSHIP);
    if (r == 0) {
      std::printf("IP %s connected to multicast IP (%s) \n", L, G);
    } else {
      std::printf("ERROR: Interface:%s ADD multicast IP (%s) ,!,code=%d\n", L, G, r);
    }
  }
  std::printf("TCP/IP socket buffer size=%d\n", SizeReceiveBuffer(fd));
  // The timeout is 1000 microseconds, so a receive on a quiet socket returns after about 1 ms and
  // does not block its thread.
  timeval t{0, 1000};
  SocketSetOption(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (isTCP) {
    if (listen(fd, kListenBacklog) != 0) {
      std::printf("Failed to listen on server socket");
      close(fd);
      return 0;
    }
    StartListenThread(fd);
  }
  std::printf("IP Socket is ready: IP:%s, port %d\n", L, p);
  std::fflush(stdout);
  return fd;
}

int IP_InitSocket(const char* multicast, const char* second, int port, const char* reliable) {
  // The lock is created only on the first start; later starts keep using it, and IP_Close leaves
  // it in place.
  if (!IP_Src_Lock) InitializeCriticalSection(&IP_Src_Lock);
  // IP_Close also closes the connections of a previous TCP start.
  IP_Close();
  // Reset after IP_Close, because closing each connection lowers this count by one.
  ClientSocketsAlive = 0;
  // The new group may be stored only after IP_Close, which uses the old text to leave the old
  // group and then empties it.
  CopyText(addr_MulticastIP, sizeof addr_MulticastIP, multicast);
  addr_MulticastIP2[0] = 0;
  Local_IP[0] = 0;
  Local_IP2[0] = 0;
  const bool wantSecond = second && second[0] != 0;
  // The second group is kept only along with a first one. Otherwise a second interface is opened
  // for unicast.
  if (addr_MulticastIP[0] != 0) CopyText(addr_MulticastIP2, sizeof addr_MulticastIP2, second);
  PrintLogEcho("===== Initializing IP transport sockets =============\n");

  std::vector<InterfaceEntry> entries;
  ReadInterfaceList(entries);
  InterfaceChoice choice = ChooseInterfaces(entries, wantSecond);
  CopyText(Local_IP, sizeof Local_IP, choice.first.c_str());
  CopyText(Local_IP2, sizeof Local_IP2, choice.second.c_str());
  if (Local_IP[0] != 0) {
    CopyText(PC_IP, sizeof PC_IP, Local_IP);
    if (Local_IP2[0] != 0) {
      LCD_PRINT_1("Dual-IP: %s,%s", Local_IP, Local_IP2);
    } else {
      LCD_PRINT_1("IP: %s", Local_IP);
    }
  } else {
    // The host name is asked only when the interface list gave no first address. The addresses
    // found are distinct, so host[1] really is a second one.
    std::vector<std::string> host = HostAddresses();
    if (!host.empty()) {
      CopyText(Local_IP, sizeof Local_IP, host[0].c_str());
      PrintLogEcho("Decoder IP is set to %s\n", Local_IP);
      LCD_PRINT_1("IP: %s", Local_IP);
      if (wantSecond && host.size() > 1) {
        CopyText(Local_IP2, sizeof Local_IP2, host[1].c_str());
        PrintLogEcho("Second Decoder IP is set to %s\n", Local_IP2);
        LCD_PRINT_1("Dual-IP: %s,%s", Local_IP, Local_IP2);
      }
    }
    if (Local_IP[0] == 0) {
      PrintLogEcho("IP network is down!\n");
      LCD_PRINT_2("NO IP address");
      Sleep(1000);
      return 0;
    }
  }

  int first = OpenSocket(Local_IP, addr_MulticastIP, port);
  Transport_UPD_Socket = first;
  // The first socket is required, while a failure of the second is reported and the start still
  // returns 1.
  if (first == 0) return 0;
  ReceivePacket = IP_ReceivePacket;
  ReceivePacketB = nullptr;
  // With one interface only, the second group is joined on the first socket. Both groups then
  // arrive through ReceivePacket, and ReceivePacketB stays null.
  if (wantSecond && Local_IP2[0] == 0) {
    PrintLogEcho("Interface for second IP not found!\n");
    LCD_PRINT_2("NO SECOND IP");
    int r = JoinGroup(first, second, Local_IP, IP_ADD_MEMBERSHIP);
    if (r == 0) {
      PrintLogEcho("SAME IP %s connected to multicast IP (%s) \n", Local_IP, second);
    } else {
      PrintLogEcho("ERROR: ADD multicast IP (%s) error!,code=%d\n", second, r);
    }
  }
  if (Local_IP2[0] != 0) {
    int socket2 = OpenSocket(Local_IP2, addr_MulticastIP2, port);
    Transport_UPD_Socket2 = socket2;
    if (socket2 == 0) {
      PrintLogEcho("Cannot int 2nd IP\n");
      LCD_PRINT_2("SECOND IP PROBLEM");
    }
    ReceivePacketB = IP_ReceivePacket2;
  }

  // Stays null unless a reliable address is given and its socket is opened and bound.
  SendRequest = nullptr;
  if (reliable && reliable[0] != 0) {
    PrintLogEcho("initializing reliable IP socket, %s\n!", reliable);
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
      PrintLogEcho("Cannot open reliable IP socket!\n");
      return 1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port in this address is 0, so the kernel chooses the local port.
    if (SocketBind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      PrintLogEcho("Cannot bind reliable IP socket!\n");
      close(fd);
      return 1;
    }
    Reliable_IP_Socket = fd;
    addrEncoder = sockaddr_in{};
    addrEncoder.sin_family = AF_INET;
    addrEncoder.sin_addr.s_addr = inet_addr(reliable);
    addrEncoder.sin_port = htons(kRetransmitPort);
    // Assigned last, once the socket and the encoder's address that requests go to are filled in.
    SendRequest = IP_SendRequestPacket;
  }

  ServerRequestStart = 0;
  // The server address is filled in only when both the address and the port are configured.
  if (Server_IP[0] != 0 && Server_Port != 0) {
    PrintLogEcho("Server mode: %s %d", Server_IP, Server_Port);
    addrServer = sockaddr_in{};
    addrServer.sin_family = AF_INET;
    addrServer.sin_addr.s_addr = inet_addr(Server_IP);
    addrServer.sin_port = htons(uint16_t(Server_Port));
  }
  PrintLogEcho("===== IP transport sockets initialized=============\n");
  std::fflush(stdout);
  return 1;
}

void IP_Close() {
  // Cleared before the reliable socket is closed below, so that no new request is started through
  // this pointer on a closed descriptor.
  SendRequest = nullptr;
  if (ServerPortRandom()) {
    PrintLogEcho("StopServerStream executed on RandomizeUDP");
    // The stop requests are made while the sockets are still open, so this must stay ahead of the
    // closing below.
    for (int i = 0; i < kStopRequestsOnClose; ++i) StopServerStream();
  }
  // The listening socket and its connections end with the transport, so
  // a stopped transport leaves no thread behind.
  StopListenThread();
  CloseInterfaceSocket(Transport_UPD_Socket, addr_MulticastIP);
  CloseInterfaceSocket(Transport_UPD_Socket2, addr_MulticastIP2);
  // The exchange takes the descriptor and leaves 0 in one step, so two closings cannot both close
  // it.
  if (int fd = Reliable_IP_Socket.exchange(0)) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

uint32_t ListenToHTTP(void*) {
  PrintLogEcho("Starting ListenToHTTP...");
  PrintLogEcho("ListenToHTTP - done!");
  return uint32_t(-1);
}

}  // namespace zorl::receiver
