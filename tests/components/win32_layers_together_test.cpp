// The receiver's Win32-style layer and the compressor bundle's in one
// program: same names in two namespaces, each with its own behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Components/compressor/win32_layer/thread_layer.h"
#include "Services/threads/thread_layer.h"
#include "tests/components/support/bundle_ticks.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl {
namespace {

namespace rx = zorl::receiver;
namespace bx = zorl::bundle;

TEST(Win32LayersTogether, EachLayerKeepsItsOwnEventRows) {
  // Receiver: a timed wait that runs out answers the handle itself.
  rx::HANDLE r = rx::CreateEventHandle(nullptr, 1, 1, nullptr);
  EXPECT_EQ(rx::WaitForSingleObject(r, 0), reinterpret_cast<uintptr_t>(r));
  rx::SetEvent(r);
  EXPECT_EQ(rx::WaitForSingleObject(r, 0), rx::WAIT_OBJECT_0);
  EXPECT_EQ(rx::WaitForSingleObject(r, rx::INFINITE), rx::WAIT_OBJECT_0);
  EXPECT_EQ(rx::WaitForSingleObject(r, 2), reinterpret_cast<uintptr_t>(r));
  EXPECT_EQ(rx::CloseHandle(r), 0);

  // Bundle: 258 when it runs out, 0 when set, and a timed wait leaves the
  // flag set.
  bx::HANDLE b = bx::CreateEventHandle(nullptr, 1, 1, nullptr);
  EXPECT_EQ(bx::WaitForSingleObject(b, 0), bx::WAIT_TIMEOUT);
  bx::SetEvent(b);
  EXPECT_EQ(bx::WaitForSingleObject(b, 2), bx::WAIT_OBJECT_0);
  EXPECT_EQ(bx::WaitForSingleObject(b, 0), bx::WAIT_OBJECT_0);
  EXPECT_EQ(bx::WaitForSingleObject(b, bx::INFINITE), bx::WAIT_OBJECT_0);
  EXPECT_EQ(bx::WaitForSingleObject(b, 2), bx::WAIT_TIMEOUT);
  EXPECT_EQ(bx::CloseHandle(b), 0);
}

TEST(Win32LayersTogether, EachLayerHasItsOwnTimerEvent) {
  EXPECT_NE(static_cast<void*>(&rx::SystemTimerEvent), static_cast<void*>(&bx::SystemTimerEvent));
  test::FakeClock clock;
  // While the bundle's tick is installed (and never set by anyone but the
  // helper), the receiver has none: its Sleep(0) only looks at the queue,
  // and the bundle's Sleep takes exactly its ticks.
  std::atomic<bool> receiverSlept{false};
  int ticks = test::TicksTakenBy(
      [&] {
        rx::Sleep(0);
        receiverSlept = true;
        bx::Sleep(3);
      },
      1);
  EXPECT_TRUE(receiverSlept.load());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(rx::SystemTimerEvent.load(), nullptr);
}

}  // namespace
}  // namespace zorl
