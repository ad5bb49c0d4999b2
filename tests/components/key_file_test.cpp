// The settings key file: its byte layout, the look-up rules (first slot
// wins, a 0 key ends the table, short files), saves from several threads
// and processes, and saves that cannot land.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Components/settings/key_file.h"
#include "tests/components/support/key_file_folder.h"

namespace {

using namespace zorl::apple;

// Slot i of a hand-built table: key in the processor's byte order (little
// endian here), value big-endian.
void PutSlot(std::vector<uint8_t>& table, int slot, OSType key, int32_t value) {
  // Keys fill bytes 0 to 1599 and values bytes 1600 to 3199, four bytes a slot: slot 5 has its key
  // at byte 20 and its value at byte 1620.
  std::memcpy(table.data() + 4 * slot, &key, 4);
  const uint32_t v = uint32_t(value);
  uint8_t* p = table.data() + 1600 + 4 * slot;
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

TEST(KeyFile, SaveWritesTheTableLayout) {
  KeyFileFolder folder;
  // Nothing is saved yet, so the load hands back its default, 5. The exact comparison below shows
  // that this default never reaches the file.
  EXPECT_EQ(QT_LoadKey(FourCharCode("VBRS"), 5), 5);
  ASSERT_EQ(QT_SaveKey(FourCharCode("VBRS"), 7), 1);
  const std::vector<uint8_t> bytes = folder.Bytes();
  ASSERT_EQ(bytes.size(), 3200u);
  std::vector<uint8_t> expected(3200, 0);
  expected[0] = 'S', expected[1] = 'R', expected[2] = 'B', expected[3] = 'V';
  expected[1600 + 3] = 7;
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(QT_LoadKey(FourCharCode("VBRS"), 5), 7);
}

TEST(KeyFile, ValuesRoundTripBigEndian) {
  KeyFileFolder folder;
  struct Row {
    int32_t value;
    std::array<uint8_t, 4> bytes;
  };
  const Row rows[] = {
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0x80, 0, 0, 0}},
      {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
      {0x01020304, {1, 2, 3, 4}},
      {0, {0, 0, 0, 0}},
  };
  // Each row saves over the same key, so the value stays in slot 0, at bytes 1600 to 1603. No row
  // uses the default 99, so a missed look-up cannot pass, and the last row shows that a stored 0
  // is returned as a value, not taken for a missing key.
  for (const Row& r : rows) {
    ASSERT_EQ(QT_SaveKey(FourCharCode("QMYP"), r.value), 1);
    const std::vector<uint8_t> bytes = folder.Bytes();
    ASSERT_EQ(bytes.size(), 3200u);
    EXPECT_EQ((std::array<uint8_t, 4>{bytes[1600], bytes[1601], bytes[1602], bytes[1603]}), r.bytes) << r.value;
    EXPECT_EQ(QT_LoadKey(FourCharCode("QMYP"), 99), r.value);
    // memcmp looks at the bytes as they lie in memory, so the helper is checked apart from the
    // file: 0x01020304 must lie there as 1, 2, 3, 4.
    uint32_t inMemory = PutBigEndian(r.value);
    EXPECT_EQ(std::memcmp(&inMemory, r.bytes.data(), 4), 0) << r.value;
    EXPECT_EQ(GetBigEndian(inMemory), r.value);
  }
}

TEST(KeyFile, KeysKeepTheSlotsOfTheirFirstSave) {
  KeyFileFolder folder;
  const OSType keys[] = {FourCharCode("SCAL"), FourCharCode("DRPF"), FourCharCode("FRES")};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QT_SaveKey(keys[i], i), 1);
  std::vector<uint8_t> before = folder.Bytes();
  ASSERT_EQ(QT_SaveKey(FourCharCode("DRPF"), 0x55), 1);
  std::vector<uint8_t> after = folder.Bytes();
  // The first loop gave DRPF slot 1 with value 1. Patching only that slot in the old bytes makes
  // the comparison catch a moved key, a second DRPF entry or a changed neighbour.
  PutSlot(before, 1, FourCharCode("DRPF"), 0x55);
  EXPECT_EQ(after, before) << "only DRPF's value slot may change";
  const std::vector<uint8_t> expectedKeys = {'L', 'A', 'C', 'S', 'F', 'P', 'R', 'D', 'S', 'E', 'R', 'F'};
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 12), expectedKeys);
}

TEST(KeyFile, AZeroKeyEndsTheTableAndTakesTheNextNewKey) {
  KeyFileFolder folder;
  std::vector<uint8_t> table(3200, 0);
  // Slot 5 stays all zero, with live entries on both sides: slot 4 (value 104) is in reach of a
  // look-up, slot 7 (value 107) is hidden behind the gap.
  for (int slot = 0; slot < 10; ++slot)
    if (slot != 5) PutSlot(table, slot, FourCharCode("A000") + OSType(slot), 100 + slot);
  folder.Write(table);
  EXPECT_EQ(QT_LoadKey(FourCharCode("A000") + 4, -1), 104);
  EXPECT_EQ(QT_LoadKey(FourCharCode("A000") + 7, -1), -1) << "slots after the 0 key are never read";

  ASSERT_EQ(QT_SaveKey(FourCharCode("NEWK"), 42), 1);
  std::vector<uint8_t> expected = table;
  PutSlot(expected, 5, FourCharCode("NEWK"), 42);
  EXPECT_EQ(folder.Bytes(), expected);
  EXPECT_EQ(QT_LoadKey(FourCharCode("NEWK"), 0), 42);
  EXPECT_EQ(QT_LoadKey(FourCharCode("A000") + 7, -1), 107) << "the gap is filled, the rest shows again";
}

TEST(KeyFile, ShortAndLongFilesAreReadWithinTheTable) {
  KeyFileFolder folder;
  // 100 bytes: 25 whole key slots and no value slots.
  std::vector<uint8_t> table(3200, 0);
  // The cut at 100 bytes keeps the keys of slots 0 to 24 and drops those of 25 to 29. A key that
  // survives without its value loads as 0, while a key that was cut off gives the default -1.
  for (int slot = 0; slot < 30; ++slot) PutSlot(table, slot, FourCharCode("B000") + OSType(slot), 500 + slot);
  folder.Write(std::vector<uint8_t>(table.begin(), table.begin() + 100));
  EXPECT_EQ(QT_LoadKey(FourCharCode("B000"), -1), 0);
  EXPECT_EQ(QT_LoadKey(FourCharCode("B000") + 24, -1), 0);
  EXPECT_EQ(QT_LoadKey(FourCharCode("B000") + 25, -1), -1);
  ASSERT_EQ(QT_SaveKey(FourCharCode("B000") + 3, 9), 1);
  EXPECT_EQ(folder.Bytes().size(), 3200u);
  EXPECT_EQ(QT_LoadKey(FourCharCode("B000") + 3, -1), 9);

  // A longer file (an old table with another appended): the first 3200 bytes count.
  std::vector<uint8_t> longer = table;
  std::vector<uint8_t> other(3200, 0);
  // The appended table holds the same first key with 77, so the 500 loaded below can only come
  // from the first table.
  PutSlot(other, 0, FourCharCode("B000"), 77);
  longer.insert(longer.end(), other.begin(), other.end());
  folder.Write(longer);
  EXPECT_EQ(QT_LoadKey(FourCharCode("B000"), -1), 500);
  ASSERT_EQ(QT_SaveKey(FourCharCode("B000"), 1), 1);
  EXPECT_EQ(folder.Bytes().size(), 3200u);
}

TEST(KeyFile, AFullTableTakesNoNewKey) {
  KeyFileFolder folder;
  std::vector<uint8_t> table(3200, 0);
  // 400 keys of four bytes fill the whole 1600-byte key area, so no 0 key is left to take a new
  // one. Saving a key already there still works, even in the last slot, 399.
  for (int slot = 0; slot < 400; ++slot) PutSlot(table, slot, FourCharCode("C000") + OSType(slot), slot);
  folder.Write(table);
  EXPECT_EQ(QT_SaveKey(FourCharCode("LAST"), 1), 0);
  EXPECT_EQ(folder.Bytes(), table);
  EXPECT_EQ(QT_LoadKey(FourCharCode("LAST"), -7), -7);
  EXPECT_EQ(QT_SaveKey(FourCharCode("C000") + 399, -3), 1);
  EXPECT_EQ(QT_LoadKey(FourCharCode("C000") + 399, 0), -3);
}

TEST(KeyFile, ConcurrentSavesFromThreadsAllLand) {
  KeyFileFolder folder;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // The key ranges don't overlap: thread 2 with i = 3 saves key offset 53 with value 2003. All
      // threads update one file, so a save that wrote back an outdated table would lose another
      // thread's key, which the loads after the joins would show.
      for (int i = 0; i < 25; ++i) EXPECT_EQ(QT_SaveKey(FourCharCode("T000") + OSType(t * 25 + i), t * 1000 + i), 1);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(QT_LoadKey(FourCharCode("T000") + OSType(t * 25 + i), -1), t * 1000 + i);
}

TEST(KeyFile, TwoProcessesSavingAHundredKeysEachKeepAllTwoHundred) {
  KeyFileFolder folder;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // A failed expectation in the child would be recorded only in the child's copy of the test
      // state, so failures are counted and passed on as the exit status. _exit also keeps the
      // child from flushing inherited stdio buffers or running the parent's exit handlers.
      int failures = 0;
      for (int i = 0; i < 100; ++i) failures += QT_SaveKey(FourCharCode("P000") + OSType(c * 100 + i), c * 1000 + i) != 1;
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must
    // fail on WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int found = 0;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 100; ++i) found += QT_LoadKey(FourCharCode("P000") + OSType(c * 100 + i), -1) == c * 1000 + i;
  EXPECT_EQ(found, 200);
}

// Runs fn in a child without root's rights (when we have them) and returns
// its exit status.
template <class F>
int RunUnprivileged(F fn) {
  const pid_t child = fork();
  if (child == 0) {
    // Root passes over permission bits, which would make a read-only folder writable after all.
    // The group goes first, because setgid is no longer permitted once the user id is given up.
    // Status 100 keeps a failure here apart from fn's own results.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(fn());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KeyFile, AnUnwritableFolderGivesZeroAndLeavesTheFile) {
  KeyFileFolder folder;
  ASSERT_EQ(QT_SaveKey(FourCharCode("VBRS"), 3), 1);
  const std::vector<uint8_t> before = folder.Bytes();
  // The lock file may be taken; the folder takes no new file.
  std::filesystem::permissions(folder.file("zorl_pref.txt.lock"), std::filesystem::perms(0666));
  std::filesystem::permissions(folder.dir(), std::filesystem::perms(0555));
  // Status 2 means the old value could not be read, 1 that a save reported success, 0 that both
  // the update and the new key were refused.
  const int status = RunUnprivileged([] {
    if (QT_LoadKey(FourCharCode("VBRS"), 0) != 3) return 2;
    return QT_SaveKey(FourCharCode("VBRS"), 8) == 0 && QT_SaveKey(FourCharCode("NEWK"), 1) == 0 ? 0 : 1;
  });
  // Write permission returns before the checks, since an owner other than root cannot remove
  // entries from a 0555 folder.
  std::filesystem::permissions(folder.dir(), std::filesystem::perms(0700));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(folder.Bytes(), before);
  // A failed save must also leave no extra file in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir()))
    EXPECT_TRUE(entry.path().filename() == "zorl_pref.txt" || entry.path().filename() == "zorl_pref.txt.lock")
        << "left behind: " << entry.path();
}

TEST(KeyFile, ASaveWaitsForTheLockHeldElsewhere) {
  KeyFileFolder folder;
  // This save creates the lock file, which the open below needs because it passes no O_CREAT.
  ASSERT_EQ(QT_SaveKey(FourCharCode("FIRS"), 1), 1);
  const int fd = open(folder.file("zorl_pref.txt.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, not to the process, so holding it through
  // fd also stops a save on another thread that opens the lock file itself.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread saver([&] {
    EXPECT_EQ(QT_SaveKey(FourCharCode("SECO"), 2), 1);
    done = true;
  });
  // A save that respects the lock cannot finish however long this lasts, so a slow machine causes
  // no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the save went on without the lock";
  // This load returns while the exclusive lock is still held, so loading does not wait for savers;
  // it sees the table without the new key.
  EXPECT_EQ(QT_LoadKey(FourCharCode("SECO"), -1), -1);
  // The lock must be released before the join, or the saver and this thread would wait for each
  // other forever.
  flock(fd, LOCK_UN);
  close(fd);
  saver.join();
  EXPECT_EQ(QT_LoadKey(FourCharCode("SECO"), -1), 2);
}

TEST(KeyFile, FolderComesFromTheEnvironment) {
  KeyFileFolder folder;
  std::array<char, kRegFilePathBytes> path{};

  // ZORL_QT_DIR, created when missing.
  const std::string nested = folder.dir() + "/a/b";
  setenv("ZORL_QT_DIR", nested.c_str(), 1);
  ASSERT_TRUE(QT_GetRegFileName(path));
  EXPECT_EQ(std::string(path.data()), nested + "/zorl_pref.txt");
  ASSERT_TRUE(GetSystemFolderPath(path));
  EXPECT_EQ(std::string(path.data()), nested + "/");
  ASSERT_EQ(QT_SaveKey(FourCharCode("VBRS"), 1), 1);
  EXPECT_TRUE(std::filesystem::exists(nested + "/zorl_pref.txt"));

  // Else XDG_CONFIG_HOME/zorl3, else HOME/.config/zorl3.
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The values are copied because later setenv and unsetenv calls may invalidate the pointers
  // getenv returned. oldXdg itself is used afterwards only as a null test.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("ZORL_QT_DIR");
  setenv("XDG_CONFIG_HOME", folder.dir().c_str(), 1);
  ASSERT_TRUE(QT_GetRegFileName(path));
  EXPECT_EQ(std::string(path.data()), folder.dir() + "/zorl3/zorl_pref.txt");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", folder.dir().c_str(), 1);
  ASSERT_TRUE(QT_GetRegFileName(path));
  EXPECT_EQ(std::string(path.data()), folder.dir() + "/.config/zorl3/zorl_pref.txt");
  ASSERT_EQ(QT_SaveKey(FourCharCode("VBRS"), 4), 1);
  EXPECT_EQ(QT_LoadKey(FourCharCode("VBRS"), 0), 4);

  // A folder whose path does not fit the 1024-byte buffer: nothing is read
  // or written.
  setenv("ZORL_QT_DIR", (folder.dir() + "/" + std::string(1100, 'x')).c_str(), 1);
  // HOME still names a usable folder here, so the failure shows that an overlong ZORL_QT_DIR does
  // not fall back to it. The buffer held the previous path and must come back as an empty string.
  EXPECT_FALSE(QT_GetRegFileName(path));
  EXPECT_EQ(path[0], '\0');

  setenv("HOME", savedHome.c_str(), 1);
  // A variable that was absent at the start stays unset, since an empty value is not the same as
  // none.
  if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST(KeyFile, WholeTableReadsAndStores) {
  KeyFileFolder folder;
  std::array<uint8_t, kRegFileBytes> table;
  // The fill makes untouched bytes visible: a read that returned early on the missing file would
  // leave 0xAB behind.
  table.fill(0xAB);
  QT_ReadRegFile(table);
  EXPECT_EQ(table, (std::array<uint8_t, kRegFileBytes>{})) << "a missing file reads as zeros";
  std::vector<uint8_t> built(3200, 0);
  PutSlot(built, 0, FourCharCode("WHOL"), 12);
  std::copy(built.begin(), built.end(), table.begin());
  // The table is stored byte for byte, with no key look-up, and the load afterwards finds the
  // hand-built entry in it.
  ASSERT_EQ(QT_StoreRegFile(table), 1);
  EXPECT_EQ(folder.Bytes(), built);
  EXPECT_EQ(QT_LoadKey(FourCharCode("WHOL"), 0), 12);
}

}  // namespace
