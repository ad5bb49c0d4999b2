// The recording RTP packet builder.
#include <map>
#include <mutex>

#include "Platform/component/component_call.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/component/rtp.h"

namespace zorl::platform {

namespace {

// State of one builder instance. failAt 0 means no failure is armed, and callsSinceArmed moves
// only while one is.
struct BuilderState {
  PacketBuilderLog log;
  int failAt = 0;
  int callsSinceArmed = 0;
  ComponentResult failResult = noErr;
};

// One mutex guards the map and every state in it, so a BuilderState reference may be used only
// while the lock is held.
struct Builders {
  std::mutex lock;
  std::map<uintptr_t, BuilderState> byInstance;  // kept after Close for inspection
};

// Allocated once on first use and never deleted, so no destructor runs at process exit while
// another thread may still be logging.
Builders& TheBuilders() {
  static Builders* b = new Builders;
  return *b;
}

// A packet reference keeps the packet's number in its low 20 bits and its group's number above
// them: group 2, packet 3 is (2 << 20) | 3 = 2097155.
constexpr uintptr_t kPacketShift = 20;

// References are positions counted from 1, so a null reference finds nothing. The pointer aims
// into a vector and goes stale once another group is pushed; use it within one call.
BuiltGroup* GroupOf(BuilderState& s, uintptr_t ref) {
  return ref >= 1 && ref <= s.log.groups.size() ? &s.log.groups[ref - 1] : nullptr;
}

// Finds a packet only if the group number inside its reference equals groupRef, so a packet of
// group 2 passed along with group 1 is refused.
BuiltPacket* PacketOf(BuilderState& s, uintptr_t groupRef, uintptr_t packetRef) {
  BuiltGroup* g = GroupOf(s, groupRef);
  if (!g || (packetRef >> kPacketShift) != groupRef) return nullptr;
  const uintptr_t index = packetRef & ((uintptr_t(1) << kPacketShift) - 1);
  return index >= 1 && index <= g->packets.size() ? &g->packets[index - 1] : nullptr;
}

// Runs one builder call against the log; the caller holds the lock. Each case checks the parameter
// count before it reads a slot and refuses before it changes anything, so a refused call leaves
// groups and packets as they were.
ComponentResult BuilderCall(BuilderState& s, const ComponentParameters* p) {
  const uintptr_t* a = p->params;
  const int n = ComponentParameterCount(*p);
  switch (p->what) {
    case kRTPPBSelect::BeginPacketGroup: {
      if (n < 3 || !a[2]) return paramErr;
      BuiltGroup g;
      g.beginFlags = FromSlot<int32_t>(a[0]);
      g.timeStamp = FromSlot<uint32_t>(a[1]);
      // The push comes first because the new size is the reference handed out: the first group
      // gets 1.
      s.log.groups.push_back(g);
      *FromSlot<RTPPacketGroupRef*>(a[2]) = reinterpret_cast<RTPPacketGroupRef>(uintptr_t(s.log.groups.size()));
      return noErr;
    }
    case kRTPPBSelect::EndPacketGroup: {
      BuiltGroup* g = n >= 2 ? GroupOf(s, a[1]) : nullptr;
      if (!g || g->ended) return paramErr;
      g->ended = true;
      g->endFlags = FromSlot<int32_t>(a[0]);
      return noErr;
    }
    case kRTPPBSelect::BeginPacket: {
      BuiltGroup* g = n >= 4 ? GroupOf(s, a[1]) : nullptr;
      if (!g || g->ended || !a[3]) return paramErr;
      BuiltPacket packet;
      packet.beginFlags = FromSlot<int32_t>(a[0]);
      packet.mediaDataLength = FromSlot<uint32_t>(a[2]);
      g->packets.push_back(packet);
      *FromSlot<RTPPacketRef*>(a[3]) = reinterpret_cast<RTPPacketRef>((a[1] << kPacketShift) | g->packets.size());
      return noErr;
    }
    case kRTPPBSelect::EndPacket: {
      BuiltPacket* packet = n >= 5 ? PacketOf(s, a[1], a[2]) : nullptr;
      if (!packet || packet->ended) return paramErr;
      packet->ended = true;
      packet->endFlags = FromSlot<int32_t>(a[0]);
      packet->transmissionOffset = FromSlot<uint32_t>(a[3]);
      packet->duration = FromSlot<uint32_t>(a[4]);
      return noErr;
    }
    case kRTPPBSelect::AddPacketLiteralData: {
      BuiltPacket* packet = n >= 6 ? PacketOf(s, a[1], a[2]) : nullptr;
      const auto* data = n >= 6 ? FromSlot<const uint8_t*>(a[3]) : nullptr;
      const uint32_t length = n >= 6 ? FromSlot<uint32_t>(a[4]) : 0;
      // Null data is accepted with length 0; such a call adds no bytes but still leaves an entry
      // in literalFlags.
      if (!packet || packet->ended || (!data && length)) return paramErr;
      packet->literalFlags.push_back(FromSlot<int32_t>(a[0]));
      if (length) packet->data.insert(packet->data.end(), data, data + length);
      // The caller may pass null here. Otherwise it gets a null reference, as this builder keeps
      // no repeatable data.
      if (auto* ref = FromSlot<RTPPacketRepeatedDataRef*>(a[5])) *ref = nullptr;
      return noErr;
    }
    default:
      return badComponentSelector;
  }
}

// Doubles as the list of supported selectors: CanDo and the dispatcher both ask it, so a selector
// added to BuilderCall alone would be turned away before reaching it.
const char* CallName(int16_t what) {
  switch (what) {
    case kRTPPBSelect::BeginPacketGroup: return "BeginPacketGroup";
    case kRTPPBSelect::EndPacketGroup: return "EndPacketGroup";
    case kRTPPBSelect::BeginPacket: return "BeginPacket";
    case kRTPPBSelect::EndPacket: return "EndPacket";
    case kRTPPBSelect::AddPacketLiteralData: return "AddPacketLiteralData";
    default: return nullptr;
  }
}

}  // namespace

ComponentResult PacketBuilderDispatch(ComponentParameters* params, Handle storage) {
  const int n = ComponentParameterCount(*params);
  const ComponentInstance self = reinterpret_cast<ComponentInstance>(storage);
  Builders& b = TheBuilders();
  switch (params->what) {
    case kComponentOpenSelect: {
      if (n < 1) return paramErr;
      const auto ci = FromSlot<ComponentInstance>(params->params[0]);
      {
        std::lock_guard<std::mutex> guard(b.lock);
        // Creates the state on open. The inner block drops the lock before the component manager
        // is called.
        b.byInstance[reinterpret_cast<uintptr_t>(ci)];
      }
      // The storage is the instance itself: its log lives in the map.
      SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(ci));
      return noErr;
    }
    case kComponentCloseSelect:
      return noErr;
    case kComponentCanDoSelect:
      return n >= 1 && CallName(FromSlot<int16_t>(params->params[0])) ? 1 : 0;
    case kComponentVersionSelect:
      return 0x00010000;
    default:
      break;
  }
  const char* name = CallName(params->what);
  if (!name) return badComponentSelector;
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.byInstance.find(reinterpret_cast<uintptr_t>(self));
  // Only an instance that was opened, or had a failure armed, has an entry.
  if (it == b.byInstance.end()) return badComponentInstance;
  BuilderState& s = it->second;
  // The count rises before the call is judged, so refused calls count too. Equality makes the
  // failure fire once: with failAt 2, call 1 passes, call 2 fails and call 3 passes again.
  if (s.failAt > 0 && ++s.callsSinceArmed == s.failAt) {
    s.log.calls.push_back(std::string(name) + " failed");
    return s.failResult;
  }
  const ComponentResult r = BuilderCall(s, params);
  // " refused" marks an error from BuilderCall, " failed" one that was armed.
  s.log.calls.push_back(r == noErr ? std::string(name) : std::string(name) + " refused");
  return r;
}

// Returns a copy made under the lock, so later calls don't alter it. An unknown instance gives an
// empty log.
PacketBuilderLog PacketBuilderLogOf(ComponentInstance builder) {
  Builders& b = TheBuilders();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.byInstance.find(reinterpret_cast<uintptr_t>(builder));
  return it == b.byInstance.end() ? PacketBuilderLog{} : it->second.log;
}

void FailPacketBuilderCallForTest(ComponentInstance builder, int k, ComponentResult result) {
  Builders& b = TheBuilders();
  std::lock_guard<std::mutex> guard(b.lock);
  BuilderState& s = b.byInstance[reinterpret_cast<uintptr_t>(builder)];
  // A negative k disarms just as 0 does. Resetting the counter below makes k count from this
  // moment, even if an earlier failure was armed.
  s.failAt = k < 0 ? 0 : k;
  s.callsSinceArmed = 0;
  s.failResult = result;
}

}  // namespace zorl::platform
