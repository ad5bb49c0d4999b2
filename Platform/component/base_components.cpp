/*
 * Registers the platform's base components and answers their calls, keeping a log that tests can
 * read back. A dispatcher here first hands a call to BaseStandardCall, which records it and serves
 * the standard selectors; what that leaves unhandled goes to BaseDefaultAnswer. Both share one
 * recorder with the test functions, guarded by one lock. Open hangs a BaseStorage block on the
 * instance, and later calls get it back as their storage.
 */
#include <map>
#include <mutex>
#include <set>

#include "Platform/component/base_recorder.h"
#include "Platform/component/component_call.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/rtp.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::platform {

ComponentResult BaseReassemblerDispatch(ComponentParameters* params, Handle storage);
ComponentResult PacketBuilderDispatch(ComponentParameters* params, Handle storage);

namespace {

constexpr long kBaseVersion = 0x00010000;

// The log, the CanDo sets and the fixed answers are keyed by component type, so all instances of a
// type share them; only targets is keyed by instance. Instance ids are not reused, so an old entry
// is never taken for a newer instance.
struct Recorder {
  std::mutex lock;
  std::vector<std::pair<OSType, BaseCall>> calls;
  std::map<OSType, std::set<int16_t>> canDo;
  std::map<std::pair<OSType, int16_t>, ComponentResult> answers;
  std::map<uintptr_t, ComponentInstance> targets;
};

// Never freed, so a component closed during static destruction can still record its call.
Recorder& TheRecorder() {
  static Recorder* r = new Recorder;
  return *r;
}

ComponentResult BaseImageCodecDispatch(ComponentParameters* params, Handle storage) {
  bool handled = false;
  const ComponentResult r = detail::BaseStandardCall(FourCharCode("imdc"), params, storage, &handled);
  return handled ? r : detail::BaseDefaultAnswer(FourCharCode("imdc"), params->what);
}

ComponentResult BasePacketizerDispatch(ComponentParameters* params, Handle storage) {
  bool handled = false;
  const ComponentResult r = detail::BaseStandardCall(kRTPMediaPacketizerType, params, storage, &handled);
  return handled ? r : detail::BaseDefaultAnswer(kRTPMediaPacketizerType, params->what);
}

}  // namespace

namespace detail {

ComponentResult BaseStandardCall(OSType type, ComponentParameters* params, Handle storage, bool* handled) {
  *handled = true;
  // The storage is a plain pointer block in a Handle's clothing, so it is cast back and never
  // dereferenced twice. It is null during Open.
  auto* base = reinterpret_cast<BaseStorage*>(storage);
  const int n = ComponentParameterCount(*params);
  Recorder& rec = TheRecorder();
  {
    // The lock covers only the recording. std::mutex is not recursive, so holding it further would
    // deadlock the cases below that lock again.
    std::lock_guard<std::mutex> guard(rec.lock);
    BaseCall call{base ? base->self : nullptr, params->what, {params->params, params->params + n}};
    // At Open there is no storage to name the instance yet, so it is taken from the first
    // parameter.
    if (params->what == kComponentOpenSelect && n > 0) call.instance = FromSlot<ComponentInstance>(params->params[0]);
    rec.calls.emplace_back(type, std::move(call));
  }
  switch (params->what) {
    case kComponentOpenSelect: {
      if (n < 1) return paramErr;
      // The cleared block leaves target null, which the reassembler reads as no target set.
      auto* fresh = reinterpret_cast<BaseStorage*>(NewPtrClear(sizeof(BaseStorage)));
      if (!fresh) return MemError();
      fresh->type = type;
      fresh->self = FromSlot<ComponentInstance>(params->params[0]);
      SetComponentInstanceStorage(fresh->self, reinterpret_cast<Handle>(fresh));
      return noErr;
    }
    // The recorder's target entry outlives the block, so BaseTargetOf still answers for a closed
    // instance.
    case kComponentCloseSelect:
      DisposePtr(reinterpret_cast<Ptr>(base));
      return noErr;
    case kComponentCanDoSelect: {
      if (n < 1) return paramErr;
      std::lock_guard<std::mutex> guard(rec.lock);
      // A type without a set gets an empty one here and so answers 0.
      return rec.canDo[type].count(FromSlot<int16_t>(params->params[0])) ? 1 : 0;
    }
    case kComponentVersionSelect:
      return ComponentResult(kBaseVersion);
    case kComponentTargetSelect: {
      if (n < 1 || !base) return paramErr;
      // The target is kept twice: in the storage for the base's own calls, and in the recorder for
      // lookups by instance from outside.
      base->target = FromSlot<ComponentInstance>(params->params[0]);
      std::lock_guard<std::mutex> guard(rec.lock);
      rec.targets[reinterpret_cast<uintptr_t>(base->self)] = base->target;
      return noErr;
    }
    // This noErr is no answer; the caller must look at handled before using the result.
    default:
      *handled = false;
      return noErr;
  }
}

ComponentResult BaseDefaultAnswer(OSType type, int16_t what) {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  // A fixed answer wins over the CanDo set, so a test can make a selector fail although CanDo
  // claims it.
  auto fixed = rec.answers.find({type, what});
  if (fixed != rec.answers.end()) return fixed->second;
  return rec.canDo[type].count(what) ? noErr : badComponentSelector;
}

}  // namespace detail

void RegisterPlatformComponents() {
  static std::once_flag once;
  // Each registration gets a fresh id, so running this twice would list every base twice.
  std::call_once(once, [] {
    RegisterComponentRoutine({FourCharCode("imdc"), FourCharCode("base"), kPlatformManufacturer, 0, 0},
                             "base image codec", BaseImageCodecDispatch, nullptr);
    RegisterComponentRoutine({kRTPMediaPacketizerType, kRTPGenericSubType, kPlatformManufacturer, 0, 0},
                             "generic RTP media packetizer", BasePacketizerDispatch, nullptr);
    RegisterComponentRoutine({kRTPReassemblerType, kRTPGenericSubType, kPlatformManufacturer, 0, 0},
                             "generic RTP reassembler", BaseReassemblerDispatch, nullptr);
    RegisterComponentRoutine({kRTPPacketBuilderType, kRTPGenericSubType, kPlatformManufacturer, 0, 0},
                             "RTP packet builder", PacketBuilderDispatch, nullptr);
  });
}

std::vector<BaseCall> RecordedBaseCalls(OSType baseType) {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  // Returns copies in order of arrival, so the caller can read them without the lock.
  std::vector<BaseCall> out;
  for (auto& [type, call] : rec.calls)
    if (type == baseType) out.push_back(call);
  return out;
}

void ClearRecordedBaseCalls() {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  rec.calls.clear();
}

void SetBaseCanDoForTest(OSType baseType, std::vector<int16_t> selectors) {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  // Replaces the whole set for the type instead of adding to it.
  rec.canDo[baseType] = std::set<int16_t>(selectors.begin(), selectors.end());
}

void SetBaseAnswerForTest(OSType baseType, int16_t selector, ComponentResult answer) {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  rec.answers[{baseType, selector}] = answer;
}

// Recorded calls and targets stay; the log is emptied by ClearRecordedBaseCalls.
void ResetBaseBehaviourForTest() {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  rec.canDo.clear();
  rec.answers.clear();
}

ComponentInstance BaseTargetOf(ComponentInstance base) {
  Recorder& rec = TheRecorder();
  std::lock_guard<std::mutex> guard(rec.lock);
  auto it = rec.targets.find(reinterpret_cast<uintptr_t>(base));
  // Null means either that no target was ever set or that it was set to null.
  return it == rec.targets.end() ? nullptr : it->second;
}

}  // namespace zorl::platform
