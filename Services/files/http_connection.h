// The TCP connection the HTTP file source talks through, behind a small
// interface so that the exchange can be driven by a scripted connection in
// tests and by arbitrary bytes in the fuzz harness.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zorl::receiver {

// Results of HttpConnection::Receive besides a positive byte count.
constexpr long kReceiveClosed = 0;
constexpr long kReceiveFailed = -1;
constexpr long kReceiveTimedOut = -2;

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Sends every byte; false when the connection failed or the send timed out.
  virtual bool Send(std::span<const uint8_t> bytes) = 0;
  // Waits at most timeoutMs for bytes: a positive count, kReceiveClosed when
  // the peer closed, kReceiveFailed or kReceiveTimedOut.
  virtual long Receive(std::span<uint8_t> into, int timeoutMs) = 0;
  // Asks for a receive buffer of request bytes, shrinking the request by
  // 1/16 while the system grants less (not below 4096); returns what the
  // system reports at the end.
  virtual int SizeReceiveBuffer(int request) = 0;
  // The receive buffer size the system reports.
  virtual int ReceiveBufferSize() = 0;
};

enum class ConnectResult { kConnected, kLookupFailed, kConnectFailed, kTimedOut };

class HttpConnector {
 public:
  virtual ~HttpConnector() = default;
  // Looks the host name up (IPv4) and connects to its first address, giving
  // up after timeoutMs. No address is ever made from text that is not a
  // host name or a dotted address.
  virtual ConnectResult Connect(const std::string& host, uint16_t port, int timeoutMs,
                                std::unique_ptr<HttpConnection>& connection) = 0;
};

// The connector in use: plain TCP unless a test installed its own.
HttpConnector& CurrentHttpConnector();
// Test hook: null restores plain TCP.
void SetHttpConnectorForTest(HttpConnector* connector);

}  // namespace zorl::receiver
