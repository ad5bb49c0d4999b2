// The local interface list and the choice of the receiver's interfaces.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Services/log/log_output.h"
#include "Transport/sockets/sockets.h"

namespace zorl::receiver {
namespace {

// Flattens the getifaddrs list into entries, one per address, so an interface name can appear more
// than once. Entries of other families stay in the list with only name, flags and family set;
// InterfaceUsable drops them later.
bool SystemList(std::vector<InterfaceEntry>& entries) {
  entries.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::perror("getifaddrs");
    return false;
  }
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    InterfaceEntry e;
    e.name = i->ifa_name ? i->ifa_name : "";
    e.flags = i->ifa_flags;
    // ifa_addr is null for an interface without an address; AF_UNSPEC then keeps the cast below
    // from being reached.
    e.family = i->ifa_addr ? i->ifa_addr->sa_family : AF_UNSPEC;
    if (e.family == AF_INET) {
      e.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET) {
        e.hasNetmask = true;
        e.netmask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
      }
      // ifa_broadaddr and ifa_dstaddr are one field: a broadcast address
      // only on a broadcast interface.
      if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr && i->ifa_broadaddr->sa_family == AF_INET) {
        e.hasBroadcast = true;
        e.broadcast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
      }
    }
    entries.push_back(e);
  }
  // The names were copied into strings, so no entry points into the list freed here.
  freeifaddrs(list);
  return true;
}

// The socket serves only as a handle for the ioctl; nothing is sent on it.
int SystemMtu(const char* name) {
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    std::perror("socket");
    return -1;
  }
  ifreq r{};
  // Copying at most IFNAMSIZ - 1 bytes into the zeroed struct keeps the terminating zero for long
  // names.
  std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  int mtu = -1;
  if (ioctl(fd, SIOCGIFMTU, &r) < 0) {
    std::perror("ioctl");
  } else {
    mtu = r.ifr_mtu;
  }
  close(fd);
  return mtu;
}

InterfaceSource g_source{SystemList, SystemMtu};

// Takes the address in network order, as the entries store it, so no byte swap is needed.
std::string Text(uint32_t address) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{address};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

void SetInterfaceSourceForTest(const InterfaceSource* source) {
  g_source = source ? *source : InterfaceSource{SystemList, SystemMtu};
}

// Clearing first means a missing source leaves an empty list, not the caller's old entries.
bool ReadInterfaceList(std::vector<InterfaceEntry>& entries) {
  entries.clear();
  return g_source.list ? g_source.list(entries) : false;
}

bool InterfaceUsable(const InterfaceEntry& e) {
  if (e.family != AF_INET || !e.hasNetmask || !e.hasBroadcast) return false;
  std::string address = Text(e.address);
  if (address == "127.0.0.1" || address == "0.0.0.0") return false;
  // compare clips to the name's length, so a name shorter than the prefix is simply unequal.
  if (e.name.compare(0, 4, "vmne") == 0 || e.name.compare(0, 4, "vnic") == 0 || e.name.compare(0, 5, "vmnet") == 0)
    return false;
  return true;
}

// List order decides. With eth0 down and eth1 and eth2 up, wantSecond gives eth1 then eth2;
// without it the loop ends at eth1 and eth2 is not printed.
InterfaceChoice ChooseInterfaces(const std::vector<InterfaceEntry>& entries, bool wantSecond) {
  InterfaceChoice choice;
  for (const InterfaceEntry& e : entries) {
    if (!InterfaceUsable(e)) continue;
    std::string address = Text(e.address);
    std::string line;
    char part[128];
    std::snprintf(part, sizeof part, "%6s ", e.name.c_str());
    line += part;
    std::snprintf(part, sizeof part, "(%15s) : ", address.c_str());
    line += part;
    line += (e.flags & IFF_UP) ? "UP " : "DOWN";
    if (e.flags & IFF_PROMISC) line += ", PROMISCUOUS";
    int mtu = g_source.mtu ? g_source.mtu(e.name.c_str()) : -1;
    std::snprintf(part, sizeof part, " MTU=%d ", mtu);
    line += part;
    // The value printed after gw: is the broadcast address.
    std::snprintf(part, sizeof part, "gw:%15s ", Text(e.broadcast).c_str());
    line += part;
    std::snprintf(part, sizeof part, "mask:%15s ", Text(e.netmask).c_str());
    line += part;
    bool chosen = false;
    if (e.flags & IFF_UP) {
      if (choice.first.empty()) {
        choice.first = address;
        line += "-assigned #1";
        chosen = true;
      } else if (wantSecond && choice.second.empty()) {
        choice.second = address;
        line += "-assigned #2";
        chosen = true;
      }
    }
    StdOutPrint("%s\n", line.c_str());
    // Tested after printing, so the last chosen line still appears. If a second is wanted but not
    // found, the whole list is walked and second stays empty.
    if (chosen && (!wantSecond || !choice.second.empty())) break;
  }
  return choice;
}

// Output must hold kAddressTextBytes. It picks the same entry as the first choice of
// ChooseInterfaces; "N/A" stays when none qualifies, and the result is 1 either way.
int GetLocalIP(char* output) {
  std::strcpy(output, "N/A");
  std::vector<InterfaceEntry> entries;
  ReadInterfaceList(entries);
  for (const InterfaceEntry& e : entries) {
    if (InterfaceUsable(e) && (e.flags & IFF_UP)) {
      std::string address = Text(e.address);
      std::snprintf(output, kAddressTextBytes, "%s", address.c_str());
      break;
    }
  }
  return 1;
}

}  // namespace zorl::receiver
