// The relay-server requests seen from the sockets and the stream table:
// the request timer that every receive call drives and the STOP request
// sent when the transport closes. One hook, doing nothing until the relay
// requests are built in.
#pragma once

#include <atomic>

namespace zorl::receiver {

struct RelayServerHooks {
  void (*timer)() = nullptr;             // the relay-server request timer
  void (*stopServerStream)() = nullptr;  // one STOP request
};
void SetRelayServerHooks(const RelayServerHooks& hooks);
void RunRelayServerTimer();
void StopServerStream();

}  // namespace zorl::receiver
