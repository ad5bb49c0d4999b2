// Frame assembly on a fresh transport: a small frame ring, everything in the
// packet buffer handed out at once (the recording has ended), and the
// entries that join the ring copied out as the decoder thread would.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Transport/assembly/frame_type.h"
#include "tests/support/wire_kit/packet_builder.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {

// One ring entry as the tests compare it.
struct Handed {
  int32_t sliceCount = 0;
  int32_t slicesReceived = 0;
  uint32_t videoTimeStamp = 0;
  uint32_t audioTimeStamp = 0;
  uint32_t ancTimeStamp = 0;
  int32_t videoBytes = 0;
  std::vector<wire::Bytes> slices;  // each slice area's CodecFrame with its length first
  wire::Bytes pcm;
  wire::Bytes captions;
  std::vector<uint32_t> vanc;
};

class AssemblyTest : public TransportTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Runs the frame-stack thread's steps until the packet buffer is empty
  // and no packet waits for the next entry, taking every entry that joins
  // the ring.
  std::vector<Handed> Pump();
  // Copies the entry out, its slice areas read as the hand-off reads them.
  static Handed Copy(const receiver::FrameType& e, int slices);

  static int wakeups;

 private:
  std::unique_ptr<receiver::FrameType[]> ring_;
};

// Compressed frames of the test pictures (I frames first, then P frames),
// made by the test-side frame writers. width x height must be a size of the
// codec's table.
wire::Bytes MakeTestFrame(bool intra, int width, int height, int chroma, std::mt19937& rng);

// The payload of a CodecFrame with its length first: length + 4 bytes.
wire::Bytes FrameWithLength(const uint8_t* area);

}  // namespace zorl::transport_test
