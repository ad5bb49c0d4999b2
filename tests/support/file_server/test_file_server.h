// A small HTTP file server for tests of the receiver's HTTP file source.
// It serves one folder: the time query (".../tqmtime.php") with
// Content-Length and __servertime="<digits>", the encrypted file request
// (POST /ls/tqmdown.php?x=<name>, decrypted and checked) and the plain GET
// of a path (the file named by its last segment). Each connection is
// answered and closed, one at a time. Fault modes make it misbehave in the
// ways the source must survive. Every request's bytes are recorded.
//
// Listen on loopback inside a private network namespace only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace file_server_test {

enum class Fault {
  kNone,
  kNoTime,             // the time reply has no __servertime
  kNoClosingQuote,     // __servertime="<digits> without the closing quote
  kLongTimeReply,      // the time reply is longer than 2046 bytes
  kContentLengthLast,  // Content-Length is the time reply's last header field
  kStallAfterAccept,   // accepts, then sends nothing until the client leaves
  kTrickle,            // every reply goes out one byte per 10 ms
  kKeepAlive,          // the file reply keeps the connection open
  kNotFound,           // file requests get status 404
  kChunked,            // the file reply is chunked
  kCloseMidBody,       // closes after half the announced body
};

std::optional<Fault> FaultFromName(std::string_view name);
const char* FaultName(Fault fault);

struct FileServerOptions {
  std::string folder;
  std::string password;             // the key the POST must be encrypted with
  uint32_t serverTime = 1500000000;
  Fault fault = Fault::kNone;
  std::string address = "127.0.0.1";
  uint16_t port = 80;
};

struct ServedRequest {
  std::string bytes;       // everything the client sent on the connection
  std::string kind;        // "time", "post", "get", "stalled", "none" (nothing arrived) or "bad"
  int status = 0;          // status answered; 0 when none
  std::string command;     // the decrypted request of a POST
  std::string envelope;    // the decoded form field of a POST
  std::string error;       // why a POST was refused
};

class FileServer {
 public:
  explicit FileServer(FileServerOptions options);
  ~FileServer();
  // Binds and starts serving; the error text, or empty.
  std::string Start();
  void Stop();
  // Connections accepted so far and what arrived on each.
  int Connections() const { return connections_.load(); }
  std::vector<ServedRequest> Requests() const;

 private:
  void Serve();
  void Handle(int fd);
  bool SendReply(int fd, std::string_view bytes);
  void WaitForClientToLeave(int fd, std::string& received);
  std::string TimeReply() const;
  std::string FileReply(const std::string& name, int& status) const;

  FileServerOptions options_;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<ServedRequest> requests_;
};

}  // namespace file_server_test
