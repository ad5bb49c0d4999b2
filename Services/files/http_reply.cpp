/*
 * Reads the file server's replies from a connection and turns their text into values. Both readers
 * ask for one byte per receive and stop at the byte that completes what they wait for, so whatever
 * follows a file reply's header is still in the connection for the code that reads the recording.
 * Each reader computes one deadline at its start and gives every receive only the time that is
 * left. The parsers do no input of their own and work just on the bytes they are given, so an
 * incomplete text yields an empty or default result.
 */
#include "Services/files/http_reply.h"

#include <chrono>
#include <string_view>

namespace zorl::receiver {
namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only and so does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// First occurrence of the needle at or after from, ignoring case; npos when none.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(text[i + k]) == Lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Like atoi on the bytes from at: blanks, a sign, then digits; capped so
// that no length can overflow.
int64_t LeadingNumber(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // The value stops growing at 2^40 or above, so it stays below 10 x 2^40 and cannot overflow
    // however many digits follow; the remaining digits are still stepped over. Text without digits
    // gives 0.
    if (value < (int64_t{1} << 40)) value = value * 10 + (text[at] - '0');
    ++at;
  }
  return negative ? -value : value;
}

// A deadline already passed gives 0 instead of a negative wait.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string_view View(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

}  // namespace

namespace {

struct TimeReplyBody {
  size_t start = 0;
  int64_t length = 0;
};

// Where the body of the time reply starts and how long it is announced to
// be, once the Content-Length field and the blank line after it arrived.
std::optional<TimeReplyBody> LocateTimeReplyBody(std::string_view text) {
  const size_t field = FindNoCase(text, "Content-Length:");
  if (field == std::string_view::npos) return std::nullopt;
  const size_t lineEnd = text.find("\r\n", field);
  if (lineEnd == std::string_view::npos) return std::nullopt;
  // The search begins at the field's own line end because those two characters are the first half
  // of the blank line when the field is the last one.
  const size_t blank = text.find("\r\n\r\n", lineEnd);
  if (blank == std::string_view::npos) return std::nullopt;
  // For "Content-Length: 5", two line ends and "hello", the field is at 0, the number is read from
  // 15, the blank line is found at 17 and the body starts at 21, so the reply is complete at 26
  // bytes.
  return TimeReplyBody{blank + 4, LeadingNumber(text, field + 15)};
}

}  // namespace

bool TimeReplyComplete(std::span<const char> bytes) {
  const auto body = LocateTimeReplyBody(View(bytes));
  // The subtraction cannot wrap, since the body's start is at most the size. The comparison is
  // signed, so a negative announced length counts as reached at once.
  return body && static_cast<int64_t>(bytes.size() - body->start) >= body->length;
}

TimeReply ReadTimeReply(HttpConnection& connection, int timeoutMs) {
  TimeReply reply;
  std::optional<TimeReplyBody> body;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Running into the limit leaves all three flags false, just as a close by the server does; the
  // caller then sees only that the reply is not complete.
  while (reply.bytes.size() < kReplyReadLimit) {
    uint8_t byte = 0;
    const long got = connection.Receive(std::span(&byte, 1), RemainingMs(deadline));
    if (got == kReceiveTimedOut) {
      reply.timedOut = true;
      break;
    }
    if (got < 0) {
      reply.failed = true;
      break;
    }
    if (got == 0) break;
    reply.bytes += static_cast<char>(byte);
    // The body's place is known once a line end arrives; after that only
    // the count of body bytes matters.
    if (!body && byte == '\n') body = LocateTimeReplyBody(reply.bytes);
    // Makes the same test as TimeReplyComplete, but with the remembered body position, so the
    // header is not searched again for each body byte. An announced length of 0 completes the
    // reply on the very byte that ends the header.
    if (body && static_cast<int64_t>(reply.bytes.size() - body->start) >= body->length) {
      reply.complete = true;
      break;
    }
  }
  return reply;
}

std::optional<uint32_t> ParseServerTime(std::span<const char> reply) {
  const std::string_view text = View(reply);
  const size_t key = text.find("__servertime");
  if (key == std::string_view::npos) return std::nullopt;
  // The name is 12 characters long, and the first quote after it opens the value. In
  // __servertime="1700000000" the quotes are at 12 and 23 and the ten digits between them are the
  // time. Anything else between those two quotes, even a space, gives no time.
  const size_t open = text.find('"', key + 12);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  uint32_t time = 0;
  for (size_t i = open + 1; i < close; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    time = time * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return time;
}

ReplyHeader ReadReplyHeader(HttpConnection& connection, int timeoutMs) {
  ReplyHeader header;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The limit is tested before the next receive, so a header whose blank line ends exactly at
    // byte 2046 is still accepted. The marker 1 cannot be mistaken for a real length, because a
    // complete header has at least the 4 bytes of its blank line.
    if (header.bytes.size() >= kReplyReadLimit) {
      header.size = 1;
      return header;
    }
    uint8_t byte = 0;
    const long got = connection.Receive(std::span(&byte, 1), RemainingMs(deadline));
    if (got <= 0) {
      // A failed receive ends the read: the connection gives nothing more.
      header.timedOut = got == kReceiveTimedOut;
      // Failure and time-out both become -1; only the timedOut flag tells them apart.
      header.size = got == 0 ? 0 : -1;
      return header;
    }
    header.bytes += static_cast<char>(byte);
    if (header.bytes.ends_with("\r\n\r\n")) {
      header.complete = true;
      header.size = static_cast<long>(header.bytes.size());
      return header;
    }
  }
}

ReplyFacts ParseReplyHeader(std::span<const char> bytes) {
  ReplyFacts facts;
  const std::string_view text = View(bytes);
  const size_t firstEnd = text.find("\r\n");
  const std::string_view status = text.substr(0, firstEnd);
  const size_t space = status.find(' ');
  // The size test guarantees that three characters follow the space before they are indexed. In
  // "HTTP/1.1 200 OK" the space is at 8, the code at 9 to 11, and position 12 must be a space or
  // the end, so "HTTP/1.1 2000" leaves the status at 0.
  if (status.starts_with("HTTP/") && space != std::string_view::npos && status.size() >= space + 4) {
    const std::string_view code = status.substr(space + 1, 3);
    const bool digits = code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' &&
                        code[2] <= '9';
    const bool ends = status.size() == space + 4 || status[space + 4] == ' ';
    if (digits && ends) facts.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  }
  size_t at = firstEnd == std::string_view::npos ? text.size() : firstEnd + 2;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // For a last line without a line end this goes past the end of the text, which the loop
    // condition then catches.
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // A match at 0 together with the equal length means the whole name is equal, ignoring case; a
    // longer name that merely contains the words is not taken.
    if (name.size() == 17 && FindNoCase(name, "Transfer-Encoding") == 0) {
      if (FindNoCase(value, "chunked") != std::string_view::npos) facts.chunked = true;
    } else if (name.size() == 14 && FindNoCase(name, "Content-Length") == 0) {
      int64_t length = 0;
      // At most 15 digits are accepted, so the sum below stays under 10^15 and cannot overflow.
      bool good = !value.empty() && value.size() <= 15;
      for (size_t i = 0; good && i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') good = false;
        else length = length * 10 + (value[i] - '0');
      }
      // A repeated field is fine when it says the same: 500 and 500 is accepted, 500 and 600 sets
      // badLength. The flag is not cleared by later fields.
      if (!good || (facts.contentLength >= 0 && facts.contentLength != length)) {
        facts.badLength = true;
      } else {
        facts.contentLength = length;
      }
    }
  }
  return facts;
}

}  // namespace zorl::receiver
