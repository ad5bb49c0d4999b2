/*
 * Fetches a recording over HTTP and hands it out through calls shaped like stdio. An open uses up
 * to two connections in turn: a short one that asks for the server's time, and a second one that
 * sends the file request and, once the reply header is accepted, is kept for reading. The kept
 * connection, the count of bytes still due and the state value are shared by open, read and close;
 * each open resets them first. A read is therefore useful only after an open that returned the
 * object.
 */
#include "Services/files/http_source.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "Services/files/file_layer.h"
#include "Services/files/http_requests.h"
#include "Services/log/log_output.h"
#include "Services/request/request_envelope.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {
namespace {

// Zero and negative settings fall back to the default, so a receive setting of 0 means 15000 ms.
int TimeoutSetting(const char* name, int defaultMs) {
  const int value = GetProfInt(name, defaultMs);
  return value > 0 ? value : defaultMs;
}

// The exchange's own lines go to standard output, not to the log.
void Print(const char* format, const std::string& text) {
  std::printf(format, text.c_str());
  std::fflush(stdout);
}

// A view into the string, not a copy: the string has to live until the send returns.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void HTTSRC::LogConnectFailure(ConnectResult result, const std::string& host) const {
  if (result == ConnectResult::kLookupFailed) {
    PrintLogEcho("HTTP open failed: the file server's host name %s cannot be resolved", host.c_str());
  } else if (result == ConnectResult::kTimedOut) {
    PrintLogEcho("HTTP open: connecting to %s timed out after %d ms", host.c_str(), connectTimeoutMs_);
  } else {
    PrintLogEcho("HTTP open: cannot connect to %s", host.c_str());
  }
}

HTTSRC* HTTSRC::fopen(const char* url, const char* mode, const char* login, const char* password) {
  // The same object serves one open after another, so a connection left from an earlier recording
  // is dropped first. The state stays non-zero, which feof reports as the end, until a reply has
  // been accepted.
  connection_.reset();
  remaining_ = -1;
  state = 1;
  bUseHttps = 0;
  connectTimeoutMs_ = TimeoutSetting(kConnectTimeoutSetting, kDefaultConnectTimeoutMs);
  receiveTimeoutMs_ = TimeoutSetting(kReceiveTimeoutSetting, kDefaultReceiveTimeoutMs);

  const std::string text = url ? url : "";
  const HttpUrl parts = SplitHttpUrl(text);
  bUseHttps = parts.https ? 1 : 0;
  // The check comes before any connection, because host and path are later copied into the request
  // text as they are.
  if (const std::string problem = HttpUrlProblem(text, parts); !problem.empty()) {
    PrintLogEcho("HTTP open refused: %s", problem.c_str());
    return nullptr;
  }
  // There is no secure transport: nothing is sent rather than sending in
  // the clear what was meant to be private.
  if (parts.https) {
    PrintLogEcho("HTTP open refused: https is not supported, no connection made");
    return nullptr;
  }

  uint32_t serverTime = 0;
  TimeResult time = TimeResult::kNoTime;
  // The time is needed only for the encrypted request. Without credentials, or without a first
  // path segment to ask under, the open goes straight to the plain GET.
  if (parts.timeQuery && login && password) {
    time = QueryServerTime(parts, serverTime);
    // Only a failed lookup ends the open here, since the file request would look up the same name.
    // After a refused or timed-out connection the file is still tried directly.
    if (time == TimeResult::kLookupFailed) return nullptr;
  }
  bool opened;
  if (time == TimeResult::kTime) {
    char timeShift[kProfStrBufferSize];
    GetProfStr("TimeShift", timeShift, "");
    const std::string envelope = FileRequestEnvelope(text, parts.fileName, login, password, serverTime, timeShift);
    const std::string letters = abcd_encode(Bytes(envelope));
    const std::string request = FilePostRequest(parts, FilePostBody(letters));
    Print("%s", request);
    opened = RequestFile(parts, request, true);
  } else {
    opened = RequestFile(parts, FallbackGetRequest(parts), false);
  }
  if (!opened) {
    connection_.reset();
    // The time query may have left 2 or 3 here.
    state = 1;
    return nullptr;
  }
  return this;
}

// Sets serverTime only when it returns kTime. Its connection is its own and is gone before the
// file request connects; every failure but the lookup is reported as kNoTime, which makes the
// caller fall back to the plain GET.
HTTSRC::TimeResult HTTSRC::QueryServerTime(const HttpUrl& url, uint32_t& serverTime) {
  std::unique_ptr<HttpConnection> connection;
  const ConnectResult result = CurrentHttpConnector().Connect(url.host, kFileServerPort, connectTimeoutMs_, connection);
  if (result == ConnectResult::kLookupFailed) {
    LogConnectFailure(result, url.host);
    return TimeResult::kLookupFailed;
  }
  if (result == ConnectResult::kConnected) {
    std::printf("TCP/IP #2 socket buffer size=%d\n", connection->SizeReceiveBuffer(8192));
  }
  PrintLogEcho("Connecting to server to get timestamp resu=%d", result == ConnectResult::kConnected ? 0 : -1);
  if (result != ConnectResult::kConnected) {
    LogConnectFailure(result, url.host);
    PrintLogEcho("Connecting to server to get timestamp failed. trying to get the file directly");
    return TimeResult::kNoTime;
  }
  if (!connection->Send(Bytes(TimeQueryRequest(url)))) {
    PrintLogEcho("HTTP open: sending the time query failed; trying to get the file directly");
    return TimeResult::kNoTime;
  }
  const TimeReply reply = ReadTimeReply(*connection, receiveTimeoutMs_);
  if (reply.failed) state = 1;
  if (reply.complete) state = 2;
  Print("reply = %s\n", reply.bytes);
  connection.reset();
  if (reply.timedOut) PrintLogEcho("HTTP open: the time reply timed out after %d ms", receiveTimeoutMs_);
  // A reply that was cut short is not parsed, even if the time's digits are already in it.
  if (reply.complete) {
    if (const auto time = ParseServerTime(reply.bytes)) {
      serverTime = *time;
      state = 3;
      return TimeResult::kTime;
    }
  }
  PrintLogEcho("HTTP open: no server time in the reply; trying to get the file directly");
  return TimeResult::kNoTime;
}

// Sends one request on a new connection and reads just the reply's header. The connection is a
// local until AcceptReply takes it over, so each failing return destroys it.
bool HTTSRC::RequestFile(const HttpUrl& url, const std::string& request, bool post) {
  std::unique_ptr<HttpConnection> connection;
  const ConnectResult result = CurrentHttpConnector().Connect(url.host, kFileServerPort, connectTimeoutMs_, connection);
  if (result != ConnectResult::kConnected) {
    LogConnectFailure(result, url.host);
    return false;
  }
  std::printf("TCP/IP #1 socket buffer size=%d\n", connection->ReceiveBufferSize());
  Print(post ? "sending HTTP POST resquest:\r\n%s" : "sending HTTP resquest:\r\n%s", request);
  if (!connection->Send(Bytes(request))) {
    PrintLogEcho("HTTP open: sending the file request failed");
    return false;
  }
  const ReplyHeader header = ReadReplyHeader(*connection, receiveTimeoutMs_);
  if (post) {
    if (header.complete) std::printf("Reply [%d]:\r\n%s", static_cast<int>(header.size), header.bytes.c_str());
  } else {
    std::printf("Received reply size=%d,\r\n%s", static_cast<int>(header.size), header.bytes.c_str());
  }
  std::fflush(stdout);
  return AcceptReply(header, connection);
}

bool HTTSRC::AcceptReply(const ReplyHeader& header, std::unique_ptr<HttpConnection>& connection) {
  // The time-out is tested first because its size is -1, the same as for a failed receive; 1 is
  // the reader's mark for a header that is too long.
  if (!header.complete) {
    if (header.timedOut) {
      PrintLogEcho("HTTP open failed: the reply header timed out after %d ms", receiveTimeoutMs_);
    } else if (header.size == 1) {
      PrintLogEcho("HTTP open failed: the reply header is longer than %d bytes", static_cast<int>(kReplyReadLimit));
    } else {
      PrintLogEcho("HTTP open failed: the connection ended before the reply header did");
    }
    return false;
  }
  const ReplyFacts facts = ParseReplyHeader(header.bytes);
  if (facts.status != 200) {
    PrintLogEcho("HTTP open failed: the file server answered with status %d", facts.status);
    return false;
  }
  // Reads pass the body on byte for byte, so the chunk sizes of such a reply would end up inside
  // the recording.
  if (facts.chunked) {
    PrintLogEcho("HTTP open failed: the file server sent a chunked reply, which is not supported");
    return false;
  }
  if (facts.badLength) {
    PrintLogEcho("HTTP open failed: the reply's Content-Length is not a valid number");
    return false;
  }
  // Stays -1 when the header announces no length; the recording then ends where the server closes
  // the connection.
  remaining_ = facts.contentLength;
  connection_ = std::move(connection);
  state = 0;
  return true;
}

// Collects bytes until count whole items are stored, however the connection splits them. With size
// 4, count 3 and 10 bytes left it stores two items, then 2 more bytes, finds nothing left and
// returns 2 with state 1. The bytes of the unfinished item are in the buffer but not in the
// result, and the next call does not return them.
size_t HTTSRC::fread(void* buffer, size_t size, size_t count) {
  // A request for nothing also sets the end state, unlike stdio. After fclose there is no
  // connection, so reads end here too.
  if (count == 0 || size == 0 || bUseHttps || !connection_ || !buffer) {
    state = 1;
    return 0;
  }
  // Limits count so that size times count cannot overflow and the span matches the arithmetic
  // below.
  count = std::min(count, SIZE_MAX / size);
  const std::span<uint8_t> out(static_cast<uint8_t*>(buffer), size * count);
  size_t items = 0;
  size_t filled = 0;  // bytes of the current item
  while (items < count) {
    // Tested before each receive, so the read does not wait for bytes beyond the announced length.
    // Without an announced length the value is -1 and this never applies.
    if (remaining_ == 0) {
      state = 1;
      return items;
    }
    size_t ask = size - filled;
    if (remaining_ > 0) ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ask), remaining_));
    // Every receive gets the full time-out, so it limits the server's silence and not the length
    // of the whole read, unlike the single deadline for the header.
    const long got = connection_->Receive(out.subspan(items * size + filled, ask), receiveTimeoutMs_);
    if (got <= 0) {
      if (got == kReceiveTimedOut) {
        PrintLogEcho("HTTP read: the file server sent nothing for %d ms", receiveTimeoutMs_);
      } else if (got == kReceiveFailed) {
        PrintLogEcho("HTTP read: receiving from the file server failed");
      } else if (remaining_ > 0) {
        PrintLogEcho("HTTP read: the file server closed the connection %lld bytes before the end of the file",
                     static_cast<long long>(remaining_));
      }
      state = 1;
      return items;
    }
    // Keeps filled from passing size, so the equality test below cannot be missed.
    const size_t n = std::min(static_cast<size_t>(got), ask);
    filled += n;
    if (remaining_ > 0) remaining_ -= static_cast<int64_t>(n);
    if (filled == size) {
      ++items;
      filled = 0;
    }
  }
  // A read that gets all its items leaves the state at 0 even if it took the last byte; as with
  // stdio, only the next read finds the end.
  state = 0;
  return count;
}

int HTTSRC::fclose() {
  connection_.reset();
  return 0;
}

}  // namespace zorl::receiver
