// The compressor's settings: the block both builds write and take, the keys
// every change saves, and the settings dialog through the scripted and the
// null dialog backends.
#include <algorithm>
#include <filesystem>

#include "Components/settings/key_file.h"
#include "tests/components/support/compressor_fixture.h"

namespace {

using zorl::apple::QT_LoadKey;
using zorl::platform::DialogCallLog;
using zorl::platform::ScriptDialogHit;
using zorl::platform::ScriptDialogText;

// Words of a fresh compressor's block with no key file.
const std::vector<int32_t> kDefaults = {0, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5};
// Differs from the block's order at the end: the block has EASC then VBRS and no EWNF, while the
// keys run EWNF, VBRS, EASC. Expected vectors for SavedKeys and for SettingsOf therefore cannot be
// swapped.
const char* const kSaveOrder[] = {"SCAL", "DRPF", "FRES", "FIMG", "PBTR", "FMOT",
                                  "ADVP", "QMYI", "QMYP", "EWNF", "VBRS", "EASC"};

// Puts the build's type in front of the eleven settings, making the 12-word, 48-byte block.
// Settings move up by one: QMYI is word 8 and VBRS word 11 in what SettingsOf returns.
std::vector<int32_t> WithType(OSType type, std::vector<int32_t> words) {
  words.insert(words.begin(), int32_t(type));
  return words;
}

// FourCharCode takes a five-char array, which a plain pointer has lost, hence the cast. The text
// must be exactly four characters and a terminator.
OSType Key(const char* text) { return FourCharCode(*reinterpret_cast<const char(*)[5]>(text)); }

// The twelve keys as the key file holds them now (-999 when absent).
std::vector<int32_t> SavedKeys() {
  std::vector<int32_t> out;
  for (const char* k : kSaveOrder) out.push_back(QT_LoadKey(Key(k), -999));
  return out;
}

using CompressorSettings = CompressorTest;

TEST_F(CompressorSettings, FreshCompressorsWriteTheDefaultBlockOfTheirBuild) {
  EXPECT_EQ(SettingsOf(Open(kZC33)), WithType(kZC33, kDefaults));
  EXPECT_EQ(SettingsOf(Open(kZX33)), WithType(kZX33, kDefaults));
  EXPECT_EQ(ImageCodecGetSettings(Open(), nullptr), -1);
  // Runs after the opens and reads above, so a save in any of them would have left a key file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder().file())) << "Open and GetSettings save nothing";
}

TEST_F(CompressorSettings, SetSettingsLimitsStoresAndSavesInTheKeyOrder) {
  ComponentInstance ci = Open();
  // Three values are out of range: QMYI -5 becomes 0, QMYP 301 becomes 300 and VBRS 11 becomes 10.
  // They are limited, not refused, and the limited values are what both the block and the keys
  // hold.
  Handle h = BlockHandle(WithType(kZC33, {1, 1, 0, 0, 0, 1, 1, -5, 301, 1, 11}));
  ASSERT_EQ(ImageCodecSetSettings(ci, h), noErr);
  DisposeHandle(h);
  const std::vector<int32_t> stored = {1, 1, 0, 0, 0, 1, 1, 0, 300, 1, 10};
  EXPECT_EQ(SettingsOf(ci), WithType(kZC33, stored));
  // SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP, QMYI, QMYP, EWNF, VBRS, EASC.
  EXPECT_EQ(SavedKeys(), (std::vector<int32_t>{1, 1, 0, 0, 0, 1, 1, 0, 300, 0, 10, 1}));
  // A fresh file holds the keys in the save order.
  const std::vector<uint8_t> bytes = folder().Bytes();
  ASSERT_EQ(bytes.size(), 3200u);
  for (int slot = 0; slot < 12; ++slot) {
    const std::string key(kSaveOrder[slot]);
    // Each key name takes four bytes with its characters reversed, so slot 0 reads "LACS" for
    // SCAL.
    EXPECT_EQ(std::string(bytes.begin() + 4 * slot, bytes.begin() + 4 * slot + 4),
              std::string(key.rbegin(), key.rend()))
        << "slot " << slot;
  }
  EXPECT_EQ(bytes[4 * 12], 0) << "nothing after the twelve keys";

  // The next instance opens with them, SCAL and EWNF excepted.
  EXPECT_EQ(SettingsOf(Open(kZX33)), WithType(kZX33, {0, 1, 0, 0, 0, 1, 1, 0, 300, 1, 10}));
}

TEST_F(CompressorSettings, BlocksOfTheWrongSizeOrBuildAreRefused) {
  struct Row {
    OSType bundle;
    OSType blockType;
    size_t bytes;
    ComponentResult answer;
  };
  const Row rows[] = {
      {kZC33, kZC33, 48, noErr}, {kZX33, kZX33, 48, noErr},
      {kZC33, kZX33, 48, -1},    {kZX33, kZC33, 48, -1},
      {kZC33, kZC33, 47, -1},    {kZC33, kZC33, 52, -1},  {kZC33, kZC33, 0, -1},
  };
  // Goes up by one per row, so every block offers a value not seen before. The first two rows
  // store 31 and 32; the third offers 33 and must leave 32 in place.
  int32_t qmyi = 30;
  for (const Row& r : rows) {
    ComponentInstance ci = Open(r.bundle);
    // A new instance starts from the saved keys, so after the first row this is the last accepted
    // QMYI, not the default 10.
    const int32_t before = SettingsOf(ci)[8];
    Handle h = BlockHandle(WithType(r.blockType, {0, 1, 1, 1, 1, 1, 1, ++qmyi, 44, 1, 3}));
    // Cuts or extends a block that is otherwise well formed, so size alone decides the 47, 52 and
    // 0 byte rows. The two rows with swapped types keep the right size.
    SetHandleSize(h, Size(r.bytes));
    EXPECT_EQ(ImageCodecSetSettings(ci, h), r.answer) << r.bytes;
    DisposeHandle(h);
    EXPECT_EQ(SettingsOf(ci)[8], r.answer == noErr ? qmyi : before) << r.bytes;
    // A refused block must leave the saved key alone as well as the instance's record.
    EXPECT_EQ(QT_LoadKey(FourCharCode("QMYI"), -1), r.answer == noErr ? qmyi : before) << r.bytes;
  }
  EXPECT_EQ(ImageCodecSetSettings(Open(), nullptr), -1);
}

TEST_F(CompressorSettings, RequestSettingsMendsAShortHandleWithoutADialog) {
  ComponentInstance ci = Open();
  Handle h = BlockHandle(WithType(kZC33, {0, 1, 1, 1, 1, 1, 1, 33, 44, 1, 3}));
  // One byte short of a block: SetSettings refuses it, so the 33 and 44 inside must not turn up
  // later.
  SetHandleSize(h, 47);
  EXPECT_EQ(ImageCodecSetSettings(ci, h), -1);
  // Null backend: no dialog, but the block and the keys are written.
  ASSERT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), noErr);
  EXPECT_EQ(GetHandleSize(h), 48);
  // The handle was grown and refilled from the instance's record, which still has the defaults
  // because the short block was refused.
  EXPECT_EQ(BlockWords(h), WithType(kZC33, kDefaults));
  DisposeHandle(h);
  EXPECT_EQ(SavedKeys(), (std::vector<int32_t>{0, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5, 0}));
  const auto log = DialogCallLog();
  // The dialog is asked for even here; the null backend just has none to show, and the call still
  // succeeds.
  EXPECT_NE(std::find(log.begin(), log.end(), "GetNewDialog 3000"), log.end());

  // A valid incoming block is taken before the dialog.
  h = BlockHandle(WithType(kZC33, {0, 1, 0, 0, 0, 0, 0, 20, 400, 0, 7}));
  ASSERT_EQ(ImageCodecRequestSettings(ci, h, nullptr, nullptr), noErr);
  // Taking the block applies the same limits as SetSettings: QMYP 400 comes back as 300, while 20
  // and 7 are in range and stay.
  EXPECT_EQ(BlockWords(h), WithType(kZC33, {0, 1, 0, 0, 0, 0, 0, 20, 300, 0, 7}));
  DisposeHandle(h);
}

TEST_F(CompressorSettings, WithoutAResourceFileTheKeysAreStillSaved) {
  zorl::platform::UseScriptedDialogBackend();
  // Makes one open of the component's resource file fail. The scripted backend could show a
  // dialog, so its absence from the log below comes from this failure.
  zorl::platform::FailComponentResFileOpensForTest(1);
  ComponentInstance ci = Open();
  const int16_t resFile = CurResFile();
  ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(CurResFile(), resFile);
  const auto log = DialogCallLog();
  EXPECT_EQ(std::find(log.begin(), log.end(), "GetNewDialog 3000"), log.end());
  // The defaults are written although the dialog was never created, so saving does not depend on
  // the dialog.
  EXPECT_EQ(SavedKeys(), (std::vector<int32_t>{0, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5, 0}));
}

// ---- The dialog ----
using CompressorDialog = CompressorTest;

// Text from item 12 is read as a leading number and limited to 0 to 10: "15" gives 10, "-3" gives
// 0, "4x" gives 4 and empty text gives 0.
TEST_F(CompressorDialog, TypedRateBufferIsReadAndLimited) {
  struct Row {
    const char* typed;
    int32_t vbrs;
  };
  const Row rows[] = {{"0", 0}, {"15", 10}, {"7", 7}, {"-3", 0}, {"", 0}, {"4x", 4}};
  for (const Row& r : rows) {
    zorl::platform::UseScriptedDialogBackend();
    // Drops whatever script the previous row left, so this row sees its own text and hit alone.
    zorl::platform::ResetDialogScript();
    ComponentInstance ci = Open();
    // The script has to be in place before RequestSettings, which runs the whole dialog before it
    // returns. Item 1 is OK, without which the typed value would not be kept.
    ScriptDialogText(12, r.typed);
    ScriptDialogHit(1);
    ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(SettingsOf(ci)[11], r.vbrs) << '"' << r.typed << '"';
    EXPECT_EQ(QT_LoadKey(FourCharCode("VBRS"), -1), r.vbrs);
    CloseComponent(ci);
  }
}

TEST_F(CompressorDialog, ShowsTheSettingsUnderItsTitleAndRestoresPortAndResourceFile) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance ci = Open();
  GrafPtr before = nullptr;
  GetPort(&before);
  // Item 2 is Cancel, which ends the dialog at once; the log then shows just its setup and
  // disposal.
  ScriptDialogHit(2);
  ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
  const auto log = DialogCallLog();
  // Looks for these calls anywhere in the log, so their order is not checked. Items 12, 13 and 14
  // show VBRS, QMYI and QMYP; the controls are the check boxes.
  for (const char* line : {"SetDialogItemText 12 \"5\"", "SetDialogItemText 13 \"10\"", "SetDialogItemText 14 \"70\"",
                           "SetControlValue 6 0", "SetControlValue 7 1", "SetControlValue 8 1",
                           "SetControlValue 9 1", "SetControlValue 10 0", "SetControlValue 18 0",
                           "SetControlValue 11 0", "SetDialogDefaultItem 1", "SetDialogCancelItem 2",
                           "SetWTitle \"Quorvalen ZOR-L2 settings\"", "DisposeDialog"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  GrafPtr after = nullptr;
  GetPort(&after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(CurResFile(), 0);
}

TEST_F(CompressorDialog, PresetsSetTheItemsAndOnlyOKKeepsThem) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance ci = Open();
  // Preset 4 changes the items, then Cancel drops them. The keys saved afterwards come from the
  // unchanged record, so they hold the defaults and not the preset.
  ScriptDialogHit(4);
  ScriptDialogHit(2);
  ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(SettingsOf(ci), WithType(kZC33, kDefaults)) << "Cancel keeps the record";
  EXPECT_EQ(SavedKeys(), (std::vector<int32_t>{0, 0, 1, 1, 1, 0, 0, 10, 70, 0, 5, 0})) << "but saves the keys";
  const auto log = DialogCallLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "DrawDialog"), log.end());

  // SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP, QMYI, QMYP, EASC, VBRS.
  struct Row {
    int16_t preset;
    std::vector<int32_t> words;
  };
  const Row rows[] = {
      {3, {0, 1, 0, 1, 0, 0, 0, 25, 70, 0, 5}},
      {4, {0, 0, 0, 0, 0, 1, 0, 25, 70, 0, 5}},
  };
  for (const Row& r : rows) {
    zorl::platform::ResetDialogScript();
    // Typed before the preset is chosen, so QMYI ending as 25 shows that the preset overwrites
    // what the user entered.
    ScriptDialogText(13, "99");
    ScriptDialogHit(r.preset);
    ScriptDialogHit(1);
    ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
    // Both presets run on the same instance. Preset 4 must therefore also clear the DRPF and FIMG
    // that preset 3 left on.
    EXPECT_EQ(SettingsOf(ci), WithType(kZC33, r.words)) << "preset " << r.preset;
  }
}

TEST_F(CompressorDialog, CheckBoxesToggle) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance ci = Open();
  // Items 6 DRPF, 7 FIMG, 8 FRES, 9 PBTR, 10 FMOT, 11 EASC, 18 ADVP, each once.
  for (int16_t item : {6, 7, 8, 9, 10, 11, 18}) ScriptDialogHit(item);
  // FIMG starts at 1, so its two hits go 1, 0, 1, while the boxes hit once end inverted, such as
  // DRPF from 0 to 1 and PBTR from 1 to 0.
  ScriptDialogHit(7);  // and FIMG back again
  ScriptDialogHit(1);
  ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
  // SCAL, DRPF, FRES, FIMG, PBTR, FMOT, ADVP, QMYI, QMYP, EASC, VBRS.
  EXPECT_EQ(SettingsOf(ci), WithType(kZC33, {0, 1, 0, 1, 0, 1, 1, 10, 70, 1, 5}));
  // Item 5 and 15 to 17 do nothing.
  zorl::platform::ResetDialogScript();
  // Uses the same instance, so the expected block is the toggled one from above and not the
  // defaults.
  for (int16_t item : {5, 15, 16, 17}) ScriptDialogHit(item);
  ScriptDialogHit(1);
  ASSERT_EQ(ImageCodecRequestSettings(ci, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(SettingsOf(ci), WithType(kZC33, {0, 1, 0, 1, 0, 1, 1, 10, 70, 1, 5}));
}

}  // namespace
