// The HTTP file source against the test file server on 127.0.0.1:80 inside
// the private network namespace that the ctest fixture made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "Services/files/file_layer.h"
#include "tests/services_files/file_source_fixture.h"
#include "tests/services_xml/tool_runner.h"
#include "tests/support/file_server/netns_guard.h"
#include "tests/support/file_server/test_file_server.h"

namespace {

using namespace zorl::receiver;
using file_server_test::Fault;
using file_server_test::FileServer;
using file_server_test::FileServerOptions;
using zorl::test::StdoutCapture;

// Runs the HTTP file source end to end through FS_fopen. The fixture writes a recording into its
// folder, Serve starts a FileServer on that folder, and Fetch reads a URL and returns an md5sum to
// compare with the recording's. What the server saw is checked through its request list or
// connection count, and what the source reported through the log text. Tests that read the request
// list stop the server first. The reason for skipping is shared by the whole suite, while the
// recording and the captured console text belong to one test.
constexpr char kUrl[] = "http://127.0.0.1/ls/archive/cam1.zrl";

// md5sum prints 32 hex digits and then the file name, so the first 32 characters are the sum. The
// path stands in single quotes in the shell command and must not hold one itself.
std::string Md5Sum(const std::string& path) {
  const auto result = services_test::RunTool("md5sum '" + path + "'");
  EXPECT_EQ(result.status, 0);
  return result.output.substr(0, 32);
}

class FileServerTest : public zorl::test::FileSourceFixture {
 protected:
  // Runs once before the first test. An empty string means the tests can run; other text is the
  // reason SetUp gives for skipping.
  static void SetUpTestSuite() { skipReason_ = new std::string(file_server_test::EnterTestNetworkNamespace()); }
  static void TearDownTestSuite() { delete skipReason_; }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so neither the base SetUp nor the test body runs.
    // GoogleTest still calls TearDown, which is why that checks the reason again before it calls
    // the base class.
    if (!skipReason_->empty()) GTEST_SKIP() << *skipReason_;
    FileSourceFixture::SetUp();
    // A recording of random bytes, a whole number of 1000-byte items.
    std::mt19937 random(39);
    // 256000 bytes are 256 items. The fixed seed gives the same bytes in each run. The size also
    // ties in with the kCloseMidBody case below, whose log line counts 128000 missing bytes, half
    // of the file: change both together.
    std::string bytes(256000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    zorl::test::WriteWholeFile(folder_.path() + "/cam1.zrl", bytes);
    fileMd5_ = Md5Sum(folder_.path() + "/cam1.zrl");
  }

  void TearDown() override {
    if (skipReason_->empty()) FileSourceFixture::TearDown();
  }

  // The caller owns the running server. A failed start is recorded with EXPECT, because ASSERT
  // cannot be used in a function that returns a value, so the test goes on and the server is
  // returned even then.
  std::unique_ptr<FileServer> Serve(Fault fault, const std::string& password = "") {
    FileServerOptions options;
    options.folder = folder_.path();
    options.password = password;
    options.fault = fault;
    auto server = std::make_unique<FileServer>(options);
    const std::string error = server->Start();
    EXPECT_EQ(error, "");
    return server;
  }

  // Opens the URL and reads the whole file; the md5sum of what was read, or
  // "no open" when the open failed.
  std::string Fetch(const std::string& url = kUrl) {
    StdoutCapture capture;
    FILE* file = FS_fopen(url.c_str(), "rb");
    std::string md5 = "no open";
    if (file) {
      zorl::test::WriteWholeFile(folder_.path() + "/fetched", ReadAll(file));
      // Expected after each successful open, also when the server closed early and fewer bytes
      // came. Such a short file gives a different md5sum rather than "no open".
      EXPECT_NE(FS_feof(file), 0);
      FS_fclose(file);
      md5 = Md5Sum(folder_.path() + "/fetched");
    }
    // Appended, not replaced, so a test that fetches several times can search the output of all
    // its fetches so far.
    console_ += capture.Finish();
    return md5;
  }

  static std::string* skipReason_;
  std::string fileMd5_;
  std::string console_;
};

std::string* FileServerTest::skipReason_ = nullptr;

TEST_F(FileServerTest, EncryptedRequestFetchesTheRecording) {
  const std::string secret = "Zorl-Files-Secret#7";
  // The empty password has to come first: the second round sets the environment variable and
  // nothing in the loop unsets it, so in the other order the source would still use the secret
  // against a server that expects none.
  for (const std::string& password : {std::string(), secret}) {
    SCOPED_TRACE(password.empty() ? "empty password" : "password from the environment");
    if (!password.empty()) setenv(kFileServerPasswordVariable, password.c_str(), 1);
    auto server = Serve(Fault::kNone, password);
    EXPECT_EQ(Fetch(), fileMd5_);
    server->Stop();
    const auto requests = server->Requests();
    // ASSERT, since the lines below index both entries: the time query comes first and the file
    // request second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, "time");
    EXPECT_EQ(requests[1].kind, "post");
    EXPECT_EQ(requests[1].error, "");
    EXPECT_EQ(requests[1].status, 200);
    services_test::TempDir dir;
    services_test::WriteFile(dir / "request.xml", requests[1].command);
    // With --noout xmllint only reports whether the command parses as XML, and its exit status is
    // 0 when it does.
    EXPECT_EQ(services_test::RunTool("xmllint --noout '" + (dir / "request.xml").string() + "' 2>&1").status, 0)
        << requests[1].command;
    // The search makes sense only for a real password: find("") returns 0, not npos, so the checks
    // would fail for the empty one.
    if (!password.empty()) {
      EXPECT_EQ(console_.find(password), std::string::npos) << "the password reached the console";
      EXPECT_EQ(LogText().find(password), std::string::npos) << "the password reached the log";
      for (const auto& request : requests) EXPECT_EQ(request.bytes.find(password), std::string::npos);
    }
  }
}

TEST_F(FileServerTest, WrongPasswordIsRefusedByTheServer) {
  setenv(kFileServerPasswordVariable, "not the password", 1);
  auto server = Serve(Fault::kNone, "the password");
  EXPECT_EQ(Fetch(), "no open");
  server->Stop();
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The time query is still made, so the refusal is the answer to the second request.
  EXPECT_EQ(requests[1].status, 403);
  EXPECT_NE(LogText().find("status 403"), std::string::npos);
}

TEST_F(FileServerTest, EveryFaultModeEndsWithALogLine) {
  struct Case {
    Fault fault;
    bool fetched;         // the whole file arrives
    const char* request;  // kind of the file request
    const char* logLine;
  };
  // Where the time reply gives no usable server time, as in the first three rows, the source falls
  // back to a plain GET, and that can still fetch the file. The "post" rows got their server time,
  // so what fails there is the file reply itself.
  const Case cases[] = {
      {Fault::kNoTime, true, "get", "no server time in the reply"},
      {Fault::kNoClosingQuote, true, "get", "no server time in the reply"},
      {Fault::kLongTimeReply, true, "get", "no server time in the reply"},
      {Fault::kContentLengthLast, true, "post", "Connecting to server to get timestamp resu=0"},
      {Fault::kStallAfterAccept, false, "stalled", "reply header timed out"},
      {Fault::kTrickle, false, "get", "reply header timed out"},
      {Fault::kKeepAlive, true, "post", "Connecting to server to get timestamp resu=0"},
      {Fault::kNotFound, false, "post", "status 404"},
      {Fault::kChunked, false, "post", "chunked reply"},
      {Fault::kCloseMidBody, false, "post", "closed the connection 128000 bytes before the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(file_server_test::FaultName(c.fault));
    auto server = Serve(c.fault);
    const auto start = std::chrono::steady_clock::now();
    const std::string md5 = Fetch();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time-outs are 500 ms: a fault mode that waited for the 15 s
    // defaults, or forever, would show here.
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    server->Stop();
    if (c.fetched) {
      EXPECT_EQ(md5, fileMd5_);
    } else {
      // Holds for both kinds of failure: "no open" when the open failed, and the md5sum of a
      // shortened file when the transfer broke off.
      EXPECT_NE(md5, fileMd5_);
    }
    const auto requests = server->Requests();
    // At least two, because back() must be the file request and not the time query that went
    // before it.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().kind, c.request);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    if (c.fault == Fault::kStallAfterAccept || c.fault == Fault::kTrickle) {
      EXPECT_NE(LogText().find("time reply timed out after 500 ms"), std::string::npos);
      // The stalled server still got the fallback GET.
      EXPECT_TRUE(requests.back().bytes.starts_with("GET /ls/archive/cam1.zrl HTTP/1.1\r\n"));
    }
    if (c.fault == Fault::kKeepAlive) {
      EXPECT_EQ(LogText().find("sent nothing"), std::string::npos);
    }
  }
}

TEST_F(FileServerTest, RefusedNamesMakeNoConnection) {
  // The server runs although no request is expected: only with a listener there does a count of 0
  // show that the source itself turned the names down.
  auto server = Serve(Fault::kNone);
  // Copied unchanged into a request, the CR LF in the second name would end the request line and
  // make "X: y.zrl" a header field. The third name tries a line feed alone.
  for (const std::string url : {"https://127.0.0.1/ls/archive/cam1.zrl", "http://127.0.0.1/ls/cam1\r\nX: y.zrl",
                                "http://127.0.0.1/ls/\ncam1.zrl"}) {
    EXPECT_EQ(Fetch(url), "no open") << url;
  }
  // Give a stray connection time to be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server->Connections(), 0);
  EXPECT_NE(LogText().find("https is not supported"), std::string::npos);
  EXPECT_NE(LogText().find("control character"), std::string::npos);
}

TEST_F(FileServerTest, MissingHostFailsTheOpen) {
  auto server = Serve(Fault::kNone);
  // The top-level domain .invalid is reserved and never resolves in public DNS, so the open fails
  // at name lookup, before a connection to the running server.
  EXPECT_EQ(Fetch("http://no-such-host.invalid/ls/cam1.zrl"), "no open");
  EXPECT_EQ(server->Connections(), 0);
  EXPECT_NE(LogText().find("cannot be resolved"), std::string::npos);
}

}  // namespace
