// The HTTP file source: reads a recording from the file server.
//
// The open reads the server's clock, sends the encrypted file request (or,
// without a clock, a plain GET of the path) and leaves the connection at
// the start of the reply body; reads then take the recording's bytes
// straight from the connection. Connecting and every receive have
// time-outs, so a silent server ends the open or the read with a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/files/http_connection.h"
#include "Services/files/http_reply.h"
#include "Services/files/http_url.h"

namespace zorl::receiver {

// Settings of the time-outs, in milliseconds.
inline constexpr char kConnectTimeoutSetting[] = "HTTP_CONNECT_TIMEOUT_MS";
inline constexpr char kReceiveTimeoutSetting[] = "HTTP_RECEIVE_TIMEOUT_MS";
constexpr int kDefaultConnectTimeoutMs = 5000;
constexpr int kDefaultReceiveTimeoutMs = 15000;
// The file server listens on the HTTP port; URLs carry no port.
constexpr uint16_t kFileServerPort = 80;

class HTTSRC {
 public:
  // Runs the exchange; returns this object with the connection at the
  // start of the file, or null (with a log line) when the URL is refused or
  // the server cannot be reached, fails or answers anything but status 200.
  // Without a login or a password the file is fetched by the plain GET.
  HTTSRC* fopen(const char* url, const char* mode, const char* login, const char* password);
  // Complete items of size bytes stored; never reads past size x count
  // bytes or past the reply's Content-Length.
  size_t fread(void* buffer, size_t size, size_t count);
  // Non-zero at the end of the data or after a failed receive.
  int feof() const { return state; }
  // Closes the connection; the object stays.
  int fclose();

  // 0: data may follow; 1: end of data or a failed receive; during the
  // open 2 (time reply complete) and 3 (server time found).
  int state = 1;

 private:
  enum class TimeResult { kTime, kNoTime, kLookupFailed };
  TimeResult QueryServerTime(const HttpUrl& url, uint32_t& serverTime);
  bool RequestFile(const HttpUrl& url, const std::string& request, bool post);
  bool AcceptReply(const ReplyHeader& header, std::unique_ptr<HttpConnection>& connection);
  void LogConnectFailure(ConnectResult result, const std::string& host) const;

  std::unique_ptr<HttpConnection> connection_;
  int64_t remaining_ = -1;  // body bytes still announced by Content-Length; -1 without one
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  int receiveTimeoutMs_ = kDefaultReceiveTimeoutMs;
};

}  // namespace zorl::receiver
