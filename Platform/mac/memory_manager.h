// Memory Manager stand-in: pointers and relocatable handles.
//
// A handle is a pointer to a master pointer; the block behind it may move
// when it grows. Each block keeps its size and lock state in a header in
// front of the data, so sizes are known to every caller. MemError() reports
// the result of the last call on this thread.
#pragma once

#include "Platform/mac/mac_types.h"

Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
// Grows or shrinks the block; new bytes are zero. Fails with memFullErr
// (and leaves the handle as it was) when memory runs out, and with
// memWZErr when the handle is locked and would have to move.
void SetHandleSize(Handle h, Size newSize);
void HLock(Handle h);
void HUnlock(Handle h);
bool HIsLocked(Handle h);

OSErr MemError();

namespace zorl::platform {
// Test hook: the n-th allocation from now (1 = the next one) fails as if
// memory ran out; 0 turns the hook off. Counts NewPtr*, NewHandle* and
// growing SetHandleSize calls.
void FailNthAllocationForTest(long n);
// Counts one allocation made outside the Memory Manager (a component's own
// standard-allocator blocks) against the same hook: false when the hook
// says this one fails.
bool AllocationAllowedForTest();
}  // namespace zorl::platform
