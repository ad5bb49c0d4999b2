// /server address port [sub-options]: the relay server.
#include <cstdlib>
#include <cstring>

#include "Receiver/config/command_line_walk.h"
#include "Transport/config/config_globals.h"
#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver::command_line {

namespace {

struct SubOption {
  const char* name;
  char* text;
};

const SubOption kSubOptions[] = {
    {"/rep", Server_Reporter},
    {"/net1", Server_Network1},
    {"/net2", Server_Network2},
    {"/net3", Server_Network3},
    {"/s_login", Server_Login},
    {"/s_pass", Server_Password},
    {"/s_proto", Server_proto},
    {"/s_ack_to", Server_ACK_TO},
    {"/s_snd_to", Server_SND_TO},
    {"/s_cwnd", Server_MPUDP_CWND},
    {"/s_cwnd_min", Server_MPUDP_CWND_MIN},
    {"/s_cwnd_max", Server_MPUDP_CWND_MAX},
    {"/s_cwnd_psize", Server_MPUDP_packetsize},
};

// The password when the command line gives none: the environment, then the
// setting (read only when a relay server is named, so no key is created
// otherwise).
void DefaultPassword() {
  if (const char* fromEnvironment = std::getenv("ZORL_SERVER_PASSWORD")) {
    CopyValue(Server_Password, fromEnvironment, "ZORL_SERVER_PASSWORD");
    return;
  }
  GetProfStr("ServerPassword", Server_Password, "");
}

}  // namespace

Outcome ServerOption(Walk& w) {
  if (!w.HasValue(2)) {
    StdOutPrint("Invalid command line, 2 arguments are required for /server: IP_ADDRESS IP_PORT \n");
    return Outcome::kStop;
  }
  CopyValue(Server_IP, w.Value(1), "/server");
  PrintLogEcho("Server IP port is set to %s\n", Server_IP);
  Server_Port = ParseNumber(w.Value(2));
  StdOutPrint("Server IP port is set to %d\n", Server_Port);
  for (const SubOption& s : kSubOptions) s.text[0] = '\0';
  DefaultPassword();
  for (int j = w.i + 3; j < w.argc;) {
    const SubOption* match = nullptr;
    for (const SubOption& s : kSubOptions) {
      if (std::strcmp(w.argv[j], s.name) == 0) match = &s;
    }
    if (match != nullptr && j + 1 < w.argc) {
      CopyValue({match->text, kPathTextSize}, w.argv[j + 1], match->name);
      j += 2;
    } else {
      ++j;
    }
  }
  EnableMulticastIP = 0;
  // A /file or /player before /server is cancelled.
  file_name = nullptr;
  // The arguments after the port are walked as options too.
  w.i += 2;
  return Outcome::kNext;
}

}  // namespace zorl::receiver::command_line
