// What the latency control reads of the video output component, taken under
// its lock in one go, and the transport calls it makes (test-replaceable).
#pragma once

#include <cstdint>

namespace zorl::receiver {

class CVideoOutputComponent;

struct VideoView {
  double outputTime = 0;  // s
  double tailTime = 0;    // s
  float outputFps = 0;
  float inputFps = 0;
  int32_t maxFrames = 4;
  int32_t framesReady = 0;
  int32_t deviceLatency = 1;
  bool open = false;
};

// Values of a missing component: the stream's rate, an empty queue of 4.
VideoView ReadVideo(const CVideoOutputComponent* video);

uint32_t LastTimeStamp(int reserve);
uint32_t PacketLatency(int reserve);
bool Rebuffering();
void PurgePackets(int n);

}  // namespace zorl::receiver
