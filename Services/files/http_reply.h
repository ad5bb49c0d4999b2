// Readers of what the file server sends back: the reply to the time query
// (read whole, at most 2046 bytes) and the header of the file reply (read
// up to its blank line, so that the body stays in the connection). Both are
// bounded by the bytes they got and by one deadline for the whole read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Services/files/http_connection.h"

namespace zorl::receiver {

// A reply is read into 2048 bytes and never past 2046 of them.
constexpr size_t kReplyReadLimit = 2046;

struct TimeReply {
  std::string bytes;
  bool complete = false;  // the body promised by Content-Length arrived
  bool failed = false;    // a receive failed
  bool timedOut = false;  // the deadline passed first
};

// Reads the time reply one byte at a time until it is complete, the server
// closes, a receive fails, 2046 bytes arrived or timeoutMs passed.
TimeReply ReadTimeReply(HttpConnection& connection, int timeoutMs);

// True when the bytes hold a Content-Length field, the blank line that ends
// the header (searched from the line end of that field, so the field may be
// the header's last) and at least that many bytes after it.
bool TimeReplyComplete(std::span<const char> bytes);

// The decimal number between the two double quotes that follow
// "__servertime"; nothing when a quote is missing or the text between them
// is not all digits (at least one).
std::optional<uint32_t> ParseServerTime(std::span<const char> reply);

struct ReplyHeader {
  std::string bytes;
  bool complete = false;  // ends with the blank line
  bool timedOut = false;
  // The header's length when complete; otherwise the last receive's result:
  // 0 closed, -1 failed or timed out, 1 when 2046 bytes came without the
  // blank line.
  long size = 0;
};

// Reads the header one byte at a time up to and with its blank line.
ReplyHeader ReadReplyHeader(HttpConnection& connection, int timeoutMs);

struct ReplyFacts {
  int status = 0;  // 0 when the status line is not "HTTP/<version> <3 digits>"
  bool chunked = false;
  bool badLength = false;       // a Content-Length that is not a decimal number
  int64_t contentLength = -1;   // -1 when the header has none
};

// The status and the fields that decide how the body is read.
ReplyFacts ParseReplyHeader(std::span<const char> header);

}  // namespace zorl::receiver
