// The toy's settings dialog through the scripted and the null backends, and
// the number conversions dialogs use.
#include <cstring>
#include <vector>

#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"
#include "tests/platform_component/toy_fixture.h"

namespace {

using zorl::platform::DialogCallLog;
using zorl::platform::ScriptDialogHit;
using zorl::platform::ScriptDialogText;

struct ToySettings {
  int32_t value, flag, noDialog;
};

// Starts with an empty handle and relies on the toy to size it to at least sizeof(ToySettings)
// before the copy. The result is a copy, so the handle can be disposed of here.
ToySettings SettingsOf(ComponentInstance toy) {
  Handle h = NewHandle(0);
  EXPECT_EQ(ImageCodecGetSettings(toy, h), noErr);
  ToySettings s{};
  std::memcpy(&s, *h, sizeof s);
  DisposeHandle(h);
  return s;
}

// The calls the dialog makes, without the item look-ups between them.
std::vector<std::string> Calls() {
  std::vector<std::string> out;
  // Testing rfind at position 0 means "starts with". GetDialogItemText also starts with
  // GetDialogItem, so the second condition brings those lines back in: they read the user's text
  // and are not mere look-ups.
  for (auto& line : DialogCallLog())
    if (line.rfind("GetDialogItem", 0) != 0 || line.rfind("GetDialogItemText", 0) == 0) out.push_back(line);
  return out;
}

using ToyDialog = ToyTest;

TEST_F(ToyDialog, ScriptedDialogRecordsItsCallsInOrder) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance toy = OpenToy(kToyFullSubType);
  GrafPtr before;
  GetPort(&before);
  // The script types 15 into item 12, toggles the checkbox, item 6, and then presses item 1. The
  // typing shows in the log just before the first ModalDialog result, and the toy reads the text
  // only after item 1 ends the dialog.
  ScriptDialogText(12, "15");
  ScriptDialogHit(6);
  ScriptDialogHit(1);
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  const std::vector<std::string> expected = {
      "GetNewDialog 3000",
      "SetDialogItemText 12 \"5\"",
      "SetControlValue 6 0",
      "SetDialogDefaultItem 1",
      "SetDialogCancelItem 2",
      "SelectWindow",
      "SetWTitle \"Toy settings\"",
      "ShowWindow",
      "SetPortDialogPort",
      "Type 12 \"15\"",
      "ModalDialog = 6",
      "GetControlValue 6 = 0",
      "SetControlValue 6 1",
      "ModalDialog = 1",
      "GetControlValue 6 = 1",
      "GetDialogItemText 12 = \"15\"",
      "DisposeDialog",
  };
  EXPECT_EQ(Calls(), expected);
  const ToySettings s = SettingsOf(toy);
  EXPECT_EQ(s.value, 10);  // 15 limited to 10
  EXPECT_EQ(s.flag, 1);
  EXPECT_EQ(s.noDialog, 0);
  GrafPtr after;
  GetPort(&after);
  // The dialog makes its own port current while it runs, so the caller's port must be current
  // again afterwards, and so must the resource file.
  EXPECT_EQ(after, before);
  EXPECT_EQ(CurResFile(), 0);
  CloseComponent(toy);
}

TEST_F(ToyDialog, CancelAfterPresetKeepsTheSettings) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance toy = OpenToy(kToyDecoderSubType);
  // Item 3 puts 7 into the text field and redraws, and item 2 then cancels. The settings must
  // still read 5 and 0, so the preset changes only the dialog until it is confirmed.
  ScriptDialogHit(3);
  ScriptDialogHit(2);
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  const auto calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DrawDialog"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDialogItemText 12 \"7\""), calls.end());
  const ToySettings s = SettingsOf(toy);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(s.flag, 0);
  CloseComponent(toy);
}

TEST_F(ToyDialog, HitOnAnItemTheTableLacksIsAScriptError) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ScriptDialogHit(9);
  ScriptDialogText(5, "1");  // a static text cannot be typed into
  // The two bad steps before this one are reported and skipped, so the script still reaches item 1
  // and the dialog ends normally.
  ScriptDialogHit(1);
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  const auto errors = zorl::platform::DialogScriptErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("item 9 of dialog 3000"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("item 5 of dialog 3000"), std::string::npos) << errors[1];
  zorl::platform::ResetDialogScript();  // the errors were the point of this test
  CloseComponent(toy);
}

TEST_F(ToyDialog, EmptyScriptEndsTheDialogWithCancelAndIsAnError) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance toy = OpenToy(kToyFullSubType);
  // Text alone never ends a dialog. With no hit left, the backend answers Cancel, so the typed 9
  // is dropped and the value stays 5.
  ScriptDialogText(12, "9");
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(SettingsOf(toy).value, 5);
  EXPECT_EQ(zorl::platform::DialogScriptErrors().size(), 1u);
  zorl::platform::ResetDialogScript();
  CloseComponent(toy);
}

TEST_F(ToyDialog, NullBackendTakesTheNoDialogPath) {
  ComponentInstance toy = OpenToy(kToyFullSubType);
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  // GetNewDialog is the only call made: without a dialog the toy touches no items, sets noDialog
  // and keeps its value.
  EXPECT_EQ(DialogCallLog(), std::vector<std::string>{"GetNewDialog 3000"});
  const ToySettings s = SettingsOf(toy);
  EXPECT_EQ(s.noDialog, 1);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(CurResFile(), 0);
  CloseComponent(toy);
}

TEST_F(ToyDialog, ResourceFileThatCannotOpenShowsNoDialog) {
  zorl::platform::UseScriptedDialogBackend();
  ComponentInstance toy = OpenToy(kToyFullSubType);
  zorl::platform::FailComponentResFileOpensForTest(1);
  ASSERT_EQ(ImageCodecRequestSettings(toy, nullptr, nullptr, nullptr), noErr);
  // The log is empty because the toy gives up before GetNewDialog when its resource file does not
  // open, one step earlier than with the null backend.
  EXPECT_TRUE(DialogCallLog().empty());
  EXPECT_EQ(SettingsOf(toy).noDialog, 1);
  EXPECT_EQ(ResError(), noErr) << "UseResFile of the remembered file succeeds";
  CloseComponent(toy);
}

TEST(DialogNumbers, NumToStringWritesDecimalText) {
  struct Row {
    long n;
    const char* text;
  };
  for (Row r : {Row{0, "0"}, Row{-1, "-1"}, Row{2147483647, "2147483647"}, Row{-2147483647L - 1, "-2147483648"},
                Row{170, "170"}}) {
    Str255 s;
    NumToString(r.n, s);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), r.text);
  }
}

TEST(DialogNumbers, StringToNumReadsSignAndDigits) {
  struct Row {
    const char* text;
    long n;
  };
  // Parsing stops at the first character that is not a digit, so 12ab gives 12. Text without
  // digits gives 0. A value past the 32-bit range wraps, so 2147483648 becomes -2147483648.
  for (Row r : {Row{"0", 0}, Row{"-1", -1}, Row{"2147483647", 2147483647}, Row{"-2147483648", -2147483647L - 1},
                Row{"+7", 7}, Row{"", 0}, Row{"2147483648", -2147483647L - 1}, Row{"12ab", 12}, Row{"-", 0}}) {
    Str255 s;
    s[0] = uint8_t(std::strlen(r.text));
    std::memcpy(s + 1, r.text, s[0]);
    // Starts at a value that no row expects, so the empty and "-" rows pass only if StringToNum
    // really stores 0.
    long n = 99;
    StringToNum(s, &n);
    EXPECT_EQ(n, r.n) << '"' << r.text << '"';
  }
}

}  // namespace
