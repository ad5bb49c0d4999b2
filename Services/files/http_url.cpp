/*
 * Takes a URL apart into the pieces the requests need, judges whether they can be used, and
 * encodes text for a request line. Splitting never fails: a text that does not fit the pattern
 * just leaves parts empty, and the separate check reports control characters and parts that are
 * too long. Slashes and backslashes both count as separators.
 */
#include "Services/files/http_url.h"

#include <algorithm>

namespace zorl::receiver {
namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Only the text is folded, so the prefix has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsHttpName(std::string_view name) {
  return StartsWithNoCase(name, "http://") || StartsWithNoCase(name, "https://");
}

HttpUrl SplitHttpUrl(std::string_view url) {
  HttpUrl parts;
  // Without a double separator the whole text counts as the scheme, and host and path stay empty.
  size_t schemeEnd = url.size();
  for (size_t i = 2; i + 1 < url.size(); ++i) {
    if ((url[i] == '/' && url[i + 1] == '/') || (url[i] == '\\' && url[i + 1] == '\\')) {
      schemeEnd = i + 2;
      break;
    }
  }
  const std::string_view scheme = url.substr(0, schemeEnd);
  parts.https = scheme.size() == 8 && StartsWithNoCase(scheme, "https://");

  const std::string_view rest = url.substr(schemeEnd);
  const size_t slash = std::find_if(rest.begin(), rest.end(), IsSlash) - rest.begin();
  parts.host = rest.substr(0, slash);
  if (slash < rest.size()) parts.path = rest.substr(slash);

  const auto last = std::find_if(url.rbegin(), url.rend(), IsSlash);
  // The base of the reverse iterator is the position just after the last separator, so a URL that
  // ends in one has an empty file name.
  parts.fileName = last == url.rend() ? std::string(url) : std::string(last.base(), url.end());

  if (!parts.path.empty()) {
    const std::string_view path = parts.path;
    // Starts after the path's leading separator, which would otherwise be found at once. A path
    // such as "//x" has an empty first segment and so gets no time query.
    const size_t segmentEnd = std::find_if(path.begin() + 1, path.end(), IsSlash) - path.begin();
    const std::string_view prefix = path.substr(0, segmentEnd);
    parts.timeQuery = prefix.size() > 1;
    parts.timeQueryPath = std::string(prefix) + "/tqmtime.php";
  }
  return parts;
}

std::string HttpUrlProblem(std::string_view url, const HttpUrl& parts) {
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    // A line break in the URL would end a header line early and change the request it is copied
    // into.
    if (b < 32 || b == 127) return "the URL holds a control character";
  }
  if (parts.host.size() > kHttpUrlPartLimit) return "the host name is longer than 1023 characters";
  if (parts.path.size() > kHttpUrlPartLimit) return "the path is longer than 1023 characters";
  if (parts.fileName.size() > kHttpUrlPartLimit) return "the file name is longer than 1023 characters";
  return {};
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Must be unsigned: a byte from 128 up could be negative as a char and index outside the hex
    // table. A space, 32, becomes "%20".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace zorl::receiver
