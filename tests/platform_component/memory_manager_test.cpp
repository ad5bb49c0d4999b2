// Memory Manager rows: handles grow, shrink, lock and zero-fill; failures
// show in MemError and leave the block as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/mac/memory_manager.h"

namespace {

using zorl::platform::FailNthAllocationForTest;

class MemoryManager : public ::testing::Test {
 protected:
  // Disarms a failure that a test set but did not use up, which would otherwise hit an allocation
  // in the next test.
  void TearDown() override { FailNthAllocationForTest(0); }
};

// Gives each byte a value that depends on its position, so a shifted or partly copied block shows
// up. With start 3, byte 31 becomes 34.
void Fill(Handle h, char start) {
  for (Size i = 0; i < GetHandleSize(h); ++i) (*h)[i] = char(start + i);
}

TEST_F(MemoryManager, HandleGrowsKeepingItsBytesAndZeroingTheNewOnes) {
  struct Row {
    Size from, to;
  };
  for (Row r : {Row{0, 1}, Row{16, 17}, Row{100, 4096}, Row{4096, 1 << 20}}) {
    Handle h = NewHandle(r.from);
    ASSERT_NE(h, nullptr);
    Fill(h, 7);
    // Growing may move the block, so the old bytes are copied out first and *h is read afresh
    // after the resize.
    std::vector<char> before(*h, *h + r.from);
    SetHandleSize(h, r.to);
    ASSERT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), r.to);
    EXPECT_EQ(std::vector<char>(*h, *h + r.from), before) << r.from << " -> " << r.to;
    for (Size i = r.from; i < r.to; ++i) ASSERT_EQ((*h)[i], 0) << "byte " << i << " of " << r.to;
    DisposeHandle(h);
  }
}

TEST_F(MemoryManager, HandleShrinksInPlaceEvenWhenLocked) {
  Handle h = NewHandle(64);
  Fill(h, 1);
  HLock(h);
  Ptr where = *h;
  // Shrinking needs no new block, so it works under a lock and the address stays the same.
  SetHandleSize(h, 10);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 10);
  EXPECT_EQ(*h, where);
  EXPECT_EQ((*h)[9], char(10));
  // Growing back exposes zero bytes, not the old contents.
  HUnlock(h);
  SetHandleSize(h, 64);
  EXPECT_EQ((*h)[10], 0);
  EXPECT_EQ((*h)[63], 0);
  DisposeHandle(h);
}

TEST_F(MemoryManager, LockedHandleRefusesToGrowAndKeepsItsBlock) {
  Handle h = NewHandle(32);
  Fill(h, 3);
  HLock(h);
  EXPECT_TRUE(HIsLocked(h));
  Ptr where = *h;
  SetHandleSize(h, 1 << 16);
  // Growing may have to move the block, which a lock forbids. The call must then change neither
  // size nor address, and the same request succeeds once the handle is unlocked.
  EXPECT_EQ(MemError(), memWZErr);
  EXPECT_EQ(GetHandleSize(h), 32);
  EXPECT_EQ(*h, where);
  HUnlock(h);
  EXPECT_FALSE(HIsLocked(h));
  SetHandleSize(h, 1 << 16);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ((*h)[31], char(3 + 31));
  DisposeHandle(h);
}

TEST_F(MemoryManager, ClearedBlocksAreZero) {
  for (Size n : {Size(1), Size(86), Size(4097)}) {
    Handle h = NewHandleClear(n);
    Ptr p = NewPtrClear(n);
    ASSERT_TRUE(h && p);
    EXPECT_EQ(GetPtrSize(p), n);
    for (Size i = 0; i < n; ++i) {
      ASSERT_EQ((*h)[i], 0);
      ASSERT_EQ(p[i], 0);
    }
    DisposeHandle(h);
    DisposePtr(p);
  }
}

TEST_F(MemoryManager, FailureShowsInMemErrorAndLeavesTheHandleAlone) {
  FailNthAllocationForTest(1);
  EXPECT_EQ(NewPtr(8), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  // The armed failure is used up by the first allocation it hits, so this call succeeds and also
  // resets MemError.
  Ptr p = NewPtr(8);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(MemError(), noErr);
  DisposePtr(p);

  FailNthAllocationForTest(1);
  EXPECT_EQ(NewHandleClear(8), nullptr);
  EXPECT_EQ(MemError(), memFullErr);

  Handle h = NewHandle(8);
  Fill(h, 9);
  // Armed only after the handle exists, so the failure hits the resize. The old 8 bytes must
  // survive, with byte 7 still 9 + 7 = 16.
  FailNthAllocationForTest(1);
  SetHandleSize(h, 1000);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 8);
  EXPECT_EQ((*h)[7], char(16));
  // A later call succeeds and clears the error.
  SetHandleSize(h, 1000);
  EXPECT_EQ(MemError(), noErr);
  DisposeHandle(h);
}

TEST_F(MemoryManager, SecondAllocationFailsWhenAskedFor) {
  // The count starts when it is armed and applies to one allocation: the first succeeds, the
  // second fails and the third succeeds again.
  FailNthAllocationForTest(2);
  Ptr first = NewPtr(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(NewPtr(4), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  Ptr third = NewPtr(4);
  EXPECT_NE(third, nullptr);
  DisposePtr(first);
  DisposePtr(third);
}

TEST_F(MemoryManager, NilAndNegativeRequestsAreErrors) {
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  SetHandleSize(nullptr, 4);
  EXPECT_EQ(MemError(), nilHandleErr);
  EXPECT_EQ(NewPtr(-1), nullptr);
  EXPECT_EQ(MemError(), paramErr);
  Handle h = NewHandle(4);
  // A negative size is rejected before the block is touched, so the handle keeps its 4 bytes.
  SetHandleSize(h, -1);
  EXPECT_EQ(MemError(), paramErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  DisposeHandle(h);
}

}  // namespace
