// The component frame on its own: the table walk with a small table of our
// own in front of the platform's recording base, the query answers, and
// the small routines.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Components/component_frame/dispatch_table.h"
#include "Components/component_frame/frame_handlers.h"
#include "Components/component_frame/frame_queries.h"
#include "Components/component_frame/small_routines.h"
#include "Components/settings/dialog_items.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/platform_components.h"
#include "Platform/mac/memory_manager.h"

namespace {

using namespace zorl::apple;
using zorl::platform::CallComponentSelector;
using zorl::platform::MakeComponentParameters;
using zorl::platform::RecordedBaseCalls;

// ---- Procedure information words ----
static_assert(ProcInfoParameterCount(0xF0) == 1);
// The asserted counts fit two bits per parameter from bit 6 up: 0x2F0 holds 3 in bits 6-7 and 2 in
// bits 8-9, so it describes two parameters.
static_assert(ProcInfoParameterCount(0x2F0) == 2);
static_assert(ProcInfoParameterCount(0xFEFF0) == 7);
static_assert(ProcInfoParameterCount(0x3FFF0) == 6);
// The result code sits in bits 4-5, below the parameters; 0x3F0 has both bits set, which gives 3.
static_assert(ProcInfoResultCode(0x3F0) == 3);

// A record with the fields the frame handlers read.
struct TestRecord {
  ComponentInstance mSelf;
  ComponentInstance mTarget;
  ComponentInstance mBaseCodec;
  void* mCodecMemory;
  Fixed mGamma;
  int32_t calls;
};

// The answer 77 is given by no other entry of the test tables, so a row that sees it knows that
// this handler ran. The pointer may be null because Call passes null by default.
ComponentResult Count(TestRecord* g, int32_t* seen) {
  ++g->calls;
  if (seen) *seen = g->calls;
  return 77;
}

// The first argument is the lowest selector of the list, so the three entries cover -3 to -1 and
// -4 already falls outside.
constexpr auto kNegative = RangeList<3>(-3, {
    {-3, Accepted(0x2F0)},
    {-2, Refused()},
    {-1, Listed<&Count, 0x3F0>()},
});
// Selector 1 is left out on purpose of the four places 0 to 3: a gap goes to the base, while a
// refused entry such as 2 does not. Entry 3 is written by hand to get a handler whose procedure
// information is 0.
constexpr auto kRange0 = RangeList<4>(0, {
    {0, Listed<&Count, 0x3F0>()},
    {2, Refused()},
    {3, DispatchEntry{EntryMarker::kHandler, &zorl::platform::ComponentThunk<&Count>, 0}},
});
constexpr auto kRange2 = RangeList<2>(0x200, {{0x201, Listed<&ZORLCompQueueStarting<TestRecord>, 0xF0>()}});
// The position in this array selects the range: the negative list first, then one entry for each
// block of 0x100 selectors from 0 up. The empty third entry keeps 0x200 in its place, so the order
// must not change.
constexpr DispatchRange kRanges[] = {
    {uint16_t(kNegative.size()), kNegative.data()},
    {uint16_t(kRange0.size()), kRange0.data()},
    {0, nullptr},
    {uint16_t(kRange2.size()), kRange2.data()},
};
// The storage handle is the address of a TestRecord in disguise, not a real handle, so it is cast
// back and never dereferenced twice.
ComponentInstance BaseOfTest(Handle storage) {
  return storage ? reinterpret_cast<TestRecord*>(storage)->mBaseCodec : nullptr;
}
constexpr DispatchTables kTables{kRanges, 4, BaseOfTest};

class FrameDispatch : public ::testing::Test {
 protected:
  // Registration has to come before the base can be opened, and the recorded calls are cleared
  // last so that nothing from the set-up counts in a test.
  void SetUp() override {
    zorl::platform::RegisterPlatformComponents();
    zorl::platform::ResetBaseBehaviourForTest();
    ASSERT_EQ(OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &record_.mBaseCodec), noErr);
    zorl::platform::ClearRecordedBaseCalls();
  }
  void TearDown() override { CloseComponent(record_.mBaseCodec); }
  // Selectors 0x201 and -3 get a block without parameters; the others carry the one pointer that
  // Count expects after its storage.
  ComponentResult Call(int16_t selector, int32_t* seen = nullptr) {
    ComponentParameters p = MakeComponentParameters(selector, seen);
    if (selector == 0x201 || selector == -3) p = MakeComponentParameters(selector);
    return DispatchComponentCall(kTables, &p, reinterpret_cast<Handle>(&record_));
  }
  std::vector<int16_t> Delegated() {
    std::vector<int16_t> out;
    for (const auto& c : RecordedBaseCalls(FourCharCode("imdc"))) out.push_back(c.what);
    return out;
  }
  TestRecord record_{};
};

// Each row drives one selector through the table walk and checks both the answer and whether the
// base saw the call. Both are needed, since badComponentSelector can come from a refused entry as
// well as from the base.
TEST_F(FrameDispatch, EveryKindOfEntryAndEveryWayOutOfTheTables) {
  struct Row {
    int16_t selector;
    ComponentResult answer;
    bool delegated;
  };
  const Row rows[] = {
      {-1, 77, false},                     // handler
      {-2, badComponentSelector, false},   // refused
      {-3, noErr, false},                  // accepted without work
      {-4, 0x00010000, true},              // below the negative list: the base's Version
      {-7, badComponentSelector, true},
      {0, 77, false},                      //
      {1, badComponentSelector, true},     // inside the list, not listed
      {2, badComponentSelector, false},    // refused
      {3, badComponentSelector, false},    // handler without procedure information
      {4, badComponentSelector, true},     // beyond the list's count
      {0x100, badComponentSelector, true},  // empty range
      {0x1FF, badComponentSelector, true},
      {0x201, noErr, false},
      {0x202, badComponentSelector, true},  // beyond the list's count
      {0x300, badComponentSelector, true},  // beyond the last range
      {0x7FFF, badComponentSelector, true},
  };
  for (const Row& r : rows) {
    // Without clearing for each row, the calls of earlier rows would still be in the list compared
    // below.
    zorl::platform::ClearRecordedBaseCalls();
    EXPECT_EQ(Call(r.selector), r.answer) << r.selector;
    // A delegated call must leave exactly one record in the base, carrying the same selector.
    EXPECT_EQ(Delegated() == std::vector<int16_t>{r.selector}, r.delegated) << r.selector;
  }
  // The base's own answer comes back for a delegated call.
  zorl::platform::SetBaseAnswerForTest(FourCharCode("imdc"), 1, 1234);
  EXPECT_EQ(Call(1), 1234);
  // Only the rows for -1 and 0 reached Count. Selector 3 names it too but is turned away before
  // the call, and selector 1 went to the base.
  EXPECT_EQ(record_.calls, 2);
}

TEST_F(FrameDispatch, HandlersReceiveTheStorageAndTheirParameters) {
  int32_t seen = 0;
  EXPECT_EQ(Call(0, &seen), 77);
  EXPECT_EQ(seen, 1);
  // A block without the handler's parameter is refused before the call.
  ComponentParameters p = MakeComponentParameters(0);
  // Count's word 0x3F0 describes two parameters, the storage and one more, so an empty block is
  // too short. The counter below stays at 1, which shows that the handler was not entered.
  EXPECT_EQ(DispatchComponentCall(kTables, &p, reinterpret_cast<Handle>(&record_)), paramErr);
  EXPECT_EQ(record_.calls, 1);
  EXPECT_EQ(DispatchComponentCall(kTables, nullptr, reinterpret_cast<Handle>(&record_)), paramErr);
}

TEST_F(FrameDispatch, CanDoCountsHandlersAndAcceptedEntriesAndAsksTheBaseOtherwise) {
  // The base claims a refused selector, an unlisted one and one beyond the ranges, so an answer of
  // 1 for these can come only from asking it.
  zorl::platform::SetBaseCanDoForTest(FourCharCode("imdc"), {1, -2, 0x300});
  struct Row {
    int16_t selector;
    ComponentResult answer;
    bool asksBase;
  };
  // The query is not a forecast of the dispatch: 3 answers 1 although calling it gives
  // badComponentSelector, and the refused -2 is passed on to the base, which says 1.
  const Row rows[] = {
      {-1, 1, false}, {-3, 1, false}, {0, 1, false}, {3, 1, false}, {0x201, 1, false},
      {-2, 1, true},  {2, 0, true},   {1, 1, true},  {4, 0, true},  {0x300, 1, true}, {-9, 0, true},
  };
  for (const Row& r : rows) {
    zorl::platform::ClearRecordedBaseCalls();
    EXPECT_EQ(FrameCanDo(kTables, &record_, r.selector), r.answer) << r.selector;
    EXPECT_EQ(!Delegated().empty(), r.asksBase) << r.selector;
  }
  TestRecord alone{};
  EXPECT_EQ(FrameCanDo(kTables, &alone, 1), 0) << "no base codec: 0";
  // A null record will do when the tables alone can answer. The type is spelled out because it
  // cannot be deduced from nullptr.
  EXPECT_EQ(FrameCanDo<TestRecord>(kTables, nullptr, 0), 1);
}

// ---- Query answers ----
TEST(FrameQueries, MaxCompressionSize) {
  struct Row {
    Rect rect;
    int32_t size;
  };
  // The sizes are width times height times 3, at least 100000 and at most INT32_MAX: 720 x 576 x 3
  // = 1244160, while 100 x 100 x 3 = 30000 is raised to 100000.
  const Row rows[] = {
      {{0, 0, 100, 100}, 100000},
      {{0, 0, 576, 720}, 1244160},
      {{10, 20, 586, 740}, 1244160},
      {{0, 0, 0, 0}, 100000},
      {{100, 0, 0, 720}, 100000},               // negative height counts as 0
      {{-32768, -32768, 32767, 32767}, INT32_MAX},  // wider than 16 bits, capped
      {{0, 0, 32767, 32767}, INT32_MAX},
      {{0, 0, 20000, 20000}, 1200000000},
      {{0, 0, 30000, 30000}, INT32_MAX},
      {{0, 0, 1080, 1920}, 6220800},
  };
  for (const Row& r : rows)
    EXPECT_EQ(MaxCompressionSizeFor(r.rect), r.size)
        << r.rect.top << "," << r.rect.left << "," << r.rect.bottom << "," << r.rect.right;
}

TEST(FrameQueries, CompressedImageSize) {
  ImageDescription d{};
  d.width = 3;
  d.height = 3;
  // A buffer size of 0 sets no cap, so the full estimate of 26 comes back.
  EXPECT_EQ(CompressedImageSizeFor(d, {}, 0), 26);
  EXPECT_EQ(CompressedImageSizeFor(d, {}, 20), 20) << "never above the buffer size given";
  d.width = -5;
  EXPECT_EQ(CompressedImageSizeFor(d, {}, 0), 0);
  d.width = 32767;
  d.height = 32767;
  EXPECT_EQ(CompressedImageSizeFor(d, {}, 0), 3220897666 > INT32_MAX ? INT32_MAX : 0);

  // With data: the frame's own length, when it fits the buffer.
  d.width = 720;
  d.height = 576;
  // The first four bytes are a little-endian length of 10 that does not count itself, so the frame
  // takes 10 + 4 = 14 bytes, just the size of this vector.
  std::vector<uint8_t> frame = {0x0A, 0x00, 0x00, 0x00, 0xD7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(CompressedImageSizeFor(d, frame, long(frame.size())), 14);
  EXPECT_EQ(CompressedImageSizeFor(d, std::span(frame).first(13), 13), 13)
      << "a length beyond the buffer falls back to the estimate, capped by the buffer";
  frame[3] = 0xFF;  // 4 GB claimed
  EXPECT_EQ(CompressedImageSizeFor(d, frame, long(frame.size())), 14);
  // Three bytes cannot hold the length word, so the estimate is used again and capped at 3.
  EXPECT_EQ(CompressedImageSizeFor(d, std::span(frame).first(3), 3), 3);
}

TEST(FrameQueries, GammaAndSimilarityHandlers) {
  TestRecord g{};
  // The levels are 16.16 fixed point: 0x223D7 is about 2.14 and 0x1CCCC about 1.8.
  g.mGamma = kCompressorGamma;
  long canMatch = -1;
  EXPECT_EQ(ZORLCompRequestGammaLevel(&g, 0x223D7, 0x223D7, &canMatch), noErr);
  EXPECT_EQ(canMatch, 1);
  EXPECT_EQ(ZORLCompRequestGammaLevel(&g, 0x223D7, 0x1CCCC, &canMatch), noErr);
  EXPECT_EQ(canMatch, 0);
  EXPECT_EQ(ZORLCompRequestGammaLevel(&g, 0x1CCCC, 0x1CCCC, &canMatch), noErr);
  EXPECT_EQ(canMatch, 0) << "both must also equal the component's gamma";
  EXPECT_EQ(ZORLCompRequestGammaLevel(&g, 0x223D7, 0x223D7, nullptr), paramErr);
  Fixed gamma = 0;
  EXPECT_EQ(ZORLCompGetSourceDataGammaLevel(&g, &gamma), noErr);
  EXPECT_EQ(gamma, 0x223D7);
  Fixed similarity = 0;
  EXPECT_EQ(ZORLCompGetSimilarity(&g, nullptr, nullptr, nullptr, nullptr, &similarity), noErr);
  EXPECT_EQ(similarity, 0x800000);
  uint32_t spatial = 9, temporal = 9, time = 9;
  // A null output pointer is accepted, and the outputs that are given are set to 0.
  EXPECT_EQ(ZORLCompGetCompressionTime(&g, nullptr, nullptr, 0, &spatial, nullptr, &time), noErr);
  EXPECT_EQ(spatial, 0u);
  EXPECT_EQ(temporal, 9u);
  EXPECT_EQ(time, 0u);
}

// ---- Small routines ----
TEST(SmallRoutines, DecimalTextInTheCallersBuffer) {
  struct Row {
    int32_t value;
    const char* text;
  };
  const Row rows[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"},
                      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Row& r : rows) {
    // Twelve characters are just enough for the longest text, the 11 of -2147483648 and its
    // terminator. The '#' filling makes a missing terminator show.
    std::array<char, 12> buffer;
    buffer.fill('#');
    EXPECT_EQ(myL2A(r.value, buffer), buffer.data());
    EXPECT_STREQ(buffer.data(), r.text);
  }
  std::array<char, 3> small;
  small.fill('#');
  // "-100" needs five bytes; a buffer too small gets an empty text, not a cut number.
  EXPECT_STREQ(myL2A(-100, small), "");
  // Two callers keep their own texts.
  std::array<char, 16> a, b;
  const char* first = myL2A(11, a);
  myL2A(22, b);
  EXPECT_STREQ(first, "11");
}

TEST(SmallRoutines, ClockStartsAtOneOnceForEveryThread) {
  std::vector<uint32_t> firsts(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed; i is captured by value because the
  // loop goes on changing it.
  for (size_t i = 0; i < firsts.size(); ++i) threads.emplace_back([&, i] { firsts[i] = timeGetTime1(); });
  for (auto& t : threads) t.join();
  // Counted from the first call, not the system's clock: a thread starting
  // late on a loaded machine (or under a sanitizer) may still read seconds.
  for (uint32_t v : firsts) EXPECT_LE(v, 30000u) << "every thread counts from the one origin";
  const uint32_t before = timeGetTime1();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t after = timeGetTime1();
  EXPECT_GE(before, 1u);
  // The sleep lasts at least 30 ms; the bound of 25 leaves room for the clock's rounding.
  EXPECT_GE(after - before, 25u);
  EXPECT_LT(after - before, 30000u);
}

TEST(SmallRoutines, PascalTextsByValue) {
  // Both results are held at once, so a buffer shared between calls would show up as a damaged
  // first text.
  const PascalText a = C2Pascal("Quorvalen ZOR-L2 settings");
  const PascalText b = C2Pascal("OK");
  EXPECT_EQ(a[0], 25);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 1), a[0]), "Quorvalen ZOR-L2 settings");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 1), b[0]), "OK");
  const std::string longText(300, 'x');
  const PascalText c = C2Pascal(longText.c_str());
  // The length byte wraps instead of stopping at 255: 300 characters give 44.
  EXPECT_EQ(c[0], 300 % 256);
  EXPECT_EQ(C2Pascal(nullptr)[0], 0);
}

}  // namespace
