// The compressor bundles through the Component Manager: what the selector
// tables answer and delegate, the queries, Open and Close, and the bundle's
// idle reassembler entry point.
#include <dlfcn.h>

#include <algorithm>

#include "Platform/component/component_call.h"
#include "tests/components/support/compressor_fixture.h"

namespace {

using zorl::platform::CallComponentSelector;
using zorl::platform::RecordedBaseCalls;

// Lists the selectors the base codec was sent, in recorded order. Calls accumulate until
// ClearRecordedBaseCalls, so tests clear first when they want the calls of a single request.
// Comparing the whole list with a one-element vector then checks the count as well as the
// selector.
std::vector<int16_t> BaseSelectors() {
  std::vector<int16_t> out;
  for (const auto& c : RecordedBaseCalls(kBaseCodecType)) out.push_back(c.what);
  return out;
}

// Finds the base by scanning the recorded Open calls for an instance whose target is this
// compressor. It depends on that record, so it must run before ClearRecordedBaseCalls. A null
// result means no recorded base is targeted at the compressor.
ComponentInstance BaseOf(ComponentInstance compressor) {
  for (const auto& c : RecordedBaseCalls(kBaseCodecType))
    if (c.what == kComponentOpenSelect && zorl::platform::BaseTargetOf(c.instance) == compressor) return c.instance;
  return nullptr;
}

using CompressorDispatch = CompressorTest;

TEST_F(CompressorDispatch, SelectorsOutsideTheTablesReachTheBase) {
  for (OSType subType : {kZC33, kZX33}) {
    ComponentInstance ci = Open(subType);
    ASSERT_NE(ci, nullptr);
    // Gives the base a distinctive answer to selector -7, so 4242 coming back shows that the
    // base's result is returned unchanged. The other rows check delegation without looking at the
    // answer.
    zorl::platform::SetBaseAnswerForTest(kBaseCodecType, -7, 4242);
    struct Row {
      int16_t selector;
      bool delegated;
    };
    // Selectors marked false must not show up as a lone base call: 0x205 and 0x206 have handlers
    // in the compressor, and -5 is refused outright, as the Register call below confirms.
    const Row rows[] = {
        {-7, true},   {-30000, true}, {0x005, true}, {0x009, true},  // GetSimilarity is not listed
        {0x03C, true}, {0x03D, true}, {0x100, true}, {0x1FF, true}, {0x200, true}, {0x20F, true},
        {0x210, true}, {0x300, true},  {0x7FFF, true}, {-5, false},  {-4, false},  {0x205, false}, {0x206, false},
    };
    for (const Row& r : rows) {
      // Opening the compressor and the previous row both leave base calls behind, and any leftover
      // would make the one-element comparison fail.
      zorl::platform::ClearRecordedBaseCalls();
      const ComponentResult answer = CallComponentSelector(ci, r.selector);
      EXPECT_EQ(BaseSelectors() == std::vector<int16_t>{r.selector}, r.delegated) << r.selector;
      if (r.selector == -7) {
        EXPECT_EQ(answer, 4242) << "the base's answer comes back";
      }
    }
    EXPECT_EQ(CallComponentRegister(ci), badComponentSelector);
    EXPECT_EQ(GetComponentVersion(ci), 0x0003600A);
    EXPECT_EQ(ImageCodecQueueStarting(ci), noErr);
    EXPECT_EQ(ImageCodecQueueStopping(ci), noErr);
    // The zeroed block has a null image description, and both compress calls must refuse it with
    // paramErr.
    CodecCompressParams params{};
    EXPECT_EQ(ImageCodecPreCompress(ci, &params), paramErr);
    EXPECT_EQ(ImageCodecBandCompress(ci, &params), paramErr);
  }
}

TEST_F(CompressorDispatch, CanDoListsOwnHandlersAndAsksTheBaseForTheRest) {
  ComponentInstance ci = Open();
  // The base claims just Register and 0x005. In the rows that ask the base, those two therefore
  // answer 1 and the rest, such as 0x006, answer 0.
  zorl::platform::SetBaseCanDoForTest(kBaseCodecType, {kComponentRegisterSelect, 0x005});
  struct Row {
    int16_t selector;
    ComponentResult answer;
    bool asksBase;
  };
  const Row rows[] = {
      {-1, 1, false},    {-2, 1, false},    {-3, 1, false},    {-4, 1, false},    {-6, 1, false},
      {0x000, 1, false}, {0x001, 1, false}, {0x002, 1, false}, {0x003, 1, false}, {0x004, 1, false},
      {0x008, 1, false}, {0x00B, 1, false}, {0x00C, 1, false}, {0x00D, 1, false}, {0x028, 1, false},
      {0x029, 1, false}, {0x205, 1, false}, {0x206, 1, false},
      {-5, 1, true},  // refused by the tables: the base's answer
      {0x005, 1, true},  {0x006, 0, true},  {0x03D, 0, true},  {0x150, 0, true},  {0x203, 0, true},
      {0x300, 0, true},  {-7, 0, true},
  };
  for (const Row& r : rows) {
    zorl::platform::ClearRecordedBaseCalls();
    EXPECT_EQ(CallComponentCanDo(ci, r.selector), r.answer) << r.selector;
    // When the question is passed on, the base receives a single CanDo call, not the selector
    // being asked about. Rows with asksBase false are answered from the compressor's own tables.
    EXPECT_EQ(BaseSelectors() == std::vector<int16_t>{kComponentCanDoSelect}, r.asksBase) << r.selector;
  }
}

TEST_F(CompressorDispatch, TargetIsRecordedAndTheBaseKeepsItsOwn) {
  ComponentInstance ci = Open();
  // Taken while the base's Open is still recorded; the clear below would make this lookup return
  // null.
  ComponentInstance base = BaseOf(ci);
  ASSERT_NE(base, nullptr) << "Open targets the base at the compressor";
  ComponentInstance other = Open(kZX33);
  // Opening the second compressor also records base calls, so the clear has to come after it for
  // the empty check to speak of Target alone.
  zorl::platform::ClearRecordedBaseCalls();
  EXPECT_EQ(CallComponentTarget(ci, other), noErr);
  EXPECT_TRUE(BaseSelectors().empty()) << "Target is not passed on";
  // Retargeting the compressor to the other instance leaves its base aimed at the compressor
  // itself.
  EXPECT_EQ(zorl::platform::BaseTargetOf(base), ci);
  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_FALSE(IsComponentInstanceOpen(base)) << "Close closes the base";
}

TEST_F(CompressorDispatch, QueriesAnswerFromTheirInputs) {
  ComponentInstance ci = Open();
  long size = 0;
  Rect r{0, 0, 100, 100};
  // A small picture gets 100000 bytes although three bytes per pixel would be 100 * 100 * 3 =
  // 30000. The next one, 720 by 576, gets 720 * 576 * 3 = 1244160. Rect lists top, left, bottom,
  // right, so height comes before width.
  ASSERT_EQ(ImageCodecGetMaxCompressionSize(ci, nullptr, &r, 24, 0, &size), noErr);
  EXPECT_EQ(size, 100000);
  r = Rect{0, 0, 576, 720};
  ASSERT_EQ(ImageCodecGetMaxCompressionSize(ci, nullptr, &r, 24, 0, &size), noErr);
  EXPECT_EQ(size, 1244160);

  auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
  (*desc)->idSize = sizeof(ImageDescription);
  (*desc)->width = 3;
  (*desc)->height = 3;
  // With no data pointer there is no length prefix to read, so the answer comes from the
  // description, here 3 by 3.
  ASSERT_EQ(ImageCodecGetCompressedImageSize(ci, desc, nullptr, 0, nullptr, &size), noErr);
  EXPECT_EQ(size, 26);
  EXPECT_EQ(ImageCodecGetCompressedImageSize(ci, desc, nullptr, 0, nullptr, nullptr), paramErr);
  // A frame with its length prefix: its own size.
  std::vector<char> frame(4 + 57, 0x11);
  // The prefix is a little-endian 32-bit length that does not count itself: 57 in the low byte
  // gives 57 + 4 = 61 below.
  frame[0] = 57, frame[1] = frame[2] = frame[3] = 0;
  (*desc)->width = 720;
  (*desc)->height = 576;
  ASSERT_EQ(ImageCodecGetCompressedImageSize(ci, desc, frame.data(), long(frame.size()), nullptr, &size), noErr);
  EXPECT_EQ(size, 61);
  DisposeHandle(reinterpret_cast<Handle>(desc));

  long canMatch = -1;
  // Levels are 16.16 Fixed, so 0x223D7 is about 2.14 and 0x1CCCD about 1.8. Equal source and
  // destination levels can match, differing ones cannot. In both cases the call succeeds and the
  // verdict is in canMatch.
  ASSERT_EQ(ImageCodecRequestGammaLevel(ci, 0x223D7, 0x223D7, &canMatch), noErr);
  EXPECT_EQ(canMatch, 1);
  ASSERT_EQ(ImageCodecRequestGammaLevel(ci, 0x223D7, 0x1CCCD, &canMatch), noErr);
  EXPECT_EQ(canMatch, 0);
  EXPECT_EQ(ImageCodecRequestGammaLevel(ci, 0x223D7, 0x223D7, nullptr), paramErr);
  Fixed gamma = 0;
  ASSERT_EQ(ImageCodecGetSourceDataGammaLevel(ci, &gamma), noErr);
  EXPECT_EQ(gamma, 0x223D7);

  // Nonzero starting values make the zero sum show that the outputs were written, not left alone.
  uint32_t spatial = 5, temporal = 5, time = 5;
  ASSERT_EQ(ImageCodecGetCompressionTime(ci, nullptr, nullptr, 24, &spatial, &temporal, &time), noErr);
  EXPECT_EQ(spatial + temporal + time, 0u);
  // Callers may leave out all three outputs without getting an error, unlike the null canMatch
  // above.
  EXPECT_EQ(ImageCodecGetCompressionTime(ci, nullptr, nullptr, 24, nullptr, nullptr, nullptr), noErr);
}

TEST_F(CompressorDispatch, CodecInformationAndRegistrationsOfBothBuilds) {
  for (OSType subType : {kZC33, kZX33}) {
    ComponentInstance ci = Open(subType);
    CodecInfo info{};
    ASSERT_EQ(ImageCodecGetCodecInfo(ci, &info), noErr);
    EXPECT_EQ(info.vendor, int32_t(FourCharCode("DIVE")));
    // typeName is a Pascal string: its first byte holds the length and the characters follow
    // without a terminator.
    const std::string name(reinterpret_cast<char*>(info.typeName + 1), info.typeName[0]);
    EXPECT_EQ(name, subType == kZC33 ? "Quorvalen ZORL-3" : "Quorvalen ZORL-3 4:2:2");
    EXPECT_EQ(ImageCodecGetCodecInfo(ci, nullptr), paramErr);
    ComponentDescription d{};
    ASSERT_EQ(GetComponentInfo(GetComponentOf(ci), &d, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(d.componentType, kImageCompressorType);
    EXPECT_EQ(d.componentSubType, subType);
  }
}

// Fails the first allocation, then the second, and so on, until Open succeeds. Each failed Open
// must report memFullErr, return no instance and have closed any base it opened on the way.
TEST_F(CompressorDispatch, OpenFailingAtEachStepLeavesNothingOpen) {
  int failures = 0;
  // The bound stops the loop if Open never succeeds; the failure count after the loop would then
  // be 19 instead of 4.
  for (long n = 1; n < 20; ++n) {
    zorl::platform::ClearRecordedBaseCalls();
    zorl::platform::FailNthAllocationForTest(n);
    ComponentInstance ci = nullptr;
    const OSErr err = OpenADefaultComponent(kImageCompressorType, kZC33, &ci);
    // Disarms the failure before anything else allocates, so that it cannot hit the close or the
    // checks below.
    zorl::platform::FailNthAllocationForTest(0);
    if (err == noErr) {
      EXPECT_EQ(CloseComponent(ci), noErr);
      break;
    }
    ++failures;
    EXPECT_EQ(err, memFullErr) << "allocation " << n;
    EXPECT_EQ(ci, nullptr);
    for (const auto& c : RecordedBaseCalls(kBaseCodecType))
      if (c.what == kComponentOpenSelect) {
        EXPECT_FALSE(IsComponentInstanceOpen(c.instance)) << "allocation " << n;
      }
    if (n == 1) {
      EXPECT_TRUE(BaseSelectors().empty()) << "no record, so no base";
    }
  }
  // The record, the pixel-type handle (two blocks) and the base's storage.
  EXPECT_EQ(failures, 4);
}

TEST_F(CompressorDispatch, CloseWithoutStorageTouchesNothing) {
  for (const char* path : {ZORL_COMPRESSOR_PATH, ZORL_COMPRESSOR_422_PATH}) {
    // RTLD_NOLOAD returns a handle only if the bundle is already in the process, so the test calls
    // the loaded copy and loads no second one. The handle still adds a reference, which dlclose
    // gives back.
    void* lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << path;
    auto dispatch = reinterpret_cast<ComponentRoutine>(dlsym(lib, "ZORLCompComponentDispatch"));
    ASSERT_NE(dispatch, nullptr);
    // The instance is null and the dispatcher gets null storage, as for a Close with no record
    // behind it; the answer must still be noErr.
    ComponentParameters close = zorl::platform::MakeComponentParameters(kComponentCloseSelect, ComponentInstance{});
    EXPECT_EQ(dispatch(&close, nullptr), noErr);
    // Calls without a parameter block are refused, not followed.
    EXPECT_EQ(dispatch(nullptr, nullptr), paramErr);
    dlclose(lib);
  }
}

TEST_F(CompressorDispatch, TheBundlesReassemblerEntryRefusesEverything) {
  for (const char* path : {ZORL_COMPRESSOR_PATH, ZORL_COMPRESSOR_422_PATH}) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << path;
    auto dispatch = reinterpret_cast<ComponentRoutine>(dlsym(lib, "RTPRssmZORL_ComponentDispatch"));
    ASSERT_NE(dispatch, nullptr);
    // Even Open, Close and Version (-1, -2 and -4) are refused, so this entry point cannot produce
    // a working instance.
    for (int16_t selector : {int16_t(-1), int16_t(-2), int16_t(-4), int16_t(0), int16_t(0x500), int16_t(0x503)}) {
      ComponentParameters p = zorl::platform::MakeComponentParameters(selector, ComponentInstance{});
      EXPECT_EQ(dispatch(&p, nullptr), badComponentSelector) << selector;
    }
    dlclose(lib);
  }
}

}  // namespace
