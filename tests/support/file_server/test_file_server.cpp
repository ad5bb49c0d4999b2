/*
 * Runs an HTTP server on one background thread, with replies that can be spoiled on purpose. Start
 * binds the socket and launches Serve, which accepts a connection, hands it to Handle and closes
 * it before taking the next. Handle reads the request, chooses TimeReply, FileReply or an empty
 * error reply, records a ServedRequest and then sends. options_ does not change after
 * construction, so the thread reads it without a lock; requests_ is guarded by lock_, and stop_
 * and connections_ are atomic. Waits for input poll in 20 ms steps so that Stop takes effect soon.
 */
#include "tests/support/file_server/test_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "tests/support/file_server/request_decoder.h"

namespace file_server_test {
namespace {

// Serves both directions of the name lookup. A Fault without a row here cannot be chosen by name,
// and FaultName shows it as "?".
constexpr std::pair<Fault, const char*> kFaultNames[] = {
    {Fault::kNone, "none"},
    {Fault::kNoTime, "no-time"},
    {Fault::kNoClosingQuote, "no-closing-quote"},
    {Fault::kLongTimeReply, "long-time-reply"},
    {Fault::kContentLengthLast, "content-length-last"},
    {Fault::kStallAfterAccept, "stall"},
    {Fault::kTrickle, "trickle"},
    {Fault::kKeepAlive, "keep-alive"},
    {Fault::kNotFound, "not-found"},
    {Fault::kChunked, "chunked"},
    {Fault::kCloseMidBody, "close-mid-body"},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Content-Length of a request head, 0 when absent.
size_t RequestBodyLength(std::string_view head) {
  size_t at = 0;
  // Each round moves to the start of the next line, so the request line itself is never taken for
  // a field. Field names compare without regard to case, as HTTP requires.
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    static constexpr std::string_view kField = "content-length:";
    if (head.size() - at < kField.size()) break;
    bool match = true;
    for (size_t i = 0; i < kField.size(); ++i) match = match && Lower(head[at + i]) == kField[i];
    if (!match) continue;
    size_t value = 0;
    for (size_t i = at + kField.size(); i < head.size() && head[i] != '\r'; ++i) {
      // Skips the blank after the colon along with any other non-digit. Once the value reaches
      // 2^24 further digits are ignored, which keeps it from overflowing.
      if (head[i] >= '0' && head[i] <= '9' && value < (1u << 24)) value = value * 10 + (head[i] - '0');
    }
    return value;
  }
  return 0;
}

std::string Status(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    default: return std::to_string(status) + " Error";
  }
}

std::string EmptyReply(int status) {
  return "HTTP/1.1 " + Status(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::optional<Fault> FaultFromName(std::string_view name) {
  for (const auto& [fault, text] : kFaultNames) {
    if (name == text) return fault;
  }
  return std::nullopt;
}

const char* FaultName(Fault fault) {
  for (const auto& [f, text] : kFaultNames) {
    if (f == fault) return text;
  }
  return "?";
}

FileServer::FileServer(FileServerOptions options) : options_(std::move(options)) {}

FileServer::~FileServer() { Stop(); }

std::string FileServer::Start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return "socket: " + std::string(strerror(errno));
  const int on = 1;
  // Lets a new server bind the port while connections of an earlier one still linger in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) return "bad address " + options_.address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0) {
    // The text is built before close, which may change errno.
    const std::string error = "bind/listen " + options_.address + ":" + std::to_string(options_.port) + ": " +
                              strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return error;
  }
  // Started last, so the thread finds a listening socket and a failed Start leaves no thread
  // behind.
  thread_ = std::thread([this] { Serve(); });
  return {};
}

// Joins before closing, because Serve still polls listenFd_ until its loop ends. A second call
// does nothing more, which lets the destructor call it after an explicit Stop.
void FileServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

std::vector<ServedRequest> FileServer::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void FileServer::Serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // A timeout or an error leads back to the stop_ test; a plain accept could block Stop until
    // some client connected.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    Handle(fd);
    close(fd);
  }
}

// Returns when the client closes, the connection fails or Stop is called. Incoming bytes are
// appended to received, since unread data would keep poll reporting the socket as ready.
void FileServer::WaitForClientToLeave(int fd, std::string& received) {
  char buffer[4096];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    received.append(buffer, static_cast<size_t>(n));
  }
}

bool FileServer::SendReply(int fd, std::string_view bytes) {
  if (options_.fault != Fault::kTrickle) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
      // into an error result instead of a SIGPIPE that would end the whole test process.
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  for (const char c : bytes) {
    // stop_ is tested per byte because a slow reply lasts long: 200 bytes take at least two
    // seconds.
    if (stop_ || send(fd, &c, 1, MSG_NOSIGNAL) != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string FileServer::TimeReply() const {
  const std::string digits = std::to_string(options_.serverTime);
  std::string body;
  switch (options_.fault) {
    case Fault::kNoTime:
      body = "<html><body>clock unavailable</body></html>";
      break;
    case Fault::kNoClosingQuote:
      body = "<html><body>__servertime=\"" + digits + "</body></html>";
      break;
    case Fault::kLongTimeReply:
      // The 2100 blanks come before the time, so a reader that keeps only the first 2046 bytes
      // never sees it.
      body = "<html><body>" + std::string(2100, ' ') + "__servertime=\"" + digits + "\"</body></html>";
      break;
    default:
      body = "<html><body>__servertime=\"" + digits + "\"</body></html>";
      break;
  }
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Normally Content-Length is followed by other fields; here the blank line comes directly after
  // it.
  if (options_.fault == Fault::kContentLengthLast) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" + length + "\r\n" + body;
  }
  return "HTTP/1.1 200 OK\r\n" + length + "Content-Type: text/html\r\nConnection: close\r\n\r\n" + body;
}

std::string FileServer::FileReply(const std::string& name, int& status) const {
  namespace fs = std::filesystem;
  // Names that are empty, dots or contain a slash or backslash get 404 before the file system is
  // asked. This also matters for the path join below, where an absolute name would replace the
  // folder.
  const bool plainName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                         name.find('\\') == std::string::npos;
  const fs::path path = fs::path(options_.folder) / name;
  std::error_code error;
  if (options_.fault == Fault::kNotFound || !plainName || !fs::is_regular_file(path, error)) {
    status = 404;
    return EmptyReply(404);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  status = 200;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  switch (options_.fault) {
    case Fault::kChunked: {
      char size[32];
      // Chunk sizes are hexadecimal: a file of 300 bytes is announced as "12c" and sent as one
      // chunk.
      std::snprintf(size, sizeof size, "%zx", file.size());
      return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size + "\r\n" + file + "\r\n0\r\n\r\n";
    }
    case Fault::kKeepAlive:
      return head + "Content-Length: " + std::to_string(file.size()) + "\r\nConnection: keep-alive\r\n\r\n" + file;
    case Fault::kCloseMidBody:
      return head + "Content-Length: " + std::to_string(file.size()) + "\r\nConnection: close\r\n\r\n" +
             file.substr(0, file.size() / 2);
    default:
      return head + "Content-Length: " + std::to_string(file.size()) + "\r\nConnection: close\r\n\r\n" + file;
  }
}

// Serves one connection from first byte to last. The caller owns fd and closes it after the
// return.
void FileServer::Handle(int fd) {
  ServedRequest served;
  if (options_.fault == Fault::kStallAfterAccept) {
    WaitForClientToLeave(fd, served.bytes);
    served.kind = "stalled";
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(served));
    return;
  }
  // The request: its head, then as many body bytes as it announces.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Becomes the position just past the blank line, where the body starts; npos means that the head
  // is still incomplete.
  size_t headEnd = std::string::npos;
  char buffer[4096];
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    // Tested before each read, so a request without a body ends as soon as its head is complete.
    // If the client stops short, the deadline ends the loop and the partial request is judged as
    // it stands.
    if (headEnd != std::string::npos && served.bytes.size() >= headEnd + RequestBodyLength(served.bytes.substr(0, headEnd)))
      break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    served.bytes.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      const size_t blank = served.bytes.find("\r\n\r\n");
      if (blank != std::string::npos) headEnd = blank + 4;
    }
  }

  std::string reply;
  const std::string_view bytes = served.bytes;
  const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
  // Without any space, find gives npos and the addition wraps to 0, which the test below treats as
  // no target. With a single space, targetEnd lies before targetStart and the target is empty too.
  const size_t targetStart = line.find(' ') + 1;
  const size_t targetEnd = line.rfind(' ');
  const std::string_view target =
      targetStart > 0 && targetEnd != std::string_view::npos && targetEnd >= targetStart
          ? line.substr(targetStart, targetEnd - targetStart)
          : std::string_view();
  static constexpr std::string_view kPostTarget = "/ls/tqmdown.php?x=";
  if (served.bytes.empty()) {
    served.kind = "none";
  } else if (headEnd == std::string::npos) {
    served.kind = "bad";
    served.status = 400;
    reply = EmptyReply(400);
  } else if (line.starts_with("GET ") && target.ends_with("/tqmtime.php")) {
    // Must be tested before the general GET branch, which would look for a file named tqmtime.php.
    served.kind = "time";
    served.status = 200;
    reply = TimeReply();
  } else if (line.starts_with("POST ") && target.starts_with(kPostTarget)) {
    served.kind = "post";
    const auto queryName = PercentDecode(target.substr(kPostTarget.size()));
    const DecodedFilePost post = DecodeFilePost(bytes.substr(headEnd), options_.password, options_.serverTime);
    // Copied even when decoding failed, so a test can see how far a refused POST got.
    served.command = post.command;
    served.envelope = post.envelope;
    served.error = post.error;
    if (served.error.empty() && post.data != "FilePlayback") served.error = "the command is not FilePlayback";
    // The name travels twice, in clear in the query and encrypted in the command, and both must
    // agree.
    if (served.error.empty() && (!queryName || *queryName != post.fileName)) {
      served.error = "the query's file name differs from the request's";
    }
    if (served.error.empty()) {
      reply = FileReply(post.fileName, served.status);
    } else {
      served.status = 403;
      reply = EmptyReply(403);
    }
  } else if (line.starts_with("GET ") && target.starts_with("/")) {
    served.kind = "get";
    const auto path = PercentDecode(target);
    // Decoding comes before the cut, so an encoded slash separates too: "/a%2Fb" asks for "b". A
    // broken escape gives an empty name and thus a 404.
    const std::string name = path ? path->substr(path->find_last_of('/') + 1) : std::string();
    reply = FileReply(name, served.status);
  } else {
    served.kind = "bad";
    served.status = 400;
    reply = EmptyReply(400);
  }
  {
    // Recorded before sending, so a client that already has its reply finds the request in
    // Requests(). The braces release the lock before the send, which may take long.
    std::lock_guard guard(lock_);
    requests_.push_back(served);
  }
  // Serve closes fd once this method returns, so keeping the connection open means waiting here
  // until the client leaves; no other client is served meanwhile.
  if (!reply.empty() && SendReply(fd, reply) && options_.fault == Fault::kKeepAlive) {
    std::string ignored;
    WaitForClientToLeave(fd, ignored);
  }
}

}  // namespace file_server_test
