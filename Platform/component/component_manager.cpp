/*
 * Keeps the registry of components and their open instances, and routes each call to the
 * dispatcher of its instance. Components and instances are known to callers only by ids, looked up
 * in two maps under one lock. Opening makes an instance and sends it Open; calls then pass the
 * parameter block along with the storage the component set, and closing sends Close. Dispatchers
 * run with the lock released, because they call back into the manager, for instance to set their
 * storage.
 */
#include "Platform/component/component_manager.h"

#include <cstring>
#include <map>
#include <mutex>

#include "Platform/component/component_call.h"
#include "Platform/mac/memory_manager.h"

namespace {

// The resource table is not owned; it must stay valid for as long as the component is registered.
struct RegisteredComponent {
  ComponentDescription description;
  char name[64];
  ComponentRoutine entry;
  const ComponentResourceTable* resources;
};

// The dispatcher is copied from the component at Open, so an instance goes on working after its
// component is unregistered.
struct OpenInstance {
  uintptr_t component;
  ComponentRoutine entry;
  Handle storage;
};

// Ids are counted from different bases so that a Component is never taken
// for a ComponentInstance by mistake; neither is ever reused.
constexpr uintptr_t kComponentIdBase = 0x10000;
// Component ids would reach this range only after more than 536 million registrations (0x20000000
// - 0x10000).
constexpr uintptr_t kInstanceIdBase = 0x20000000;

struct Registry {
  std::mutex lock;
  std::map<uintptr_t, RegisteredComponent> components;
  std::map<uintptr_t, OpenInstance> instances;
  uintptr_t nextComponent = kComponentIdBase;
  uintptr_t nextInstance = kInstanceIdBase;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every static that closes components
  return *registry;
}

// Components and instances are ids dressed as pointers; they are compared but never dereferenced.
uintptr_t IdOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A zero type, subtype or manufacturer matches anything, and only flag bits inside the mask are
// compared. With mask 6 and flags 2, a component with flags 3 matches and one with flags 7 does
// not.
bool Matches(const ComponentDescription& d, const ComponentDescription& looking) {
  if (looking.componentType && looking.componentType != d.componentType) return false;
  if (looking.componentSubType && looking.componentSubType != d.componentSubType) return false;
  if (looking.componentManufacturer && looking.componentManufacturer != d.componentManufacturer) return false;
  return (d.componentFlags & looking.componentFlagsMask) == (looking.componentFlags & looking.componentFlagsMask);
}

// Hands out a copy, so the caller can run the dispatcher without the lock. Later changes, such as
// new storage, do not show in that copy.
bool LookUpInstance(ComponentInstance ci, OpenInstance* out) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.instances.find(IdOf(ci));
  if (it == r.instances.end()) return false;
  *out = it->second;
  return true;
}

void ForgetInstance(ComponentInstance ci) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.instances.erase(IdOf(ci));
}

}  // namespace

Component RegisterComponentRoutine(const ComponentDescription& description, const char* name,
                                   ComponentRoutine entry, const ComponentResourceTable* resources) {
  if (!entry) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The empty braces zero the name, and at most 63 characters are copied, so it always ends in a
  // null; longer names are cut.
  RegisteredComponent rc{description, {}, entry, resources};
  if (name) std::strncpy(rc.name, name, sizeof rc.name - 1);
  const uintptr_t id = r.nextComponent++;
  r.components.emplace(id, rc);
  return reinterpret_cast<Component>(id);
}

OSErr UnregisterComponent(Component c) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.components.erase(IdOf(c)) ? noErr : invalidComponentID;
}

// Ids grow with each registration, so the walk goes in registration order. It resumes at the first
// id above previous, which works even when previous has been unregistered meanwhile.
Component FindNextComponent(Component previous, const ComponentDescription* looking) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = previous ? r.components.upper_bound(IdOf(previous)) : r.components.begin();
  for (; it != r.components.end(); ++it) {
    if (!looking || Matches(it->second.description, *looking)) return reinterpret_cast<Component>(it->first);
  }
  return nullptr;
}

// The lock is taken anew for each step, so the count is no snapshot if other threads register or
// unregister during it.
long CountComponents(const ComponentDescription* looking) {
  long n = 0;
  for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking)) ++n;
  return n;
}

OSErr GetComponentInfo(Component c, ComponentDescription* description, Handle name, Handle info, Handle icon) {
  // Copied out under the lock, so the handle work below runs without it.
  RegisteredComponent rc;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.components.find(IdOf(c));
    if (it == r.components.end()) return invalidComponentID;
    rc = it->second;
  }
  if (description) *description = rc.description;
  if (name) {
    // The name is returned as a Pascal string: "codec" becomes 6 bytes, the length 5 and then the
    // letters, without a closing null. The 63-character limit keeps the length within one byte.
    const size_t len = std::strlen(rc.name);
    SetHandleSize(name, Size(len + 1));
    if (MemError() != noErr) return MemError();
    (*name)[0] = char(len);
    // The handle is dereferenced only after resizing, since that may move its block.
    std::memcpy(*name + 1, rc.name, len);
  }
  (void)info;
  (void)icon;
  return noErr;
}

const ComponentResourceTable* ComponentResourcesOf(Component c) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.components.find(IdOf(c));
  // Null stands both for an unknown component and for one registered without a table.
  return it == r.components.end() ? nullptr : it->second.resources;
}

OSErr OpenAComponent(Component c, ComponentInstance* ci) {
  if (!ci) return paramErr;
  *ci = nullptr;
  ComponentInstance instance;
  ComponentRoutine entry;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.components.find(IdOf(c));
    if (it == r.components.end()) return invalidComponentID;
    entry = it->second.entry;
    const uintptr_t id = r.nextInstance++;
    // Entered before Open is sent, because the component sets its storage on this instance while
    // handling Open and would otherwise not be found.
    r.instances.emplace(id, OpenInstance{IdOf(c), entry, nullptr});
    instance = reinterpret_cast<ComponentInstance>(id);
  }
  ComponentParameters open = zorl::platform::MakeComponentParameters(kComponentOpenSelect, instance);
  const ComponentResult result = entry(&open, nullptr);
  if (result != noErr) {
    // A failed Open still gets its Close, so storage it set is released.
    OpenInstance state;
    // Looked up again because Open may have set storage since the instance was entered. Here the
    // instance is still known while Close runs, unlike in CloseComponent.
    if (LookUpInstance(instance, &state)) {
      ComponentParameters close = zorl::platform::MakeComponentParameters(kComponentCloseSelect, instance);
      entry(&close, state.storage);
    }
    ForgetInstance(instance);
    return OSErr(result);
  }
  *ci = instance;
  return noErr;
}

ComponentInstance OpenComponent(Component c) {
  ComponentInstance ci = nullptr;
  return OpenAComponent(c, &ci) == noErr ? ci : nullptr;
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci) {
  if (ci) *ci = nullptr;
  // Manufacturer and flag mask are 0, so the earliest registered component of this type and
  // subtype wins.
  const ComponentDescription looking{componentType, componentSubType, 0, 0, 0};
  Component c = FindNextComponent(nullptr, &looking);
  if (!c) return invalidComponentID;
  return OpenAComponent(c, ci);
}

// The storage is copied before the instance is forgotten and reaches the component as an argument,
// as it can no longer be asked for by instance. A second close finds nothing and returns
// badComponentInstance.
OSErr CloseComponent(ComponentInstance ci) {
  OpenInstance state;
  if (!LookUpInstance(ci, &state)) return OSErr(badComponentInstance);
  // Forget the instance first: calls made on it while it closes are refused.
  ForgetInstance(ci);
  ComponentParameters close = zorl::platform::MakeComponentParameters(kComponentCloseSelect, ci);
  return OSErr(state.entry(&close, state.storage));
}

Handle GetComponentInstanceStorage(ComponentInstance ci) {
  OpenInstance state;
  // Null means that the instance is not open or has no storage set.
  return LookUpInstance(ci, &state) ? state.storage : nullptr;
}

void SetComponentInstanceStorage(ComponentInstance ci, Handle storage) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.instances.find(IdOf(ci));
  // An unknown instance is ignored without notice, which includes one that CloseComponent is
  // closing.
  if (it != r.instances.end()) it->second.storage = storage;
}

Component GetComponentOf(ComponentInstance ci) {
  OpenInstance state;
  // The id may belong to a component that has been unregistered since.
  return LookUpInstance(ci, &state) ? reinterpret_cast<Component>(state.component) : nullptr;
}

bool IsComponentInstanceOpen(ComponentInstance ci) {
  OpenInstance state;
  return LookUpInstance(ci, &state);
}

ComponentResult CallComponent(ComponentInstance ci, ComponentParameters* params) {
  if (!params) return paramErr;
  OpenInstance state;
  // Looked up on every call, so storage set by one call is seen by the next.
  if (!LookUpInstance(ci, &state)) return badComponentInstance;
  return state.entry(params, state.storage);
}

// Passes the same block on, so selector and arguments stay as they were, while the receiving
// instance gets its own storage.
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci) {
  return CallComponent(ci, originalParams);
}

ComponentResult CallComponentFunctionWithStorageProcInfo(Handle storage, ComponentParameters* params,
                                                         ComponentFunctionUPP func, ProcInfoType procInfo) {
  (void)procInfo;  // the thunk knows the handler's parameters; the word stays data
  // A null function stands for a selector without a handler.
  if (!func) return badComponentSelector;
  return func(storage, params);
}

// The result can also be an error: an instance that is not open gives badComponentInstance instead
// of a yes or no.
ComponentResult CallComponentCanDo(ComponentInstance ci, int16_t selector) {
  return zorl::platform::CallComponentSelector(ci, kComponentCanDoSelect, selector);
}

ComponentResult CallComponentVersion(ComponentInstance ci) {
  return zorl::platform::CallComponentSelector(ci, kComponentVersionSelect);
}

long GetComponentVersion(ComponentInstance ci) { return CallComponentVersion(ci); }

// The manager only delivers the target and keeps no record of it; remembering it is up to the
// component.
ComponentResult CallComponentTarget(ComponentInstance ci, ComponentInstance target) {
  return zorl::platform::CallComponentSelector(ci, kComponentTargetSelect, target);
}

ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target) {
  return CallComponentTarget(ci, target);
}

ComponentResult CallComponentRegister(ComponentInstance ci) {
  return zorl::platform::CallComponentSelector(ci, kComponentRegisterSelect);
}
