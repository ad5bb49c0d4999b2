// Which names go to the HTTP source, and how a URL is cut into host, path,
// file name and time-query path.
#include <gtest/gtest.h>

#include <string>

#include "Services/files/http_url.h"

namespace {

using zorl::receiver::HttpUrlProblem;
using zorl::receiver::IsHttpName;
using zorl::receiver::PercentEncode;
using zorl::receiver::SplitHttpUrl;

// Checks the pure string functions behind the HTTP source, with tables of input and expected
// result and no connection. IsHttpName picks the names that are URLs, SplitHttpUrl cuts one into
// parts, HttpUrlProblem judges a URL together with its parts, and PercentEncode makes text fit for
// a URL. Splitting does not refuse anything in these tables, so the refusal of unsuitable URLs is
// tested apart from it.
TEST(HttpUrl, OnlyHttpAndHttpsSchemesGoToTheHttpSource) {
  const std::pair<const char*, bool> cases[] = {
      {"http://host/a.zrl", true},   {"HTTP://host/a.zrl", true},  {"Http://host/a.zrl", true},
      {"https://host/a.zrl", true},  {"hTtPs://host/a", true},     {"httpdata.bin", false},
      {"http.zrl", false},           {"http:/host/a", false},      {"http:\\\\host\\a", false},
      {"httpx://host/a", false},     {"ftp://host/a", false},      {"", false},
      {"/tmp/http://x", false},
  };
  for (const auto& [name, http] : cases) EXPECT_EQ(IsHttpName(name), http) << name;
}

TEST(HttpUrl, SplitsHostPathFileNameAndTimeQueryPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    const char* fileName;
    bool timeQuery;
    const char* timeQueryPath;
    bool https;
  };
  // The time query goes to the first path segment plus "/tqmtime.php": "/ls/archive/cam1.zrl"
  // gives "/ls/tqmtime.php", and "/x.zrl", having one segment, gives "/x.zrl/tqmtime.php". A
  // backslash ends a segment just as a slash does. The port stays part of the host. With no path
  // at all the host text becomes the file name, and there is no time query.
  const Case cases[] = {
      {"http://files.example/ls/archive/cam1.zrl", "files.example", "/ls/archive/cam1.zrl", "cam1.zrl", true,
       "/ls/tqmtime.php", false},
      {"http://files.example/x.zrl", "files.example", "/x.zrl", "x.zrl", true, "/x.zrl/tqmtime.php", false},
      {"http://files.example/", "files.example", "/", "", false, "", false},
      {"http://files.example", "files.example", "", "files.example", false, "", false},
      {"http://files.example:8080/ls/cam.zrl", "files.example:8080", "/ls/cam.zrl", "cam.zrl", true,
       "/ls/tqmtime.php", false},
      {"HTTPS://files.example/ls/cam.zrl", "files.example", "/ls/cam.zrl", "cam.zrl", true, "/ls/tqmtime.php", true},
      {"hTTps://files.example/a", "files.example", "/a", "a", true, "/a/tqmtime.php", true},
      {"http:\\\\files.example\\ls\\cam.zrl", "files.example", "\\ls\\cam.zrl", "cam.zrl", true,
       "\\ls/tqmtime.php", false},
      {"http://h/ls\\sub/c.zrl", "h", "/ls\\sub/c.zrl", "c.zrl", true, "/ls/tqmtime.php", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = SplitHttpUrl(c.url);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.fileName, c.fileName);
    EXPECT_EQ(parts.timeQuery, c.timeQuery);
    // Without a time query the path has no meaning, so the empty strings in those rows are not
    // compared.
    if (c.timeQuery) {
      EXPECT_EQ(parts.timeQueryPath, c.timeQueryPath);
    }
    EXPECT_EQ(parts.https, c.https);
  }
}

TEST(HttpUrl, RefusesControlBytesAndOverlongParts) {
  const std::string part1023(1023, 'a');
  const std::string part1024(1024, 'a');
  // Host and path may each have up to 1023 characters. The path counts its leading slash, hence
  // substr(1): "/" plus 1022 letters is 1023 and passes, "/" plus 1023 is 1024 and fails. The zero
  // byte is appended to a std::string because a plain literal would end there.
  const std::pair<std::string, bool> cases[] = {
      {"http://h/ls/a.zrl", true},
      {"http://h/ls/a\r\nX-Injected: 1.zrl", false},
      {"http://h/ls/a\n.zrl", false},
      {"http://h/ls/a\t.zrl", false},
      {std::string("http://h/ls/a") + '\x7f' + ".zrl", false},
      {std::string("http://h/ls/a") + '\0' + ".zrl", false},
      {"http://" + part1023 + "/a", true},
      {"http://" + part1024 + "/a", false},
      {"http://h/" + part1023.substr(1), true},
      {"http://h/" + part1024.substr(1), false},
  };
  for (const auto& [url, acceptable] : cases) {
    EXPECT_EQ(HttpUrlProblem(url, SplitHttpUrl(url)).empty(), acceptable) << url.substr(0, 40);
  }
}

TEST(HttpUrl, PercentEncodesEverythingButUnreservedCharacters) {
  // Encoding works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. The slash is encoded
  // too, so a whole path passed in would lose its separators, and "%" becomes %25, so encoding
  // twice changes the text again.
  const std::pair<std::string, std::string> cases[] = {
      {"cam1.zrl", "cam1.zrl"},
      {"A-Z_a~z.9", "A-Z_a~z.9"},
      {"cam 1&x=2.zrl", "cam%201%26x%3D2.zrl"},
      {"a/b?c#d%", "a%2Fb%3Fc%23d%25"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(PercentEncode(text), encoded) << text;
}

}  // namespace
