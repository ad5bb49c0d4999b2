// zorl-qt rtp: a movie's video samples sent as RTP payloads and received
// back. Each sample goes through the media packetizer registered for the
// codec type (into the platform's packet builder); the packets, some lost
// on request, go one per list to the reassembler registered for the codec
// type; its chunks become the samples of a new movie, under the image
// descriptions it announced.
#pragma once

#include <cstdint>
#include <string>

namespace zorl::tools {

struct MovieRtpOptions {
  std::string input;
  std::string output;
  uint32_t maxPacketSize = 1200;
  bool loss = false;
  uint32_t lossSeed = 0;
  double lossRate = 0;  // chance of losing each packet, 0 to 1
  std::string componentFolder;
};

// "SEED,RATE" with RATE in [0, 1]; false for anything else.
bool ParseLoss(const std::string& text, uint32_t* seed, double* rate);

// 0 when every sample was sent and the movie written; 1 otherwise, with a
// message on stderr. Prints a line for each sample that lost packets
// ("sample N: K of M packets lost") and for each that gave no chunk
// ("sample N: no chunk ..."), whose duration goes to the sample before.
int RtpMovie(const MovieRtpOptions& options);

}  // namespace zorl::tools
