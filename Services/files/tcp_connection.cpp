// Plain TCP for the HTTP file source: IPv4 look-up, a connect that gives up
// after its time-out, and receives that wait at most their time-out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Services/files/http_connection.h"

namespace zorl::receiver {
namespace {

// Wraps one connected IPv4 socket. The object owns the descriptor and closes it in its destructor,
// so no other code may close it.
class TcpConnection final : public HttpConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { close(fd_); }

  // Sends everything or reports failure: send may accept only part of the bytes, so the loop
  // resumes after the last byte taken. A false result can therefore follow a partly sent request.
  // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE, which
  // by default ends the process.
  bool Send(std::span<const uint8_t> bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  long Receive(std::span<uint8_t> into, int timeoutMs) override {
    // With no room recv would return 0, which callers could not tell from the peer's orderly
    // close.
    if (into.empty()) return kReceiveFailed;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      // poll reads a negative time-out as waiting for ever, so it is raised to 0, a look without
      // waiting.
      ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return kReceiveTimedOut;
    if (ready < 0) return kReceiveFailed;
    ssize_t n;
    do {
      n = recv(fd_, into.data(), into.size(), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? kReceiveFailed : static_cast<long>(n);
  }

  int SizeReceiveBuffer(int request) override {
    int granted = 0;
    // Lowers the request by a sixteenth until the kernel reports at least that much: 65536 is
    // followed by 61440, then 57600. It gives up when the next step would be 4096 or less, so the
    // size returned can be below the one asked for.
    for (;;) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &request, sizeof request);
      granted = ReceiveBufferSize();
      if (granted >= request) break;
      const int next = request * 15 / 16;
      if (next <= 4096) break;
      request = next;
    }
    return granted;
  }

  int ReceiveBufferSize() override {
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
  }

 private:
  int fd_;
};

// Waits for a non-blocking connect to finish; true when it succeeded.
ConnectResult FinishConnect(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ConnectResult::kTimedOut;
  if (ready < 0) return ConnectResult::kConnectFailed;
  // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for success.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return ConnectResult::kConnectFailed;
  return ConnectResult::kConnected;
}

class TcpConnector final : public HttpConnector {
 public:
  ConnectResult Connect(const std::string& host, uint16_t port, int timeoutMs,
                        std::unique_ptr<HttpConnection>& connection) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      return ConnectResult::kLookupFailed;
    }
    sockaddr_in addr{};
    // The hints admit AF_INET only, so the first result is a sockaddr_in. It is copied out before
    // the list is freed.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);

    // Non-blocking, so that connect returns at once with EINPROGRESS and FinishConnect can bound
    // the wait.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ConnectResult::kConnectFailed;
    ConnectResult result = ConnectResult::kConnected;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      result = errno == EINPROGRESS ? FinishConnect(fd, timeoutMs) : ConnectResult::kConnectFailed;
    }
    if (result != ConnectResult::kConnected) {
      close(fd);
      return result;
    }
    // Blocking from here on; a send that cannot go out within the connect
    // time-out fails rather than hanging.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    connection = std::make_unique<TcpConnection>(fd);
    return ConnectResult::kConnected;
  }
};

std::atomic<HttpConnector*> g_testConnector{nullptr};

}  // namespace

HttpConnector& CurrentHttpConnector() {
  if (HttpConnector* c = g_testConnector.load()) return *c;
  static TcpConnector tcp;
  return tcp;
}

void SetHttpConnectorForTest(HttpConnector* connector) { g_testConnector.store(connector); }

}  // namespace zorl::receiver
