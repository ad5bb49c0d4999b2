// FS_fread on the HTTP source: items counted across split segments, short
// reads at the end, reads bounded by Content-Length and by time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/files/file_layer.h"
#include "tests/services_files/file_source_fixture.h"
#include "tests/support/fake_http_connection.h"

namespace {

using namespace zorl::receiver;
using zorl::test::FakeConnector;
using zorl::test::FakeScript;
using zorl::test::FakeStep;
using zorl::test::ScopedConnector;
using zorl::test::StdoutCapture;

// Opens one scripted connection per OpenWith and reads from it with FS_fread. connector_ is
// declared before scoped_, which takes its address, and so outlives it.
class HttpRead : public zorl::test::FileSourceFixture {
 protected:
  // Opens "http://h/" (no time query) on a reply with the given header
  // fields and then the body steps.
  FILE* OpenWith(const std::string& fields, const std::vector<FakeStep>& body) {
    FakeScript script;
    // Each field must bring its own line end; the last "\r\n" is the blank line that ends the
    // header. With empty fields the body has no stated length, and only a close, failure or
    // time-out ends it.
    script.Send("HTTP/1.1 200 OK\r\n" + fields + "\r\n");
    for (const auto& step : body) script.steps.push_back(step);
    connector_.Add(script);
    StdoutCapture quiet;
    return FS_fopen("http://h/", "rb");
  }
  // The sizes asked for by each receive on the latest connection, header included. Needs an
  // earlier OpenWith, since back() on an empty list is undefined.
  const std::vector<size_t>& Asks() const { return connector_.attempts().back()->receiveAsks; }

  FakeConnector connector_;
  ScopedConnector scoped_{&connector_};
};

FakeStep Bytes(std::string b) { return {FakeStep::kBytes, std::move(b)}; }

TEST_F(HttpRead, CountsCompleteItemsAcrossSegments) {
  struct Case {
    const char* what;
    std::vector<FakeStep> body;
    size_t size, count;
    size_t items;
    bool eof;
    std::string stored;  // the bytes of the complete items
  };
  // In the failure row a "d" waits behind the failure and would complete the item, so 0 items
  // shows that the read does not go on past it. In "close in the third item" ten bytes at size 4
  // make two items, "abcdefgh"; the "ij" left over is not counted. A count or size of 0 sets the
  // end flag although bytes are waiting.
  const Case cases[] = {
      {"one item in two segments", {Bytes("ab"), Bytes("cd")}, 4, 1, 1, false, "abcd"},
      {"close after 3 of 4 bytes", {Bytes("abc")}, 4, 1, 0, true, ""},
      {"failure after 3 of 4 bytes", {Bytes("abc"), {FakeStep::kFail, ""}, Bytes("d")}, 4, 1, 0, true, ""},
      {"three items over odd segments", {Bytes("a"), Bytes("bcd"), Bytes("ef"), Bytes("ghijkl")}, 4, 3, 3, false,
       "abcdefghijkl"},
      {"close in the third item", {Bytes("abcdefghij")}, 4, 3, 2, true, "abcdefgh"},
      {"count of 0", {Bytes("abcd")}, 4, 0, 0, true, ""},
      {"item size of 0", {Bytes("abcd")}, 0, 4, 0, true, ""},
      {"stops at count", {Bytes("abcdefgh")}, 2, 2, 2, false, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE* file = OpenWith("", c.body);
    ASSERT_NE(file, nullptr);
    // Marks where the header's receives stop, so that the loop below judges only those of the
    // body.
    const size_t headerAsks = Asks().size();
    // The 8 extra bytes hold the guard character checked below and keep the buffer non-empty when
    // size x count is 0.
    std::vector<char> buffer(c.size * c.count + 8, '#');
    EXPECT_EQ(FS_fread(buffer.data(), c.size, c.count, file), c.items);
    EXPECT_EQ(FS_feof(file) != 0, c.eof);
    EXPECT_EQ(std::string(buffer.data(), c.stored.size()), c.stored);
    EXPECT_EQ(buffer[c.size * c.count], '#') << "wrote past size x count";
    // No receive asks for more than the rest of the current item.
    for (size_t i = headerAsks; i < Asks().size(); ++i) EXPECT_LE(Asks()[i], c.size);
    FS_fclose(file);
  }
}

TEST_F(HttpRead, ContentLengthEndsTheFileEvenOnAnOpenConnection) {
  // The server keeps the connection open with more bytes behind the body.
  FILE* file = OpenWith("Content-Length: 6\r\n", {Bytes("abcdefEXTRA"), {FakeStep::kTimeOut, ""}});
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  // Six bytes hold one item of 4; the remaining "ef" cannot fill a second, so the result is 1 with
  // the end flag set.
  EXPECT_EQ(FS_fread(buffer, 4, 2, file), 1u);
  EXPECT_NE(FS_feof(file), 0);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // Five bytes still wait on the connection, but none may be handed out as file data.
  EXPECT_EQ(FS_fread(buffer, 1, 8, file), 0u);
  for (size_t ask : Asks()) EXPECT_LE(ask, 4u);
  EXPECT_EQ(LogText().find("sent nothing"), std::string::npos) << "the end came from the length, not a time-out";
}

TEST_F(HttpRead, EarlyCloseAndSilenceEndTheReadWithALogLine) {
  {
    FILE* file = OpenWith("Content-Length: 100\r\n", {Bytes("abcdefgh")});
    ASSERT_NE(file, nullptr);
    char buffer[100];
    // Eight of the 100 promised bytes arrive: two items, and 100 - 8 = 92 missing in the log line.
    EXPECT_EQ(FS_fread(buffer, 4, 25, file), 2u);
    EXPECT_NE(FS_feof(file), 0);
    EXPECT_NE(LogText().find("closed the connection 92 bytes before the end of the file"), std::string::npos);
  }
  {
    FILE* file = OpenWith("", {Bytes("abcdef"), {FakeStep::kTimeOut, ""}, Bytes("gh")});
    ASSERT_NE(file, nullptr);
    char buffer[8];
    // "abcd" is complete before the silence. "ef" is not, and the "gh" scripted after the time-out
    // must not complete it. The 500 in the log line is kTestReceiveTimeoutMs.
    EXPECT_EQ(FS_fread(buffer, 4, 2, file), 1u);
    EXPECT_NE(FS_feof(file), 0);
    EXPECT_NE(LogText().find("the file server sent nothing for 500 ms"), std::string::npos);
  }
}

TEST_F(HttpRead, CloseKeepsTheSourceAndLaterReadsEndAtOnce) {
  FILE* file = OpenWith("", {Bytes("abcdefgh")});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FS_feof(file), 0);
  EXPECT_EQ(FS_fclose(file), 0);
  // The object outlives FS_fclose, which is why the handle can still be used below. All eight
  // bytes were unread at the close, so the 0 items come from closing and not from running out of
  // data.
  EXPECT_EQ(phttp_file, reinterpret_cast<HTTSRC*>(file)) << "the source stays";
  char buffer[4];
  EXPECT_EQ(FS_fread(buffer, 4, 1, file), 0u);
  EXPECT_NE(FS_feof(file), 0);
}

}  // namespace
