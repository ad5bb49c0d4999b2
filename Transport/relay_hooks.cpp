/*
 * Keeps two function slots; each run loads its slot once, so the pointer tested is the one called,
 * and null does nothing.
 */
#include "Transport/relay_hooks.h"

namespace zorl::receiver {
namespace {
std::atomic<void (*)()> g_timer{nullptr};
std::atomic<void (*)()> g_stop{nullptr};
}  // namespace

void SetRelayServerHooks(const RelayServerHooks& hooks) {
  g_timer = hooks.timer;
  g_stop = hooks.stopServerStream;
}

void RunRelayServerTimer() {
  if (auto f = g_timer.load()) f();
}

void StopServerStream() {
  if (auto f = g_stop.load()) f();
}

}  // namespace zorl::receiver
