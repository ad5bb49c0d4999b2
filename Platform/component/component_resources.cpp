/*
 * Reads entries out of the constant resource tables of components and tracks which tables are open
 * as resource files. Calls that take an instance first turn it into its component, then share the
 * component version. The read calls copy data out to the caller and leave ResError() alone.
 * Opening a table yields a refnum and makes it current, and CurrentResourceTable hands that table
 * to dialog creation. All open-file state sits in one record behind one mutex.
 */
#include "Platform/component/component_resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/component/component_manager.h"
#include "Platform/mac/memory_manager.h"

namespace {

struct ResourceFiles {
  std::mutex lock;
  std::map<int16_t, const ComponentResourceTable*> open;
  int16_t current = 0;  // 0: no component file is current
  int16_t next = 1;
  OSErr lastError = noErr;
  int failOpens = 0;
};

// Allocated once and never deleted, so calls made during program exit still find it.
ResourceFiles& Files() {
  static ResourceFiles* files = new ResourceFiles;
  return *files;
}

Component ComponentFor(ComponentInstance ci) { return GetComponentOf(ci); }

}  // namespace

// A table with the wrong magic counts as having no resources. The first match wins if a type and
// id occur twice.
const ComponentResource* FindComponentResource(const ComponentResourceTable* table, OSType type, int16_t id) {
  if (!table || table->magic != kComponentResourceTableMagic || !table->resources) return nullptr;
  for (uint32_t i = 0; i < table->resourceCount; ++i) {
    const ComponentResource& r = table->resources[i];
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

OSErr GetComponentResource(Component c, OSType resType, int16_t resID, Handle* theResource) {
  if (!theResource) return paramErr;
  *theResource = nullptr;
  const ComponentResource* r = FindComponentResource(ComponentResourcesOf(c), resType, resID);
  if (!r || !r->data) return resNotFound;
  // The caller gets its own copy and must dispose of it. Here count is a byte count.
  Handle h = NewHandle(Size(r->count));
  if (!h) return MemError();
  std::memcpy(*h, r->data, r->count);
  *theResource = h;
  return noErr;
}

OSErr GetComponentResource(ComponentInstance ci, OSType resType, int16_t resID, Handle* theResource) {
  return GetComponentResource(ComponentFor(ci), resType, resID, theResource);
}

OSErr GetComponentIndString(Component c, StringPtr theString, int16_t strListID, int16_t index) {
  if (!theString) return paramErr;
  theString[0] = 0;
  const ComponentResource* r = FindComponentResource(ComponentResourcesOf(c), FourCharCode("STR#"), strListID);
  // The index is checked against 1 before the cast, since a negative value would turn into a huge
  // unsigned one.
  if (!r || !r->data || index < 1 || uint32_t(index) > r->count) return resNotFound;
  const char* text = static_cast<const char* const*>(r->data)[index - 1];
  // A null text reads as an empty string with noErr. Longer texts are cut at 255, the most a
  // length byte can hold, so the buffer needs up to 256 bytes.
  const size_t len = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  theString[0] = uint8_t(len);
  if (len) std::memcpy(theString + 1, text, len);
  return noErr;
}

OSErr GetComponentIndString(ComponentInstance ci, StringPtr theString, int16_t strListID, int16_t index) {
  return GetComponentIndString(ComponentFor(ci), theString, strListID, index);
}

int16_t OpenComponentResFile(Component c) {
  const ComponentResourceTable* table = ComponentResourcesOf(c);
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.failOpens > 0) {
    --f.failOpens;
    f.lastError = resFNotFound;
    return -1;
  }
  if (!table || table->magic != kComponentResourceTableMagic) {
    f.lastError = resFNotFound;
    return -1;
  }
  const int16_t ref = f.next;
  // Refnums stay positive: after 32767 comes 1, because 0 means no file and -1 means failure.
  f.next = f.next == INT16_MAX ? 1 : int16_t(f.next + 1);
  f.open[ref] = table;
  f.current = ref;
  f.lastError = noErr;
  return ref;
}

int16_t OpenComponentResFile(ComponentInstance ci) { return OpenComponentResFile(ComponentFor(ci)); }

OSErr CloseComponentResFile(int16_t refnum) {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.open.erase(refnum)) return f.lastError = resFNotFound;
  // Closing the current file falls back to the highest refnum still open: with 1, 2 and 3 open,
  // closing 3 makes 2 current. Closing another file leaves the current one alone.
  if (f.current == refnum) f.current = f.open.empty() ? 0 : f.open.rbegin()->first;
  return f.lastError = noErr;
}

int16_t CurResFile() {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.current;
}

void UseResFile(int16_t refnum) {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  if (refnum == 0 || f.open.count(refnum)) {
    f.current = refnum;
    f.lastError = noErr;
  } else {
    f.lastError = resFNotFound;
  }
}

OSErr ResError() {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.lastError;
}

const ComponentResourceTable* CurrentResourceTable() {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.open.find(f.current);
  return it == f.open.end() ? nullptr : it->second;
}

namespace zorl::platform {
void FailComponentResFileOpensForTest(int n) {
  ResourceFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  f.failOpens = n < 0 ? 0 : n;
}
}  // namespace zorl::platform
