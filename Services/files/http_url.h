// Names the file layer hands to the HTTP file source, and how such a URL is
// cut into the parts the exchange sends.
#pragma once

#include <string>
#include <string_view>

namespace zorl::receiver {

// Host, path and file name are each held to this many characters.
constexpr size_t kHttpUrlPartLimit = 1023;

struct HttpUrl {
  bool https = false;         // the scheme is "https://" (any case)
  std::string host;           // after the scheme, up to the first slash; a colon stays in it
  std::string path;           // from that slash to the end; empty without one
  std::string fileName;       // after the last slash or backslash of the URL
  std::string timeQueryPath;  // path's first character and first segment, then "/tqmtime.php"
  bool timeQuery = false;     // the first character and segment are longer than one character
};

// True when the name begins with "http://" or "https://" in any mix of case.
bool IsHttpName(std::string_view name);

// Cuts the URL as the file server expects: the scheme part runs through the
// first pair of slashes (or of backslashes) at index 2 or later, and no
// port is parsed (the port is always 80).
HttpUrl SplitHttpUrl(std::string_view url);

// Why the URL cannot be sent, or empty when it can: a control byte (CR, LF,
// any byte below 32 and DEL) could split a request line; parts longer than
// kHttpUrlPartLimit are beyond what the exchange handles.
std::string HttpUrlProblem(std::string_view url, const HttpUrl& parts);

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other
// byte becomes %XX.
std::string PercentEncode(std::string_view text);

}  // namespace zorl::receiver
