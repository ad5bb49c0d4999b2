// The readers of the file server's replies, fed through a scripted
// connection: the time reply and its server time, the file reply's header
// and what it says about the body.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Services/files/http_reply.h"
#include "tests/support/fake_http_connection.h"

namespace {

using namespace zorl::receiver;
using zorl::test::FakeConnector;
using zorl::test::FakeScript;
using zorl::test::FakeStep;

// Scripts the server's side of a connection as segments, time-outs and failures, and checks what
// the reply readers make of it. Connect queues the script in a FakeConnector before connecting and
// hands back the connection, which goes to ReadTimeReply or ReadReplyHeader. Those two decide
// where a reply ends; ParseServerTime and ParseReplyHeader then work on plain bytes, so the last
// test needs no connection. Body and Reply build well-formed replies that the cases cut, stretch
// or spoil.
std::unique_ptr<HttpConnection> Connect(FakeConnector& connector, FakeScript script) {
  connector.Add(std::move(script));
  std::unique_ptr<HttpConnection> connection;
  EXPECT_EQ(connector.Connect("h", 80, 1000, connection), ConnectResult::kConnected);
  return connection;
}

// The time is put between the quotes unchecked, so cases can pass a sign, letters or nothing.
std::string Body(const std::string& time) { return "<html>__servertime=\"" + time + "\"</html>"; }
// Content-Length is counted from the body, so a reply is consistent unless a case cuts it. Another
// field follows it here; the case with Content-Length last builds its own header.
std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-Type: text/html\r\n\r\n" +
         body;
}

TEST(TimeReply, CompletenessAndServerTime) {
  struct Case {
    const char* what;
    std::vector<std::string> segments;
    bool complete;
    std::optional<uint32_t> time;  // the time the source takes (only from a complete reply)
  };
  const std::string body = Body("1500000000");
  const std::string lastField = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
  // Complete means that the announced number of body bytes arrived. Three bytes short is not
  // complete, nor is a whole body without Content-Length, as its end cannot be known. The small
  // segments are cut after "HTTP/1." and right after the Content-Length line. 4294967297 is 2^32 +
  // 1 and so wraps to 1. The last row has over 2100 body bytes, more than the reader takes, so its
  // time is never used although it is well formed.
  const Case cases[] = {
      {"whole reply", {Reply(body)}, true, 1500000000u},
      {"in small segments", {Reply(body).substr(0, 7), Reply(body).substr(7, 30), Reply(body).substr(37)}, true,
       1500000000u},
      {"Content-Length as the last field", {lastField}, true, 1500000000u},
      {"lower-case field name", {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc"}, true, std::nullopt},
      {"body cut short by a close", {Reply(body).substr(0, Reply(body).size() - 3)}, false, std::nullopt},
      {"no Content-Length", {"HTTP/1.1 200 OK\r\n\r\n" + body}, false, std::nullopt},
      {"no __servertime", {Reply("<html>no clock</html>")}, true, std::nullopt},
      {"no closing quote", {Reply("<html>__servertime=\"1500000000</html>")}, true, std::nullopt},
      {"no quote at all", {Reply("<html>__servertime=1500000000</html>")}, true, std::nullopt},
      {"a letter among the digits", {Reply(Body("15000a0000"))}, true, std::nullopt},
      {"a sign", {Reply(Body("-15"))}, true, std::nullopt},
      {"empty quotes", {Reply(Body(""))}, true, std::nullopt},
      {"zero", {Reply(Body("0"))}, true, 0u},
      {"wraps in 32 bits", {Reply(Body("4294967297"))}, true, 1u},
      {"longer than 2046 bytes", {Reply("<html>" + std::string(2100, ' ') + Body("7"))}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnector connector;
    FakeScript script;
    for (const auto& s : c.segments) script.Send(s);
    auto connection = Connect(connector, script);
    const TimeReply reply = ReadTimeReply(*connection, 1000);
    EXPECT_EQ(reply.complete, c.complete);
    EXPECT_LE(reply.bytes.size(), kReplyReadLimit);
    // The time is parsed only from a complete reply, so incomplete rows list nullopt. A time of 0
    // is a value and differs from nullopt.
    EXPECT_EQ(reply.complete ? ParseServerTime(reply.bytes) : std::nullopt, c.time);
  }
}

TEST(TimeReply, StopsAtTheAnnouncedEndTimesOutAndFails) {
  {
    FakeConnector connector;
    auto connection = Connect(connector, FakeScript().Send(Reply(Body("9")) + "TRAILING"));
    const TimeReply reply = ReadTimeReply(*connection, 1000);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.bytes, Reply(Body("9"))) << "bytes after the body are not read";
  }
  {
    FakeConnector connector;
    // The time-out comes after one header line, so the reader has bytes in hand but must still
    // report the reply as incomplete.
    auto connection = Connect(connector, FakeScript().Send("HTTP/1.1 200 OK\r\n").Then(FakeStep::kTimeOut));
    const TimeReply reply = ReadTimeReply(*connection, 1000);
    EXPECT_TRUE(reply.timedOut);
    EXPECT_FALSE(reply.complete);
  }
  {
    FakeConnector connector;
    // A full reply is queued behind the failure. A reader that went on after the failure would
    // pick it up, and bytes would hold more than "HTTP/1.1".
    auto connection = Connect(connector, FakeScript().Send("HTTP/1.1").Then(FakeStep::kFail).Send(Reply(Body("1"))));
    const TimeReply reply = ReadTimeReply(*connection, 1000);
    EXPECT_TRUE(reply.failed);
    EXPECT_EQ(reply.bytes, "HTTP/1.1");
  }
}

TEST(ReplyHeader, ReadsUpToTheBlankLineAndLeavesTheBody) {
  FakeConnector connector;
  auto connection = Connect(connector, FakeScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nBODY"));
  const ReplyHeader header = ReadReplyHeader(*connection, 1000);
  EXPECT_TRUE(header.complete);
  EXPECT_EQ(header.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
  // On success size is the length of the header including its blank line, not a status code as in
  // the failure cases below.
  EXPECT_EQ(header.size, static_cast<long>(header.bytes.size()));
  uint8_t body[8] = {};
  // The four body bytes must still be waiting on the connection: had the header reader taken more
  // than the header, the start of the file would be lost.
  EXPECT_EQ(connection->Receive(body, 1000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body), 4), "BODY");
}

TEST(ReplyHeader, EndsOnCloseFailureTimeOutAndLength) {
  struct Case {
    const char* what;
    FakeScript script;
    // 0 when the peer closed, -1 for a failure or a time-out, 1 when the limit was reached without
    // a blank line. As -1 stands for two outcomes, timedOut is needed to tell them apart.
    long size;
    bool timedOut;
  };
  // In the failed and timed-out rows a blank line waits behind the break, so a reader that carried
  // on would wrongly see a complete header.
  const Case cases[] = {
      {"closed", FakeScript().Send("HTTP/1.1 200 OK\r\n"), 0, false},
      // A failing connection is not read again and again.
      {"failed", FakeScript().Send("HTTP/1.1").Then(FakeStep::kFail).Send("\r\n\r\n"), -1, false},
      {"timed out", FakeScript().Send("HTTP/1.1").Then(FakeStep::kTimeOut).Send("\r\n\r\n"), -1, true},
      {"2046 bytes without a blank line", FakeScript().Send(std::string(5000, 'x')), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnector connector;
    auto connection = Connect(connector, c.script);
    const ReplyHeader header = ReadReplyHeader(*connection, 1000);
    EXPECT_FALSE(header.complete);
    EXPECT_EQ(header.size, c.size);
    EXPECT_EQ(header.timedOut, c.timedOut);
    EXPECT_LE(header.bytes.size(), kReplyReadLimit);
  }
}

TEST(ReplyHeader, StatusChunkingAndLength) {
  struct Case {
    std::string header;
    int status;
    bool chunked;
    bool badLength;
    // -1 when the header gives no usable length, which keeps a missing length apart from a real
    // length of 0.
    int64_t length;
  };
  // The status must be exactly three digits, so 2000 and 20x give 0, while a missing reason phrase
  // is fine. Chunked is found inside a list and in either case. A length of twenty nines does not
  // fit in int64_t and is bad, not cut down. Of two different lengths the first, 5, is kept but
  // marked bad. X-Content-Length does not count, since the whole field name has to match.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200, false, false, 1234},
      {"HTTP/1.0 200\r\n\r\n", 200, false, false, -1},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, false, false, 0},
      {"HTTP/1.1 2000 OK\r\n\r\n", 0, false, false, -1},
      {"HTX/1.1 200 OK\r\n\r\n", 0, false, false, -1},
      {"HTTP/1.1 20x OK\r\n\r\n", 0, false, false, -1},
      {"", 0, false, false, -1},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n", 200, true, false, -1},
      {"HTTP/1.1 200 OK\r\nContent-length:   77  \r\n\r\n", 200, false, false, 77},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", 200, false, true, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 200, false, true, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 200, false, true, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 200, false, true, 5},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", 200, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ReplyFacts facts = ParseReplyHeader(c.header);
    EXPECT_EQ(facts.status, c.status);
    EXPECT_EQ(facts.chunked, c.chunked);
    EXPECT_EQ(facts.badLength, c.badLength);
    EXPECT_EQ(facts.contentLength, c.length);
  }
}

}  // namespace
