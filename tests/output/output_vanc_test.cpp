// VANC packing for the device, and the slot's side buffer that keeps the
// word list and the packed form apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Receiver/output/video/video_output_component.h"
#include "tests/output/support/test_video_device.h"
#include "tests/services/support/log_fixture.h"
#include "tests/services/support/services_fixtures.h"

namespace zorl::receiver {
namespace {

// Checks how lists of ten-bit VANC words are packed into 32-bit words, three fields to a word, and
// how the video component stores the result. A and B build the two alternating layouts by hand,
// Pack runs OutputVANC on a destination filled with a marker and captures what it prints, and the
// tests compare exact positions. The marker shows which words the packer left alone, so a write
// too far or a gap filled by mistake is noticed. The last test sends words through FrameOut and
// reads both forms back from the slot.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Kind A carries one list word in the middle ten bits, with 0x200 in the fields on both sides:
// A(0x123) is 0x20000200 | 0x48C00 = 0x20048E00.
uint32_t A(uint32_t v) { return 0x20000200u | (v << 10); }
// Kind B carries two list words, in the low and the high field, with 0x200 between them. A group
// A, B, A, B thus takes six list words in four output words.
uint32_t B(uint32_t p, uint32_t q) { return p | (0x200u << 10) | (q << 20); }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Packed {
  std::vector<uint32_t> words = std::vector<uint32_t>(1024, kUntouched);
  int used = -1;
  std::string printed;
};

// A negative count means the whole list; a count of 0 passes no words but still hands over a valid
// pointer.
Packed Pack(const std::vector<int>& list, int count = -1) {
  Packed out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(OutputVANC(out.words.data(), int(out.words.size()), count < 0 ? int(list.size()) : count, list.data(),
                       &out.used),
            0);
  out.printed = testing::internal::GetCapturedStdout();
  return out;
}

class VancLog : public test::LogFixture {};

TEST_F(VancLog, NoWordsLogsTheLengthAndWritesNothing) {
  OpenLog(1);
  std::vector<int> none = {0x123};
  Packed p = Pack(none, 0);
  EXPECT_EQ(p.used, 0);
  for (uint32_t w : p.words) ASSERT_EQ(w, kUntouched);
  EXPECT_NE(LogText().find("VANC LEN=0"), std::string::npos) << LogText();
}

TEST(OutputVanc, OneWordFillsOneGroupWithBlanks) {
  Packed p = Pack({0x123});
  // One word still takes a whole group: 0x123 and five blanks of 0x40.
  EXPECT_EQ(p.used, 4);
  EXPECT_EQ(std::vector<uint32_t>(p.words.begin(), p.words.begin() + 5),
            (std::vector<uint32_t>{0x20048E00, 0x04080040, 0x20010200, 0x04080040, kUntouched}));
}

TEST(OutputVanc, A241PacketAtTheSixthWordStarts175WordsIn) {
  std::vector<int> list = {0x11, 0x12, 0x13, 0x14, 0x15, 0x000, 0x3FF, 0x3FF, 0x241};
  Packed p = Pack(list);
  // The packet cuts the first group short after five words, so one 0x40 fills the sixth place.
  EXPECT_EQ(std::vector<uint32_t>(p.words.begin(), p.words.begin() + 5),
            (std::vector<uint32_t>{A(0x11), B(0x12, 0x13), A(0x14), B(0x15, 0x40), kUntouched}));
  EXPECT_EQ(std::vector<uint32_t>(p.words.begin() + 175, p.words.begin() + 180),
            (std::vector<uint32_t>{A(0x000), B(0x3FF, 0x3FF), A(0x241), B(0x40, 0x40), kUntouched}));
  EXPECT_EQ(p.words[4], kUntouched);
  EXPECT_EQ(p.words[174], kUntouched);
  // 175 + 4: the count includes the gap that was left unwritten.
  EXPECT_EQ(p.used, 179);
  EXPECT_EQ(Count(p.printed, "NEW VANC PACKET 241 \n"), 1);
  EXPECT_EQ(Count(p.printed, "int zzz[9]={ 0x11,0x12,0x13,0x14,0x15,0x0,0x3ff,0x3ff,0x241,}\n"), 1) << p.printed;
}

TEST(OutputVanc, PacketStartWhereAKindBWordBeginsSkipsThatWord) {
  // The packet begins at the fifth word, where a kind B word would begin.
  std::vector<int> list = {0x21, 0x22, 0x23, 0x24, 0x000, 0x3FF, 0x3FF, 0x000, 0x25};
  Packed p = Pack(list);
  // 0x24 sits in the kind A word at index 2. A packet has to open with kind A, so index 3 is
  // A(0x000) instead of a kind B word of blanks.
  EXPECT_EQ(std::vector<uint32_t>(p.words.begin(), p.words.begin() + 8),
            (std::vector<uint32_t>{A(0x21), B(0x22, 0x23), A(0x24), A(0x000), B(0x3FF, 0x3FF), A(0x000),
                                   B(0x25, 0x40), kUntouched}));
  EXPECT_EQ(Count(p.printed, "NEW VANC PACKET"), 0);
}

TEST(OutputVanc, TwoPacketsOf241AreBothKept) {
  // 0x33 lands in a kind A word, so the second packet skips the kind B word and opens a new group
  // at 175 + 5.
  std::vector<int> list = {0x000, 0x3FF, 0x3FF, 0x241, 0x31, 0x32, 0x33, 0x000, 0x3FF, 0x3FF, 0x241, 0x34, 0x35, 0x36};
  Packed p = Pack(list);
  // The second packet follows the first instead of replacing it; the last
  // group is filled with blanks.
  EXPECT_EQ(std::vector<uint32_t>(p.words.begin() + 175, p.words.begin() + 189),
            (std::vector<uint32_t>{A(0x000), B(0x3FF, 0x3FF), A(0x241), B(0x31, 0x32), A(0x33), A(0x000),
                                   B(0x3FF, 0x3FF), A(0x241), B(0x34, 0x35), A(0x36), B(0x40, 0x40), A(0x40),
                                   B(0x40, 0x40), kUntouched}));
  EXPECT_EQ(Count(p.printed, "NEW VANC PACKET 241 \n"), 2);
}

TEST(OutputVanc, PackingStopsAtTheEndOfTheDestination) {
  std::vector<int> list(600, 0x155);
  // 600 words would need 400 output words. The limit of 10 falls inside the third group, and the
  // four spare words show a write past it.
  std::vector<uint32_t> dest(10 + 4, kUntouched);
  int used = 0;
  OutputVANC(dest.data(), 10, int(list.size()), list.data(), &used);
  EXPECT_EQ(used, 10);
  for (int i = 10; i < 14; ++i) EXPECT_EQ(dest[size_t(i)], kUntouched);
}

class SlotVanc : public testing::Test {
 protected:
  void SetUp() override { test::PlainPalSettings(); }
  test::FreshPreferences prefs_;
};

TEST_F(SlotVanc, SlotKeepsTheListAndThePackedFormApart) {
  test::TestVideoDevice video;
  ASSERT_EQ(video.Init(720, 576, 1, 0), 0);
  test::TestPicture pic(720, 576, 0, 7);
  struct Row {
    int count;
    int kept;
  };
  for (Row row : {Row{9, 9}, Row{5000, kMaxVancWords}}) {
    std::vector<int> words(size_t(row.count), 0x155);
    words[5] = 0, words[6] = 0x3FF, words[7] = 0x3FF, words[8] = 0x241;
    testing::internal::CaptureStdout();
    video.FrameOut(pic.y.data(), pic.u.data(), pic.v.data(), 720, 576, 40, row.count, words.data());
    testing::internal::GetCapturedStdout();
    video.EnterLock();
    int32_t* list = CVideoOutputComponent::VancList(video.SlotSide[0]);
    uint32_t* packed = CVideoOutputComponent::VancPacked(video.SlotSide[0]);
    // list[0] holds the number of words kept, so input word i sits at list[i + 1]: words[8] =
    // 0x241 comes back as list[9].
    EXPECT_EQ(list[0], row.kept);
    EXPECT_EQ(list[1], 0x155);
    EXPECT_EQ(list[9], 0x241);
    EXPECT_EQ(list[row.kept], words[size_t(row.kept - 1)]);
    EXPECT_EQ(packed[0], A(0x155));
    EXPECT_EQ(packed[175], A(0x000));
    EXPECT_EQ(packed[177], A(0x241));
    video.LeaveLock();
    // Empties the queue, so the next row's picture can again be read from slot 0.
    video.Harvest();
  }
}

}  // namespace
}  // namespace zorl::receiver
