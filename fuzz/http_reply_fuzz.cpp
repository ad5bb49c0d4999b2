// Replies come from a file server nobody here controls: any bytes, cut into
// any segments, must leave the time-reply and header readers within their
// 2046 bytes and the parsers within what was read, never crash or hang.
//
// Input: one byte that seeds how the reply is cut (and where a time-out
// falls), then the reply bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Services/files/http_reply.h"
#include "tests/support/fake_http_connection.h"

namespace {

using namespace zorl::receiver;
using zorl::test::FakeConnector;
using zorl::test::FakeScript;
using zorl::test::FakeStep;

FakeScript Cut(uint8_t seed, const std::string& reply) {
  FakeScript script;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t at = 0; at < reply.size();) {
    state = state * 1103515245u + 12345u;
    const size_t length = 1 + (state >> 16) % 64;
    script.Send(reply.substr(at, length));
    at += length;
    if (seed & 0x80 && (state >> 8) % 97 == 0) script.Then(FakeStep::kTimeOut);
  }
  return script;
}

std::unique_ptr<HttpConnection> Connect(FakeConnector& connector, FakeScript script) {
  connector.Add(std::move(script));
  std::unique_ptr<HttpConnection> connection;
  if (connector.Connect("h", 80, 0, connection) != ConnectResult::kConnected) std::abort();
  return connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  FakeConnector connector;

  auto timeConnection = Connect(connector, Cut(seed, reply));
  const TimeReply time = ReadTimeReply(*timeConnection, 1000);
  if (time.bytes.size() > kReplyReadLimit || reply.compare(0, time.bytes.size(), time.bytes) != 0) std::abort();
  if (time.complete != TimeReplyComplete(time.bytes)) std::abort();
  if (const auto serverTime = ParseServerTime(time.bytes)) {
    if (time.bytes.find("__servertime") == std::string::npos) std::abort();
  }

  auto headerConnection = Connect(connector, Cut(seed, reply));
  const ReplyHeader header = ReadReplyHeader(*headerConnection, 1000);
  if (header.bytes.size() > kReplyReadLimit || reply.compare(0, header.bytes.size(), header.bytes) != 0) std::abort();
  if (header.complete && !header.bytes.ends_with("\r\n\r\n")) std::abort();
  const ReplyFacts facts = ParseReplyHeader(header.bytes);
  if (facts.status < 0 || facts.status > 999 || facts.contentLength < -1) std::abort();
  return 0;
}
