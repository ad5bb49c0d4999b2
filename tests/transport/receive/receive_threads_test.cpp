// Two receive threads fed by two scripted interfaces into one packet
// buffer, with metadata on both (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Transport/config/config_globals.h"
#include "Transport/receive/receive_thread.h"
#include "Transport/metadata/stream_metadata.h"
#include "Transport/transport_state.h"
#include "tests/support/wire_kit/metadata_builder.h"
#include "tests/transport/support/receive_script.h"
#include "tests/transport/support/transport_fixture.h"

namespace zorl::transport_test {
namespace {

using namespace zorl::receiver;

// Feeds one numbered stream to two receive threads through two scripted queues and checks what
// lands in the packet buffer they share. The hooks, thread handles, counters and buffer are
// globals, so the fixture resets the receive state on both sides of a test. The test fills both
// queues and sets both hooks before it starts a thread, polls the shared index under its lock,
// then asks the threads to quit and inspects the result.
class ReceiveThreadsTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ResetReceiveState();
  }
  void TearDown() override {
    ReceivePacket = nullptr;
    ReceivePacketB = nullptr;
    ResetReceiveState();
    TransportTest::TearDown();
  }
};

TEST_F(ReceiveThreadsTest, TwoInterfacesShareOneBuffer) {
  constexpr uint16_t kPackets = 400;
  wire::Metadata m;
  m.prebuffer_kib = 4000;
  m.fec = {0, 0, 0, 0};
  m.tags = {wire::TagU8(0x21, 1), wire::TagText(0x91, "Two paths")};
  // Both interfaces carry the same stream: every packet arrives twice.
  for (uint16_t s = 0; s < kPackets; ++s) {
    // Packets 0, 50, 100 and so on up to 350 carry metadata, eight in all; the other 392 carry
    // payload. Metadata therefore also turns up in mid-stream, on both interfaces.
    wire::Bytes p = s % 50 == 0
                        ? wire::BuildPacket(wire::MetadataPacket(wire::PacketHeader{s, 7, 0, 40u * s}, m))
                        : wire::BuildPacket(wire::Packet{wire::PacketHeader{s, 7, 0x32, 40u * s}, PatternPayload(s, 200)});
    QueueDatagram(0, p, 0x0100007F, 5000);
    QueueDatagram(1, p, 0x0200007F, 5001);
  }
  ReceivePacket = ScriptedReceiveA;
  ReceivePacketB = ScriptedReceiveB;
  hReceiveA = CreateThread(nullptr, 0, RecievePacketsThread, reinterpret_cast<void*>(ScriptedReceiveA), 0, nullptr);
  hReceiveB = CreateThread(nullptr, 0, RecievePacketsThread, reinterpret_cast<void*>(ScriptedReceiveB), 0, nullptr);
  // The globals are expected to be null once the threads have ended, so the handles are copied
  // here for CloseHandle.
  HANDLE a = hReceiveA.load();
  HANDLE b = hReceiveB.load();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    EnterCriticalSection(&R_THREAD);
    int filed = ThreadedIndex;
    LeaveCriticalSection(&R_THREAD);
    if (filed >= kPackets) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A timeout of the loop also ends here: the threads are still told to quit, and the size check
  // below reports the shortfall.
  m_bQuit = 1;
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(hReceiveA.load(), nullptr);
  EXPECT_EQ(hReceiveB.load(), nullptr);
  EXPECT_EQ(m_bTerminated.load() >= 2, true);
  EXPECT_EQ(EmergencyExit.load(), 0);
  std::vector<uint16_t> seqs = Seqs();
  // 800 datagrams were queued, so a size of 400 means the second copies were dropped.
  ASSERT_EQ(seqs.size(), size_t(kPackets)) << "each packet filed once";
  EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
  EXPECT_STREQ(Meta_Slug, "Two paths");
  EXPECT_EQ(STREAM_ID.load(), 7);
  EXPECT_TRUE(LogHas("Receive thread-A TERMINATED..."));
  EXPECT_TRUE(LogHas("Receive thread-B TERMINATED..."));
}

}  // namespace
}  // namespace zorl::transport_test
