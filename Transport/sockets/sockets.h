// The network endpoints of the live receiver: the choice of one or two
// local interfaces, their sockets (UDP, or a TCP listening socket whose
// connections ListenThread accepts), the multicast groups, the receive
// buffers, the receive functions the receive threads call, the reliable-IP
// socket of retransmission requests and the relay server's address.
//
// The interface list and the socket-option calls are slots, so tests run
// the choice and the buffer sizing on injected lists and calls.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorl::receiver {

constexpr size_t kAddressTextBytes = 1024;
constexpr size_t kGroupTextBytes = 128;
constexpr int kRequestedReceiveBuffer = 1024000;
constexpr int kSmallestReceiveBuffer = 4096;
constexpr int kRetransmitPort = 1770;

extern char Local_IP[kAddressTextBytes];
extern char Local_IP2[kAddressTextBytes];
extern char addr_MulticastIP[kGroupTextBytes];
extern char addr_MulticastIP2[kGroupTextBytes];
extern std::atomic<int> Transport_UPD_Socket;
extern std::atomic<int> Transport_UPD_Socket2;
extern std::atomic<int32_t> ServerRequestStart;
extern std::atomic<uint32_t> mpudpSeqTotal;
extern std::atomic<uint32_t> IP_UDP_LastReceived;

// ------------------------------------------------------------ interfaces
// One entry of the system's interface list. Linux lists packet and IPv6
// entries too; only AF_INET entries count.
struct InterfaceEntry {
  std::string name;
  int family = AF_INET;
  unsigned flags = 0;          // IFF_UP, IFF_BROADCAST, IFF_PROMISC ...
  uint32_t address = 0;        // network order
  bool hasNetmask = false;
  uint32_t netmask = 0;
  // The broadcast address; Linux shares its field with the point-to-point
  // peer, so it is present only with IFF_BROADCAST.
  bool hasBroadcast = false;
  uint32_t broadcast = 0;
};
struct InterfaceSource {
  // false when the list cannot be read.
  bool (*list)(std::vector<InterfaceEntry>& entries) = nullptr;
  // The interface's MTU, -1 when it cannot be read.
  int (*mtu)(const char* name) = nullptr;
};
// Null restores the system's list (getifaddrs, SIOCGIFMTU).
void SetInterfaceSourceForTest(const InterfaceSource* source);
bool ReadInterfaceList(std::vector<InterfaceEntry>& entries);

// Usable: IPv4 with a netmask and a broadcast address, not 127.0.0.1 or
// 0.0.0.0, not a virtual adapter (vmne*, vnic*, vmnet*).
bool InterfaceUsable(const InterfaceEntry& entry);
struct InterfaceChoice {
  std::string first;
  std::string second;
};
// Lists the usable entries on the console and chooses among those that
// are up: the first, and the next one when a second is wanted.
InterfaceChoice ChooseInterfaces(const std::vector<InterfaceEntry>& entries, bool wantSecond);

// --------------------------------------------------------- socket calls
struct SocketCalls {
  int (*setOption)(int fd, int level, int name, const void* value, socklen_t length) = nullptr;
  int (*getOption)(int fd, int level, int name, void* value, socklen_t* length) = nullptr;
  int (*bind)(int fd, const sockaddr* address, socklen_t length) = nullptr;
};
// Null restores the system calls.
void SetSocketCallsForTest(const SocketCalls* calls);
int SocketSetOption(int fd, int level, int name, const void* value, socklen_t length);
int SocketGetOption(int fd, int level, int name, void* value, socklen_t* length);
int SocketBind(int fd, const sockaddr* address, socklen_t length);

// Requests SO_RCVBUF from 1024000 down by 15/16 until the size read back
// covers the request (Linux reads back twice what it grants, so half the
// value read is compared); returns the size granted last.
int SizeReceiveBuffer(int fd);

// -------------------------------------------------------- the socket calls
int IP_InitSocket(const char* multicast, const char* second, int port, const char* reliable);
int OpenSocket(const char* local, const char* group, int port);
void IP_Close();
// The program start connects these to the command line's routines
// (GetLocalIPRoutine, ListenToHTTPRoutine).
int GetLocalIP(char* output);
uint32_t ListenToHTTP(void* argument);

// Receive functions of the two interfaces (the ReceivePacket slots).
int IP_ReceivePacket(std::span<uint8_t> buffer);
int IP_ReceivePacket2(std::span<uint8_t> buffer);
int IP_ReceivePacket_Internal(int socket, std::span<uint8_t> buffer, int index);

}  // namespace zorl::receiver
