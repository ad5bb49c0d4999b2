// zorl-recv's command line: the input (a recording path, an HTTP address,
// or a live stream described by the network options) and the output folder.
#pragma once

#include <string>

namespace zorl::recv {

struct RecvOptions {
  std::string input;   // recording path or URL; empty with --live
  std::string outdir;
  bool live = false;   // a live stream: the network options below apply
  int port = 1770;
  std::string multicast;  // group to join; empty: none
  std::string second;     // the second interface's group; empty: none
  std::string reliable;   // the encoder's address for retransmission requests
  bool tcp = false;
  std::string relay;      // relay server address; empty: none
  int relayPort = 0;      // the relay's request port (0: no requests)
  std::string login;      // relay login (the password only from $ZORL_SERVER_PASSWORD)
  int logLevel = 1;
  int seconds = 0;        // stop after this long (0: until a stop code)
  int idleMs = 0;         // stop when no frame came for this long after the first (0: never)
};

// Fills options from argv; false (with a message on stderr) on a bad
// command line.
bool ParseRecvOptions(int argc, char** argv, RecvOptions& options);
void PrintRecvUsage();

}  // namespace zorl::recv
