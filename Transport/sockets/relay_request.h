// Requests to the relay server that forwards a live stream: START while the
// receiver wants the stream, repeated a little more than every 3 s, and one
// STOP once the stream has been quiet for a while. Each is a single UDP
// datagram: the fixed prefix, then the encrypted envelope that carries the
// login, the password's MD5 digest text and, in START, the relay
// parameters.
//
// The password and its digest travel only inside the envelope; nothing here
// logs or prints them. The envelope is obfuscation the relay insists on,
// not protection (see README).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorl::receiver {

constexpr std::string_view kServerRequestPrefix = "QUORVALEN_TRANSPORT_CLIENT_REQUEST";
// Least time between two requests, ms.
constexpr uint32_t kServerRequestInterval = 3000;
// A request phase asks with START for at least this long, ms.
constexpr uint32_t kServerStartPhase = 15000;
// START goes on while a datagram arrived at most this long ago, ms.
constexpr uint32_t kServerDataWindow = 10000;

// The key and the pass value: Server_Password itself when it already is a
// digest text (ismd5), else its MD5 digest in lower-case hex.
std::string ServerPasswordDigest();
// The request texts, values escaped, one line each.
std::string ServerStartXML(std::string_view digest);
std::string ServerStopXML(std::string_view digest);
// The datagram for a request text: the prefix followed by its envelope
// (key: the digest, login: Server_Login, time 0), or the prefix alone when
// the login or the password is empty.
std::string ServerRequestDatagram(std::string_view xml, std::string_view digest);

// The request timer, run at the end of every receive call with the socket
// that call was reading; a START goes out on that socket.
void RunRelayServerTimer(int socket);
// One STOP request on the first interface's socket. Returns what sendto
// returned, or 0 (nothing sent) when the login or the password is empty.
int StopServerStream();

// The time of the last request back to "never", as at program start.
void ResetServerRequestsForTest();

}  // namespace zorl::receiver
