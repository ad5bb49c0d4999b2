// Critical sections: a caller's variable holding a plain (not recursive)
// lock.
#include "Components/compressor/win32_layer/handle_records.h"

namespace zorl::bundle {
namespace {

constexpr char kUninitialised[] = "Uninitialized critical section!!!!\n";

}  // namespace

// Writes the variable without reading it, so it may hold anything beforehand.
void InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (!section) detail::FatalStop("Error in critical section initialization, use &!!!!\n");
  *section = new std::mutex;
}

// The owner must not enter again, since a std::mutex cannot be locked twice by one thread.
void EnterCriticalSection(CRITICAL_SECTION* section) {
  if (!section || !*section) detail::FatalStop(kUninitialised);
  (*section)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (!section || !*section) return;
  (*section)->unlock();
}

// No thread may hold the lock here. Clearing the variable makes a later Enter stop with the
// message.
void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section || !*section) detail::FatalStop(kUninitialised);
  delete *section;
  *section = nullptr;
}

}  // namespace zorl::bundle
