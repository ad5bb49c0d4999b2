// The open of the HTTP file source through a scripted connection: what goes
// out in which order, byte for byte, and how each kind of refusal or server
// failure ends the open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Services/files/file_layer.h"
#include "Services/settings/settings_store.h"
#include "tests/services_files/file_source_fixture.h"
#include "tests/services_xml/tool_runner.h"
#include "tests/support/fake_http_connection.h"
#include "tests/support/file_server/request_decoder.h"

namespace {

using namespace zorl::receiver;
using zorl::test::FakeConnector;
using zorl::test::FakeScript;
using zorl::test::FakeStep;
using zorl::test::ScopedConnector;
using zorl::test::StdoutCapture;

// Must equal the number quoted in kGoodTimeReply: DecodeFilePost needs the time the server gave in
// order to decrypt the request.
constexpr uint32_t kServerTime = 1500000000;
const std::string kUrl = "http://files.example/ls/archive/cam1.zrl";

// Content-Length follows the body, so a test can vary the text and the reply stays well formed.
std::string TimeReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kGoodTimeReply = TimeReply("<html>__servertime=\"1500000000\"</html>");
// The length of 4 matches the "DATA" that tests append. It is kept apart from the data because the
// console checks expect the header alone.
const std::string kFileHeader = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

std::string FirstLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

struct SplitRequest {
  std::string head;  // through the blank line
  std::string body;
};
// The blank line stays with the head, so head and body together are again the whole request and
// body.size() is what Content-Length must state. A request without a blank line comes back as all
// head.
SplitRequest Split(const std::string& request) {
  const size_t blank = request.find("\r\n\r\n");
  if (blank == std::string::npos) return {request, ""};
  return {request.substr(0, blank + 4), request.substr(blank + 4)};
}

// Open keeps what the latest call printed in console_, replacing the text of the call before.
// Scripts are used up in the order of connections: first the time query, if there is one, then the
// file request. Tests that loop over rows set up their own connector for each row, so that the
// attempts counted belong to that row alone.
class HttpExchange : public zorl::test::FileSourceFixture {
 protected:
  FILE* Open(const std::string& name) {
    StdoutCapture capture;
    FILE* file = FS_fopen(name.c_str(), "rb");
    console_ = capture.Finish();
    return file;
  }
  FakeConnector connector_;
  ScopedConnector scoped_{&connector_};
  std::string console_;
};

// A successful open takes two connections, one for the server's time and one for the file. The
// expected log and console texts are matched literally, unusual spelling included.
TEST_F(HttpExchange, TimeQueryIsSentByteForByte) {
  connector_.Add(FakeScript().Send(kGoodTimeReply));
  connector_.Add(FakeScript().Send(kFileHeader + "DATA"));
  ASSERT_NE(Open(kUrl), nullptr);
  ASSERT_EQ(connector_.attempts().size(), 2u);
  EXPECT_EQ(connector_.attempts()[0]->host, "files.example");
  EXPECT_EQ(connector_.attempts()[0]->port, 80);
  EXPECT_EQ(connector_.attempts()[0]->sent,
            "GET /ls/tqmtime.php HTTP/1.1\r\nContent-Type: text/html\r\nHOST: files.example\r\n"
            "Connection: close\r\n\r\n");
  const std::string log = LogText();
  EXPECT_NE(log.find("HTTP open resquest, URL=" + kUrl), std::string::npos);
  EXPECT_NE(log.find("Connecting to server to get timestamp resu=0"), std::string::npos);
  EXPECT_NE(console_.find("TCP/IP #2 socket buffer size=8192\n"), std::string::npos);
  EXPECT_NE(console_.find("reply = " + kGoodTimeReply + "\n"), std::string::npos);
}

// Checks how a URL is cut up: the first path segment becomes the folder of the time query, and the
// last becomes the x parameter of the POST.
TEST_F(HttpExchange, UrlDecidesWhereEachRequestGoes) {
  struct Case {
    std::string url;
    std::string host;
    std::string timeQueryLine;  // empty: no time query
    std::string fileRequestLine;
  };
  // For /ls/archive/cam1.zrl the time query goes to /ls/ and x is cam1.zrl. With one segment,
  // /x.zrl, that segment serves as both, while the POST still goes to /ls/. Without a file name
  // there is no time query and no POST, just one GET of "/". A port in the URL stays in the host
  // string. The last row shows that the scheme's case does not matter and that a space and "&" are
  // escaped as %20 and %26.
  const Case cases[] = {
      {kUrl, "files.example", "GET /ls/tqmtime.php HTTP/1.1", "POST /ls/tqmdown.php?x=cam1.zrl HTTP/1.1"},
      {"http://files.example/x.zrl", "files.example", "GET /x.zrl/tqmtime.php HTTP/1.1",
       "POST /ls/tqmdown.php?x=x.zrl HTTP/1.1"},
      {"http://files.example/", "files.example", "", "GET / HTTP/1.1"},
      {"http://files.example", "files.example", "", "GET / HTTP/1.1"},
      {"http://files.example:8080/ls/c.zrl", "files.example:8080", "GET /ls/tqmtime.php HTTP/1.1",
       "POST /ls/tqmdown.php?x=c.zrl HTTP/1.1"},
      {"HTTP://files.example/ls/cam 1&2.zrl", "files.example", "GET /ls/tqmtime.php HTTP/1.1",
       "POST /ls/tqmdown.php?x=cam%201%262.zrl HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FakeConnector connector;
    ScopedConnector scoped(&connector);
    if (!c.timeQueryLine.empty()) connector.Add(FakeScript().Send(kGoodTimeReply));
    connector.Add(FakeScript().Send(kFileHeader + "DATA"));
    ASSERT_NE(Open(c.url), nullptr);
    const auto& attempts = connector.attempts();
    // A row without a time query must connect once only, so an unwanted query fails here before
    // any request line is compared.
    ASSERT_EQ(attempts.size(), c.timeQueryLine.empty() ? 1u : 2u);
    for (const auto& attempt : attempts) {
      EXPECT_EQ(attempt->host, c.host);
      EXPECT_EQ(attempt->port, 80);
    }
    if (!c.timeQueryLine.empty()) {
      EXPECT_EQ(FirstLine(attempts[0]->sent), c.timeQueryLine);
    }
    // back() is the file request whether there were one or two connections.
    EXPECT_EQ(FirstLine(attempts.back()->sent), c.fileRequestLine);
  }
}

// Decodes the POST with the password and the server's time and compares the fields with what was
// put in, once for each place the password can come from: an empty setting, a filled setting and
// the environment variable.
TEST_F(HttpExchange, PostCarriesTheEncryptedRequestInOneFormField) {
  // The login, like the file name below, holds characters that are special in XML, so it only
  // comes back unchanged if it is escaped on the way.
  SetProfStr("AuthLogin_dyn", "op\"<1>&");
  SetProfStr("TimeShift", "-3600");
  const std::string url = "http://files.example/ls/archive/cam \"1\".zrl";
  for (const std::string password : {"", "from-settings-pw", "environment secret 0123456789"}) {
    SCOPED_TRACE(password);
    FakeConnector connector;
    ScopedConnector scoped(&connector);
    connector.Add(FakeScript().Send(kGoodTimeReply));
    connector.Add(FakeScript().Send(kFileHeader + "DATA"));
    if (password.starts_with("environment")) {
      // The setting still holds the password of the pass before, so decoding with this one shows
      // that the environment variable wins over the setting.
      setenv(kFileServerPasswordVariable, password.c_str(), 1);
    } else {
      unsetenv(kFileServerPasswordVariable);
      SetProfStr("AuthPass_dyn", password.c_str());
    }
    ASSERT_NE(Open(url), nullptr);
    ASSERT_EQ(connector.attempts().size(), 2u);
    const auto [head, body] = Split(connector.attempts()[1]->sent);
    // The x parameter escapes the quotes as %22 and the space as %20, whereas the encrypted fields
    // checked below carry the name and URL unescaped.
    EXPECT_EQ(head, "POST /ls/tqmdown.php?x=cam%20%221%22.zrl HTTP/1.1\r\nHost: files.example\r\nContent-Length: " +
                        std::to_string(body.size()) +
                        "\r\nContent-Type: multipart/form-data; boundary=0xKhTmLbOuNdArY\r\n"
                        "Connection: close\r\n\r\n");
    // The closing boundary has two dashes on both sides; without the trailing pair a multipart
    // reader would expect another part.
    EXPECT_TRUE(body.ends_with("\r\n--0xKhTmLbOuNdArY--\r\n"));

    const auto post = file_server_test::DecodeFilePost(body, password, kServerTime);
    ASSERT_EQ(post.error, "");
    EXPECT_EQ(post.data, "FilePlayback");
    EXPECT_EQ(post.fileName, "cam \"1\".zrl");
    EXPECT_EQ(post.urlField, url);
    EXPECT_EQ(post.login, "op\"<1>&");
    EXPECT_EQ(post.timeShift, "-3600");
    // With another key the request does not come out.
    EXPECT_NE(file_server_test::DecodeFilePost(body, "x" + password, kServerTime).error, "");
    // One second's difference is enough to fail, so a wrong server time cannot go unnoticed.
    EXPECT_NE(file_server_test::DecodeFilePost(body, password, kServerTime + 1).error, "");

    // The XML is checked for well-formedness only where xmllint is installed; elsewhere this part
    // is skipped and the test can still pass.
    if (services_test::HaveTool("xmllint")) {
      services_test::TempDir dir;
      services_test::WriteFile(dir / "command.xml", post.command);
      services_test::WriteFile(dir / "envelope.xml", post.envelope);
      EXPECT_EQ(services_test::RunTool("xmllint --noout '" + (dir / "command.xml").string() + "' 2>&1").status, 0)
          << post.command;
      EXPECT_EQ(services_test::RunTool("xmllint --noout '" + (dir / "envelope.xml").string() + "' 2>&1").status, 0)
          << post.envelope;
    }
    // The console shows the complete request as sent, which is why the password is searched for
    // there as well.
    EXPECT_NE(console_.find("sending HTTP POST resquest:\r\n" + connector.attempts()[1]->sent), std::string::npos);
    EXPECT_NE(console_.find("Reply [" + std::to_string(kFileHeader.size()) + "]:\r\n" + kFileHeader),
              std::string::npos);
    // An empty string is found at position 0 of any text, so these checks would fail for the empty
    // password.
    if (!password.empty()) {
      EXPECT_EQ(console_.find(password), std::string::npos) << "the password reached the console";
      EXPECT_EQ(LogText().find(password), std::string::npos) << "the password reached the log";
      EXPECT_EQ(connector.attempts()[1]->sent.find(password), std::string::npos) << "the password went out in clear";
    }
  }
}

// Without the server's time the open goes on with a plain GET of the full path, with no encrypted
// form. This holds whether the time query could not connect, stalled, or brought a reply without a
// usable time.
TEST_F(HttpExchange, FallbackGetWhenTheServerTimeIsMissing) {
  const std::string get =
      "GET /ls/archive/cam1.zrl HTTP/1.1\r\nContent-Type: application/octet-stream\r\nHOST: files.example\r\n"
      "Connection: close\r\n\r\n";
  struct Case {
    const char* what;
    FakeScript timeScript;
    const char* logLine;
  };
  // The second row has digits but no closing quote: a cut-off "15" must not be taken as the time.
  // Refused and timed-out connections fall back too, unlike a failed host look-up, which ends the
  // open.
  const Case cases[] = {
      {"no __servertime", FakeScript().Send(TimeReply("<html>none</html>")), "no server time in the reply"},
      {"no closing quote", FakeScript().Send(TimeReply("__servertime=\"15")), "no server time in the reply"},
      {"time reply over 2046 bytes", FakeScript().Send(TimeReply(std::string(3000, 'x'))),
       "no server time in the reply"},
      {"time reply stalls", FakeScript().Send("HTTP/1.1 200").Then(FakeStep::kTimeOut), "time reply timed out"},
      {"connect refused", FakeScript{ConnectResult::kConnectFailed, {}},
       "Connecting to server to get timestamp failed. trying to get the file directly"},
      {"connect times out", FakeScript{ConnectResult::kTimedOut, {}}, "timed out after 500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnector connector;
    ScopedConnector scoped(&connector);
    connector.Add(c.timeScript);
    connector.Add(FakeScript().Send(kFileHeader + "DATA"));
    FILE* file = Open(kUrl);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(connector.attempts().size(), 2u);
    EXPECT_EQ(connector.attempts()[1]->sent, get);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    EXPECT_NE(console_.find("Received reply size=" + std::to_string(kFileHeader.size()) + ",\r\n" + kFileHeader),
              std::string::npos);
    char data[4];
    // One item of 4 is the whole body, so this also shows that reading the header took none of the
    // data behind it.
    EXPECT_EQ(FS_fread(data, 4, 1, file), 1u);
    EXPECT_EQ(std::string(data, 4), "DATA");
  }
}

// These names are turned down before the first connection. The checks matter because the name goes
// into request lines and log lines, where a line break would start a new header field or log
// entry.
TEST_F(HttpExchange, RefusedNamesSendNothing) {
  struct Case {
    std::string url;
    const char* logLine;
  };
  // The last name has 24 + 1100 + 4 = 1128 characters, over the limit of 1023. The second row
  // shows that the scheme is compared without regard to case.
  const Case cases[] = {
      {"https://files.example/ls/cam1.zrl", "https is not supported"},
      {"HTTPS://files.example/ls/cam1.zrl", "https is not supported"},
      {"http://files.example/ls/cam1\r\nX-Injected: yes\r\n.zrl", "control character"},
      {"http://files.example/ls/\x01.zrl", "control character"},
      {"http://files.example/ls/" + std::string(1100, 'a') + ".zrl", "longer than 1023 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    FakeConnector connector;
    ScopedConnector scoped(&connector);
    // A usable reply is ready, so the absence of attempts comes from the refusal and not from a
    // lack of scripts.
    connector.Add(FakeScript().Send(kGoodTimeReply));
    EXPECT_EQ(Open(c.url), nullptr);
    EXPECT_EQ(phttp_file, nullptr);
    EXPECT_TRUE(connector.attempts().empty()) << "a refused name must not connect";
    EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("X-Injected"), std::string::npos) << "the name split a log line";
  }
}

// The attempt count tells how far each open got: 1 when it ended at the time query, 2 when the
// file request was tried.
TEST_F(HttpExchange, FailedOpensReturnNullWithTheReasonLogged) {
  struct Case {
    const char* what;
    std::vector<FakeScript> scripts;
    size_t attempts;
    const char* logLine;
  };
  // A failed look-up stops at once, since the file request would need the same host. A reply that
  // is not HTTP is logged as status 0. A 200 is still refused when the body is chunked or the
  // length is "4a", which must not be read as 4. The overlong header never reaches its blank line,
  // so the limit of 2046 bytes has to end it.
  const Case cases[] = {
      {"host look-up fails", {FakeScript{ConnectResult::kLookupFailed, {}}}, 1, "cannot be resolved"},
      {"status 404", {FakeScript().Send(kGoodTimeReply), FakeScript().Send("HTTP/1.1 404 Not Found\r\n\r\n")}, 2,
       "status 404"},
      {"status 500 on the fallback GET",
       {FakeScript().Send(TimeReply("none")), FakeScript().Send("HTTP/1.1 500 Oops\r\n\r\n")}, 2, "status 500"},
      {"not HTTP", {FakeScript().Send(kGoodTimeReply), FakeScript().Send("hello\r\n\r\n")}, 2, "status 0"},
      {"chunked",
       {FakeScript().Send(kGoodTimeReply),
        FakeScript().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nDATA\r\n0\r\n\r\n")},
       2, "chunked"},
      {"bad Content-Length",
       {FakeScript().Send(kGoodTimeReply), FakeScript().Send("HTTP/1.1 200 OK\r\nContent-Length: 4a\r\n\r\n")}, 2,
       "Content-Length"},
      {"header stalls", {FakeScript().Send(kGoodTimeReply), FakeScript().Send("HTTP/1.1 200").Then(FakeStep::kTimeOut)},
       2, "reply header timed out after 500 ms"},
      {"closed before the header ended", {FakeScript().Send(kGoodTimeReply), FakeScript().Send("HTTP/1.1 200 OK\r\n")},
       2, "connection ended before the reply header"},
      {"header over 2046 bytes",
       {FakeScript().Send(kGoodTimeReply), FakeScript().Send("HTTP/1.1 200 OK\r\nX: " + std::string(3000, 'y'))}, 2,
       "longer than 2046 bytes"},
      {"file request cannot connect", {FakeScript().Send(kGoodTimeReply), FakeScript{ConnectResult::kConnectFailed, {}}},
       2, "cannot connect to files.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnector connector(c.scripts);
    ScopedConnector scoped(&connector);
    EXPECT_EQ(Open(kUrl), nullptr);
    EXPECT_EQ(connector.attempts().size(), c.attempts);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
  }
}

TEST_F(HttpExchange, NamesThatAreNotUrlsOpenLocalFiles) {
  // The relative name lands in the fixture's temporary folder, which SetUp made the current one.
  zorl::test::WriteWholeFile("httpdata.bin", "local bytes");
  FILE* file = Open("httpdata.bin");
  ASSERT_NE(file, nullptr);
  char data[11];
  EXPECT_EQ(FS_fread(data, 1, sizeof data, file), sizeof data);
  EXPECT_EQ(std::string(data, sizeof data), "local bytes");
  // The read before took exactly the 11 bytes present. As with stdio, the end flag is only sure to
  // be set once a read goes past the end, hence one more byte is asked for.
  EXPECT_EQ(FS_fread(data, 1, 1, file), 0u);
  EXPECT_NE(FS_feof(file), 0);
  EXPECT_EQ(FS_idle(file), 0);
  EXPECT_EQ(FS_fclose(file), 0);
  // No connection was tried, so a name without an HTTP scheme stays off the network.
  EXPECT_TRUE(connector_.attempts().empty());
  EXPECT_EQ(Open("no-such-file.zrl"), nullptr);
}

}  // namespace
