// zorl-fake-relay: the relay server's side of the START and STOP requests,
// for live tests in a network namespace. It takes requests on a UDP port,
// decrypts them with the reference RC6 decryptor (key: the password's
// digest text, time 0), compares each with the expected text, and streams a
// recording, from its own socket, to the address and port a valid START
// came from; a valid STOP ends the streaming. It leaves after the given
// number of STOP requests, or LINGER_MS after it has streamed the whole
// recording (when given), or after its time limit, and prints one summary
// line: starts= stops= bad= streamed=. The time limit counts from its own
// start, whatever the load; a test that needs the whole recording streamed
// gives a limit far beyond the run and a linger instead.
//
//   zorl-fake-relay PORT DIGEST START.xml STOP.xml RECORDING STOPS TIMEOUT_MS SAVE_DIR [LINGER_MS]
//
// The last decrypted START and STOP texts are written to SAVE_DIR as
// start.xml and stop.xml for the test to check with xmllint.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/file_server/request_decoder.h"
#include "tests/support/wire_kit/recording_reader.h"

namespace {

constexpr std::string_view kPrefix = "QUORVALEN_TRANSPORT_CLIENT_REQUEST";
constexpr std::string_view kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><encrypted enc_data=\"";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9 && argc != 10) {
    std::fprintf(stderr,
                 "usage: zorl-fake-relay PORT DIGEST START.xml STOP.xml RECORDING STOPS TIMEOUT_MS SAVE_DIR "
                 "[LINGER_MS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string digest = argv[2];
  const std::string expectedStart = ReadFile(argv[3]);
  const std::string expectedStop = ReadFile(argv[4]);
  const std::string recordingFile = ReadFile(argv[5]);
  const int wantedStops = std::atoi(argv[6]);
  const int timeoutMs = std::atoi(argv[7]);
  const std::string saveDir = argv[8];
  const int lingerMs = argc == 10 ? std::atoi(argv[9]) : -1;

  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> bytes(recordingFile.begin(), recordingFile.end());
  auto recording = zorl::wire::ParseRecording(bytes);
  if (!recording) {
    std::fprintf(stderr, "zorl-fake-relay: %s is not a recording\n", argv[5]);
    return 1;
  }
  for (const auto& r : recording->records)
    if (r.kind == zorl::wire::ReadRecord::Kind::kPacket) packets.emplace_back(r.body.begin(), r.body.end());

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("zorl-fake-relay: bind");
    return 1;
  }

  int starts = 0, stops = 0, bad = 0;
  size_t streamed = 0;
  bool streaming = false;
  sockaddr_in client{};
  auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  };
  long long sentAllAt = -1;  // when the last packet of the recording went out
  while (stops < wantedStops && elapsed() < timeoutMs &&
         (lingerMs < 0 || sentAllAt < 0 || elapsed() - sentAllAt < lingerMs)) {
    // One packet a millisecond while streaming, else wait for requests.
    const bool sending = streaming && streamed < packets.size();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, sending ? 1 : 50) > 0) {
      char buffer[4096];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      std::string datagram(buffer, size_t(got));
      std::string envelope = datagram.substr(0, kPrefix.size()) == kPrefix ? datagram.substr(kPrefix.size()) : "";
      std::optional<std::string> xml;
      if (envelope.compare(0, kProlog.size(), kProlog) == 0) {
        if (auto enc = file_server_test::XmlAttribute(envelope, "enc_data"))
          xml = file_server_test::DecryptRequest(*enc, digest, 0);
      }
      if (xml && *xml == expectedStart) {
        ++starts;
        WriteFile(saveDir + "/start.xml", *xml);
        if (!streaming && streamed == 0) {
          client = from;
          streaming = true;
        }
      } else if (xml && *xml == expectedStop) {
        ++stops;
        WriteFile(saveDir + "/stop.xml", *xml);
        streaming = false;
      } else {
        ++bad;
        WriteFile(saveDir + "/bad.txt", xml ? *xml : datagram);
      }
      continue;
    }
    if (sending) {
      const auto& packet = packets[streamed++];
      sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
      if (streamed == packets.size()) sentAllAt = elapsed();
    }
  }
  std::printf("starts=%d stops=%d bad=%d streamed=%zu\n", starts, stops, bad, streamed);
  close(fd);
  return 0;
}
