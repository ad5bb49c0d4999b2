// The request texts the HTTP file source sends: the time query, the
// encrypted file request (a multipart form POST) and the plain GET used when
// the server's clock cannot be read. Every request asks the server to close
// the connection after its reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Services/files/http_url.h"

namespace zorl::receiver {

inline constexpr char kFormBoundary[] = "0xKhTmLbOuNdArY";
inline constexpr char kFileRequestPath[] = "/ls/tqmdown.php?x=";

// "GET <time-query path> HTTP/1.1", Content-Type text/html, HOST.
std::string TimeQueryRequest(const HttpUrl& url);

// <command data="FilePlayback" fname="..." /> in a request text.
std::string FileRequestXml(std::string_view fileName);

// What goes into the form field: the envelope with the encrypted file
// request, the whole URL, the login and the time shift, all escaped.
std::string FileRequestEnvelope(std::string_view url, std::string_view fileName, std::string_view login,
                                std::string_view password, uint32_t serverTime, std::string_view timeShift);

// The multipart body holding the letters of the envelope in its one field.
std::string FilePostBody(std::string_view letters);

// The POST of the file request with the body after its header.
std::string FilePostRequest(const HttpUrl& url, std::string_view body);

// "GET <path> HTTP/1.1", Content-Type application/octet-stream, HOST; a URL
// without a path asks for "/".
std::string FallbackGetRequest(const HttpUrl& url);

}  // namespace zorl::receiver
