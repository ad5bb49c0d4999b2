// The frame hand-off on a fresh transport: a ring of complete entries, the
// packet buffer filled with the wire kit's packets, and a tick that moves
// the test clock by 1 ms whenever the code under test waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "Transport/assembly/frame_type.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {

class HandoffTest : public TransportTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // Appends a complete single-picture entry whose frame is n bytes of a
  // pattern of tag, with an audio byte count of 4 and video timestamp ts.
  void AddFrame(uint8_t tag, uint32_t ts, int n = 100);
  // Files count packets of bytes each, timestamps stepping by tsStep ms.
  void AddPackets(int count, int bytes = 100, uint32_t tsStep = 1);
  // Runs one call on out; the test clock's milliseconds spent go to *spent.
  int Read(uint32_t* spent = nullptr);

  // Called at each tick the code under test waits for, before it is woken.
  std::function<void()> onTick;
  std::unique_ptr<receiver::FrameType> out;
  uint16_t nextSeq = 1;
  uint32_t nextTs = 1000;

 private:
  std::unique_ptr<receiver::FrameType[]> ring_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

constexpr int kHandoffRing = 8;

}  // namespace zorl::transport_test
