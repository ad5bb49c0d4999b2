// zorl-test-file-server: the test file server as a program, for trying the
// HTTP file source by hand inside a network namespace:
//   ip netns exec <ns> zorl-test-file-server --folder DIR [--time N]
//       [--fault NAME] [--port N] [--record FILE]
// The password is read from $ZORL_FILE_SERVER_PASSWORD (never from the
// command line). Runs until SIGINT or SIGTERM; with --record, the bytes of
// every request are appended to FILE when it ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/file_server/test_file_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void RequestStop(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: zorl-test-file-server --folder DIR [--time N] [--fault NAME] [--port N] [--record FILE]\n"
               "faults: none no-time no-closing-quote long-time-reply content-length-last stall trickle\n"
               "        keep-alive not-found chunked close-mid-body\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  file_server_test::FileServerOptions options;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--folder") {
      options.folder = value;
    } else if (arg == "--time") {
      options.serverTime = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (arg == "--record") {
      record = value;
    } else if (arg == "--fault") {
      const auto fault = file_server_test::FaultFromName(value);
      if (!fault) return Usage();
      options.fault = *fault;
    } else {
      return Usage();
    }
  }
  if (options.folder.empty()) return Usage();
  if (const char* password = std::getenv("ZORL_FILE_SERVER_PASSWORD")) options.password = password;

  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  file_server_test::FileServer server(options);
  if (const std::string error = server.Start(); !error.empty()) {
    std::fprintf(stderr, "zorl-test-file-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("serving %s on %s:%u (fault %s)\n", options.folder.c_str(), options.address.c_str(), options.port,
              file_server_test::FaultName(options.fault));
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  if (!record.empty()) {
    std::ofstream out(record, std::ios::binary | std::ios::app);
    for (const auto& request : server.Requests()) out << request.bytes;
  }
  return 0;
}
