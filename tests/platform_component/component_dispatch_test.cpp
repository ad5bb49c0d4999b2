// Dispatch through a toy component loaded from its library: storage,
// targets, delegation to the recording base, CanDo, allocation failures in
// Open, and calls on closed instances.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <set>

#include "Platform/component/component_call.h"
#include "Platform/component/component_loader.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"
#include "tests/platform_component/toy_fixture.h"

namespace {

using zorl::platform::CallComponentSelector;
using zorl::platform::ProcInfoFor;
using zorl::platform::RecordedBaseCalls;

const OSType kBase = FourCharCode("imdc");

// Searches the base's call log for an Open whose instance now targets toy, so it finds the base
// only after the toy has set the target and while that Open is still in the log. Returns nullptr
// if there is none, which callers must check.
ComponentInstance BaseOpenedBy(ComponentInstance toy) {
  for (const auto& c : RecordedBaseCalls(kBase))
    if (c.what == kComponentOpenSelect && zorl::platform::BaseTargetOf(c.instance) == toy) return c.instance;
  return nullptr;
}

// Procedure information words follow from the handler's parameters.
int32_t H0(void*) { return 0; }
int32_t H1(void*, int16_t) { return 0; }
int32_t H2(void*, void*, Handle) { return 0; }
int32_t H6(void*, PixMapHandle, const Rect*, int16_t, uint32_t*, uint32_t*, uint32_t*) { return 0; }
// Each parameter takes two bits. Bits 4-5 hold the result size and bits 6-7 the first parameter,
// where 3 means four bytes and 2 means two. H0 has a four-byte result and one pointer, which gives
// 0xF0. H1 adds an int16_t as 2 at bits 8-9, which gives 0x2F0.
static_assert(ProcInfoFor<H0>() == 0xF0);
static_assert(ProcInfoFor<H1>() == 0x2F0);
static_assert(ProcInfoFor<H2>() == 0xFF0);
// The int16_t is the fourth parameter of H6, so its 2 lands in bits 12-13, and the three pointers
// after it fill bits 14-19 with threes. Together they form the 0xFE above the 0xFF0 that the
// result and first three parameters share with H2.
static_assert(ProcInfoFor<H6>() == 0xFEFF0);

using ToyDispatch = ToyTest;

TEST_F(ToyDispatch, OpenSetsStorageAndOpensTargetedBase) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ASSERT_NE(toy, nullptr);
  EXPECT_NE(GetComponentInstanceStorage(toy), nullptr);
  // Looked up before the toy closes, because the last check needs the base instance to see that it
  // closed along with the toy.
  ComponentInstance base = BaseOpenedBy(toy);
  ASSERT_NE(base, nullptr) << "the toy's base was not targeted at the toy";
  EXPECT_TRUE(IsComponentInstanceOpen(base));
  EXPECT_EQ(GetComponentVersion(toy), kToyFullVersion);
  EXPECT_EQ(CloseComponent(toy), noErr);
  EXPECT_FALSE(IsComponentInstanceOpen(base)) << "Close must close the base";
}

TEST_F(ToyDispatch, TargetIsRecordedByTheToy) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ComponentInstance other = OpenToy(kToyDecoderSubType);
  ComponentInstance target = nullptr;
  ASSERT_EQ(CallComponentSelector(toy, kToyGetTargetSelect, &target), noErr);
  // A freshly opened toy is its own target. The next step replaces that with another instance, and
  // the same selector must then report the new one.
  EXPECT_EQ(target, toy);
  EXPECT_EQ(CallComponentTarget(toy, other), noErr);
  ASSERT_EQ(CallComponentSelector(toy, kToyGetTargetSelect, &target), noErr);
  EXPECT_EQ(target, other);
  CloseComponent(other);
  CloseComponent(toy);
}

TEST_F(ToyDispatch, UnlistedSelectorsReachTheRecordingBase) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ImageSubCodecDecompressRecord drp{};
  // Not listed by the toy: delegated; the base refuses what it cannot do.
  EXPECT_EQ(ImageCodecDrawBand(toy, &drp), badComponentSelector);
  // Only the base's list of supported selectors changes here, so the same call turning from
  // badComponentSelector to noErr shows that the answer comes from the base.
  zorl::platform::SetBaseCanDoForTest(kBase, {kImageCodecSelect::DrawBand});
  EXPECT_EQ(ImageCodecDrawBand(toy, &drp), noErr);
  EXPECT_EQ(CallComponentSelector(toy, -7), badComponentSelector);

  std::vector<int16_t> seen;
  for (const auto& c : RecordedBaseCalls(kBase)) {
    if (c.what == kImageCodecSelect::DrawBand) {
      ASSERT_EQ(c.params.size(), 1u);
      // The parameter slot must hold the caller's own pointer, which shows that delegation passes
      // the parameters through unchanged.
      EXPECT_EQ(c.params[0], reinterpret_cast<uintptr_t>(&drp));
    }
    seen.push_back(c.what);
  }
  // The refused and the accepted DrawBand are both logged, hence 2. Selector -7 is refused too but
  // still shows up once, so the log records what reached the base, not what succeeded.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kImageCodecSelect::DrawBand), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), int16_t(-7)), 1);
  CloseComponent(toy);
}

TEST_F(ToyDispatch, CanDoAnswersListedSelectorsAndAsksTheBaseForTheRest) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  zorl::platform::SetBaseCanDoForTest(kBase, {kImageCodecSelect::Preflight, kComponentRegisterSelect});
  struct Row {
    int16_t selector;
    ComponentResult answer;
    bool asksBase;
  };
  const Row rows[] = {
      {kImageCodecSelect::GetCodecInfo, 1, false}, {kComponentVersionSelect, 1, false},
      {kImageCodecSelect::Preflight, 1, true},     {kImageCodecSelect::DrawBand, 0, true},
      {kComponentRegisterSelect, 1, true},  // refused by the toy, so the base is asked
  };
  for (const Row& r : rows) {
    // Without clearing, a row that never asks the base would still see the CanDo call left by an
    // earlier row as the last entry, and asksBase would be wrong.
    zorl::platform::ClearRecordedBaseCalls();
    EXPECT_EQ(CallComponentCanDo(toy, r.selector), r.answer) << r.selector;
    const auto calls = RecordedBaseCalls(kBase);
    EXPECT_EQ(!calls.empty() && calls.back().what == kComponentCanDoSelect, r.asksBase) << r.selector;
  }
  // CanDo answered 1 for Register only because the base was told to accept it. The Register call
  // itself still fails, so the two answers can differ for this selector.
  EXPECT_EQ(CallComponentRegister(toy), badComponentSelector);
  CloseComponent(toy);
}

TEST_F(ToyDispatch, ComponentResourcesReachTheToy) {
  ComponentInstance toy = OpenToy(kToyDecoderSubType);
  CodecInfo info{};
  ASSERT_EQ(ImageCodecGetCodecInfo(toy, &info), noErr);
  // Names here are Pascal strings: byte 0 is the length and the text starts at byte 1, with no
  // terminator to rely on.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.typeName + 1), info.typeName[0]), "Toy codec");
  EXPECT_EQ(info.vendor, int32_t(FourCharCode("zorl")));
  EXPECT_EQ(ImageCodecGetCodecInfo(toy, nullptr), paramErr);

  Str255 s;
  ASSERT_EQ(GetComponentIndString(toy, s, 128, 1), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "TOY-PAYLOAD");
  EXPECT_EQ(GetComponentIndString(toy, s, 128, 3), resNotFound);
  // A failed look-up leaves an empty string, so the TOY-PAYLOAD text from the earlier call does
  // not survive in s.
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(GetComponentIndString(toy, s, 256, 1), resNotFound);
  Handle h = nullptr;
  EXPECT_EQ(GetComponentResource(toy, FourCharCode("cdci"), 3001, &h), resNotFound);
  EXPECT_EQ(h, nullptr);
  CloseComponent(toy);
}

TEST_F(ToyDispatch, ShortParameterBlockIsRefused) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  int32_t mark = 0;
  // Identify takes two parameters; one slot only must not be read as two.
  ComponentParameters p = zorl::platform::MakeComponentParameters(kToyIdentifySelect, &mark);
  EXPECT_EQ(CallComponent(toy, &p), paramErr);
  // The mark staying 0 shows that the refusal came before the handler stored anything through the
  // pointer.
  EXPECT_EQ(mark, 0);
  CloseComponent(toy);
}

TEST_F(ToyDispatch, OpenFailingAtEachAllocationLeavesNothingBehind) {
  int failures = 0;
  // Each pass makes one later allocation fail, until Open needs fewer than n allocations and
  // succeeds. With four allocations, passes 1 to 4 fail and pass 5 closes the toy and leaves the
  // loop. The bound of 50 only stops a loop that never succeeds.
  for (long n = 1; n < 50; ++n) {
    zorl::platform::ClearRecordedBaseCalls();
    zorl::platform::FailNthAllocationForTest(n);
    ComponentInstance toy = nullptr;
    const OSErr err = OpenADefaultComponent(kBase, kToyFullSubType, &toy);
    // Disarmed straight after Open. On the successful pass the chosen allocation has not happened
    // yet, so it would otherwise strike in some later, unrelated call.
    zorl::platform::FailNthAllocationForTest(0);
    if (err == noErr) {
      ASSERT_NE(toy, nullptr);
      EXPECT_EQ(CloseComponent(toy), noErr);
      break;
    }
    ++failures;
    EXPECT_EQ(err, memFullErr) << "allocation " << n;
    EXPECT_EQ(toy, nullptr);
    // Whatever base the failed Open managed to open was closed again.
    for (const auto& c : RecordedBaseCalls(kBase)) {
      if (c.what != kComponentOpenSelect) continue;
      EXPECT_FALSE(IsComponentInstanceOpen(c.instance)) << "allocation " << n;
    }
  }
  // Record, pixel-type handle (two blocks) and the base's storage.
  EXPECT_EQ(failures, 4);
}

TEST_F(ToyDispatch, ClosedAndNullInstancesAnswerBadComponentInstance) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ASSERT_EQ(CloseComponent(toy), noErr);
  // Covers an instance that was valid once, a null one and an address that never belonged to an
  // instance. The last must be rejected without reading through it.
  for (ComponentInstance ci : {toy, static_cast<ComponentInstance>(nullptr),
                               reinterpret_cast<ComponentInstance>(uintptr_t(0x12345))}) {
    CodecInfo info{};
    EXPECT_EQ(ImageCodecGetCodecInfo(ci, &info), badComponentInstance);
    EXPECT_EQ(CallComponentCanDo(ci, 0), badComponentInstance);
    EXPECT_EQ(CallComponentVersion(ci), badComponentInstance);
    EXPECT_EQ(CallComponentTarget(ci, nullptr), badComponentInstance);
    // CloseComponent returns the 16-bit OSErr, so the wider badComponentInstance has to be
    // narrowed the same way before comparing.
    EXPECT_EQ(CloseComponent(ci), OSErr(badComponentInstance));
    EXPECT_EQ(GetComponentInstanceStorage(ci), nullptr);
    ComponentParameters p = zorl::platform::MakeComponentParameters(0);
    EXPECT_EQ(DelegateComponentCall(&p, ci), badComponentInstance);
  }
}

TEST_F(ToyDispatch, TwoBuildsOfOneSourceKeepTheirOwnInternals) {
  ComponentInstance full = OpenToy(kToyFullSubType);
  ComponentInstance decoder = OpenToy(kToyDecoderSubType);
  int32_t fullMark = 0, decoderMark = 0, fullMemory = 0, decoderMemory = 0;
  ASSERT_EQ(CallComponentSelector(full, kToyIdentifySelect, &fullMark, &fullMemory), noErr);
  ASSERT_EQ(CallComponentSelector(decoder, kToyIdentifySelect, &decoderMark, &decoderMemory), noErr);
  EXPECT_EQ(fullMark, kToyFullMark);
  EXPECT_EQ(decoderMark, kToyDecoderMark);
  // Each reaches its own codec copy: the decoder-only configuration sizes a
  // smaller decoder than the full one.
  EXPECT_GT(decoderMemory, 0);
  // Identify reports the decoder size as each library's own codec computes it. If both toys were
  // bound to one copy of the codec, the two sizes would be equal.
  EXPECT_GT(fullMemory, decoderMemory);
  EXPECT_EQ(GetComponentVersion(full), kToyFullVersion);
  EXPECT_EQ(GetComponentVersion(decoder), kToyDecoderVersion);
  CloseComponent(full);
  CloseComponent(decoder);

  // The same dispatcher name resolves to two functions, and nothing internal
  // is visible from outside.
  void* a = dlopen(ZORL_TOY_FULL_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the assertion below also
  // proves that the toys came from these paths. Each successful dlopen adds a reference, which the
  // dlclose calls at the end give back.
  void* b = dlopen(ZORL_TOY_DECODER_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_TRUE(a && b);
  EXPECT_NE(dlsym(a, "ToyCodecComponentDispatch"), dlsym(b, "ToyCodecComponentDispatch"));
  EXPECT_EQ(dlsym(a, "CodecGetDecompressorMemory"), nullptr);
  EXPECT_EQ(dlsym(b, "CodecGetDecompressorMemory"), nullptr);
  dlclose(a);
  dlclose(b);
}

TEST_F(ToyDispatch, RegistryFindsComponentsByDescription) {
  // Zero fields match anything, so this finds each component of this type and manufacturer
  // whatever its subtype. Collecting the subtypes in a set makes the check independent of
  // registration order.
  const ComponentDescription toys{FourCharCode("imdc"), 0, FourCharCode("zorl"), 0, 0};
  std::set<OSType> subtypes;
  for (Component c = FindNextComponent(nullptr, &toys); c; c = FindNextComponent(c, &toys)) {
    ComponentDescription d{};
    ASSERT_EQ(GetComponentInfo(c, &d, nullptr, nullptr, nullptr), noErr);
    subtypes.insert(d.componentSubType);
  }
  EXPECT_EQ(subtypes, (std::set<OSType>{FourCharCode("base"), kToyFullSubType, kToyDecoderSubType}));
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("none"), &ci), invalidComponentID);
  EXPECT_EQ(ci, nullptr);
}

// Loading a component, which may bring the OpenMP run time in, first asks
// for worker threads that wait without spinning, unless the environment
// chose a wait policy already.
TEST(ComponentLoader, LoadingAsksForPassiveOpenMpWaitUnlessChosen) {
  const char* before = std::getenv("OMP_WAIT_POLICY");
  // The value is copied because changing the environment may invalidate the pointer from getenv.
  // After this, before serves only to tell whether the variable was set.
  const std::string saved = before ? before : "";
  std::string error;
  unsetenv("OMP_WAIT_POLICY");
  // The load fails, yet the policy must be set afterwards, so it is chosen before the library is
  // opened and does not depend on success.
  EXPECT_TRUE(zorl::platform::LoadComponentLibrary("/nonexistent/component.so", &error).empty());
  ASSERT_NE(std::getenv("OMP_WAIT_POLICY"), nullptr);
  EXPECT_STREQ(std::getenv("OMP_WAIT_POLICY"), "passive");
  setenv("OMP_WAIT_POLICY", "active", 1);
  EXPECT_TRUE(zorl::platform::LoadComponentLibrary("/nonexistent/component.so", &error).empty());
  EXPECT_STREQ(std::getenv("OMP_WAIT_POLICY"), "active");
  // Puts the environment back as it was found, telling an unset variable from an empty one, since
  // later tests run in the same process.
  if (before) {
    setenv("OMP_WAIT_POLICY", saved.c_str(), 1);
  } else {
    unsetenv("OMP_WAIT_POLICY");
  }
}

}  // namespace
