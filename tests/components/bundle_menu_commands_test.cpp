// Command IDs on menus, numbered submenus and window controls of the
// compressor bundle's Win32-style layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Components/compressor/win32_layer/menu_commands.h"
#include "Components/compressor/win32_layer/window_controls.h"

namespace zorl::bundle {
namespace {

namespace pf = zorl::platform;

// Menu text is a Pascal string: byte 0 holds the length and the characters follow, so 256 bytes
// are enough for the longest text, 255 characters.
std::string ItemText(MenuRef menu, pf::MenuItemIndex item) {
  unsigned char text[256];
  pf::GetMenuItemText(menu, item, text);
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

std::string PascalText(std::span<const unsigned char> p) {
  return std::string(reinterpret_cast<const char*>(p.data() + 1), p[0]);
}

// Fresh tables and a fresh menu for every test; the menus made are released.
class MenuCommands : public testing::Test {
 protected:
  // The menu tables outlive a single test, so they are reset before the menu is made and again
  // after it is disposed of; otherwise entries of one test could reach the next.
  void SetUp() override {
    ResetMenuTablesForTest();
    menu_ = pf::NewMenu(128, nullptr);
  }
  void TearDown() override {
    pf::DisposeMenu(menu_);
    for (MenuRef m : made_) pf::DisposeMenu(m);
    ResetMenuTablesForTest();
  }
  // MyCreateSubMenu can return a menu it made before, at number 255 or after CleanUpMenu, so each
  // is recorded once; a second entry would make TearDown dispose of it twice. Null is passed on
  // but not recorded.
  MenuRef SubMenu() {
    MenuRef m = MyCreateSubMenu(menu_);
    if (m && std::find(made_.begin(), made_.end(), m) == made_.end()) made_.push_back(m);
    return m;
  }
  MenuRef menu_ = nullptr;
  std::vector<MenuRef> made_;
};

TEST_F(MenuCommands, CorrectIdKeepsCommandIdsAndNamesSubmenus) {
  MenuRef sub = SubMenu();
  ASSERT_NE(sub, nullptr);
  // This menu does not come from MyCreateSubMenu, so CorrectID has no submenu number for it.
  MenuRef stranger = pf::NewMenu(7, nullptr);
  struct Row {
    intptr_t id;
    int32_t expected;
  };
  // 0 and 65535, the ends of the command ID range, come back unchanged. Larger or negative values
  // are taken for submenu references: a known one gives 22000 plus its number, an unknown one its
  // low 12 bits plus 23000. For 70000 the low bits are 70000 - 17 * 4096 = 368.
  const Row rows[] = {
      {0, 0},
      {65535, 65535},
      {70000, (70000 & 0xFFF) + 23000},  // 23368: no submenu has this reference
      {-1, 0xFFF + 23000},
      {reinterpret_cast<intptr_t>(sub), 22129},  // the first submenu is number 129
      {reinterpret_cast<intptr_t>(stranger), int32_t(reinterpret_cast<intptr_t>(stranger) & 0xFFF) + 23000},
  };
  for (const Row& row : rows) EXPECT_EQ(CorrectID(row.id), row.expected) << row.id;
  EXPECT_EQ(CorrectID(70000), 23368);
  pf::DisposeMenu(stranger);
}

TEST_F(MenuCommands, PascalTextReplacesMenuMetacharactersAndIsCut) {
  struct Row {
    const char* text;
    std::string expected;
  };
  const std::string long300(300, 'x');
  const Row rows[] = {
      {"a/b(x)", "a\\b[x]"},
      {"", ""},
      {nullptr, ""},
      {long300.c_str(), std::string(254, 'x')},
  };
  for (const Row& row : rows) {
    unsigned char out[256];
    std::fill(std::begin(out), std::end(out), 0xEE);
    // The result counts the length byte and the text but not the closing zero. In 256 bytes this
    // leaves room for 254 characters.
    int result = MyCStringToPascal(row.text, out);
    EXPECT_EQ(result, int(row.expected.size()) + 1);
    EXPECT_EQ(PascalText(out), row.expected);
    EXPECT_EQ(out[row.expected.size() + 1], 0) << "a zero byte follows the text";
  }
  // A shorter buffer bounds the copy.
  unsigned char small[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // Five bytes hold the length, three characters and the zero, so the result is 4. The sixth byte
  // lies outside the span and must keep its 0xEE.
  EXPECT_EQ(MyCStringToPascal("abcdefgh", std::span(small, 5)), 4);
  EXPECT_EQ(PascalText(small), "abc");
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(small[5], 0xEE);
  // One byte cannot hold both the length and the closing zero, so nothing is converted and 0 is
  // returned.
  EXPECT_EQ(MyCStringToPascal("abc", std::span(small, 1)), 0);
}

TEST_F(MenuCommands, TableFindsItemsAndReplacesEntryZeroWhenFull) {
  MenuRef other = pf::NewMenu(129, nullptr);
  // -1 reports a new entry, while a pair of menu and ID already in the table gives its position.
  // The same ID under two menus therefore makes two entries.
  EXPECT_EQ(AddMenuIndex(menu_, 1000, 3), -1);
  EXPECT_EQ(AddMenuIndex(other, 1000, 5), -1);
  EXPECT_EQ(FindIndexByID(menu_, 1000), 3);
  EXPECT_EQ(FindIndexByID(other, 1000), 5);
  EXPECT_EQ(FindIDByIndex(other, 5), 1000);
  EXPECT_EQ(FindIndexByID(menu_, 1001), 0);
  EXPECT_EQ(FindIDByIndex(menu_, 5), 0);
  // A known menu and ID only gets its new item number, in place.
  int position = AddMenuIndex(menu_, 1000, 4);
  EXPECT_GE(position, 0);
  EXPECT_EQ(FindIndexByID(menu_, 1000), 4);
  EXPECT_EQ(AddMenuIndex(menu_, 1000, 4), position);

  // Fill the table: entries are taken from the last free one down, so the
  // last addition lands in entry 0.
  const int32_t firstFill = 10000, fills = int32_t(kMenuCommandEntries) - 2;
  // Two entries are in use already, one for each menu, so this loop fills the table exactly.
  for (int32_t k = 0; k < fills; ++k) EXPECT_EQ(AddMenuIndex(menu_, firstFill + k, k + 1), -1);
  EXPECT_EQ(FindIndexByID(menu_, firstFill + fills - 1), fills);
  // With the table full this overwrites entry 0, which holds the last fill, and still answers -1
  // as for a new entry.
  EXPECT_EQ(AddMenuIndex(menu_, 5000, 77), -1);
  EXPECT_EQ(FindIndexByID(menu_, 5000), 77);
  EXPECT_EQ(FindIndexByID(menu_, firstFill + fills - 1), 0) << "entry 0 was replaced";
  EXPECT_EQ(FindIndexByID(menu_, firstFill), 1);
  EXPECT_EQ(FindIndexByID(menu_, 1000), 4);
  pf::DisposeMenu(other);
}

TEST_F(MenuCommands, AppendedItemsCarryTheirCommandIds) {
  CleanUpMenu(menu_, 128);  // items numbered from 1
  MyAppendMenu(menu_, 0, 300, "Open/Save (fast)");
  MyAppendMenu(menu_, kMenuItemSeparator, 301, "ignored");
  MyAppendMenu(menu_, 0, 302, std::string(300, 'y').c_str());
  ASSERT_EQ(pf::CountMenuItems(menu_), 3);
  EXPECT_EQ(ItemText(menu_, 1), "Open\\Save [fast]");
  EXPECT_EQ(ItemText(menu_, 2), "------------------");
  EXPECT_EQ(ItemText(menu_, 3), std::string(254, 'y'));
  EXPECT_EQ(FindIndexByID(menu_, 300), 1);
  EXPECT_EQ(FindIndexByID(menu_, 302), 3);
  for (pf::MenuItemIndex item = 1; item <= 3; ++item) {
    pf::CharParameter mark = -1;
    pf::GetItemMark(menu_, item, &mark);
    EXPECT_EQ(mark, 0);
    EXPECT_TRUE(pf::IsMenuItemEnabled(menu_, item));
  }

  // The table turns the command ID into an item number: 302 leads to item 3.
  MyEnableMenuItem(menu_, 302, kMenuItemDisabled);
  EXPECT_FALSE(pf::IsMenuItemEnabled(menu_, 3));
  MyEnableMenuItem(menu_, 302, 0);
  EXPECT_TRUE(pf::IsMenuItemEnabled(menu_, 3));
  MyCheckMenuItem(menu_, 300, 1);
  pf::CharParameter mark = 0;
  pf::GetItemMark(menu_, 1, &mark);
  EXPECT_EQ(mark, pf::kCheckCharCode);
  MyCheckMenuItem(menu_, 300, kMenuItemUnchecked);
  pf::GetItemMark(menu_, 1, &mark);
  EXPECT_EQ(mark, 0);
  // Unknown commands change nothing.
  MyEnableMenuItem(menu_, 999, kMenuItemDisabled);
  MyCheckMenuItem(menu_, 999, 1);
  for (pf::MenuItemIndex item = 1; item <= 3; ++item) EXPECT_TRUE(pf::IsMenuItemEnabled(menu_, item));
}

TEST_F(MenuCommands, FirstMenuStartsItsItemNumbersAtTwo) {
  // The item counter starts at 1 and is raised before use; only
  // CleanUpMenu sets it to 0.
  MyAppendMenu(menu_, 0, 40, "first");
  EXPECT_EQ(FindIndexByID(menu_, 40), 2);
}

TEST_F(MenuCommands, SubmenuItemOpensItsNumberedSubmenu) {
  CleanUpMenu(menu_, 128);
  MenuRef sub = SubMenu();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(pf::GetMenuID(sub), 129);
  // The submenu's reference serves as the item's ID and is stored as CorrectID gives it, 22000 +
  // 129, which is why the lookup uses 22129.
  MyAppendMenu(menu_, kMenuItemSubMenu, reinterpret_cast<intptr_t>(sub), "More");
  EXPECT_EQ(FindIndexByID(menu_, 22129), 1);
  pf::CharParameter cmd = 0, mark = 0;
  pf::GetItemCmd(menu_, 1, &cmd);
  pf::GetItemMark(menu_, 1, &mark);
  EXPECT_EQ(cmd, pf::kHierarchicalMenuCmd);
  EXPECT_EQ(mark, 129);
  EXPECT_EQ(pf::GetMenuHandle(129), sub);
  EXPECT_TRUE(pf::IsHierarchicalMenu(sub));
  // Enabling by the submenu's reference reaches its item; checking does not.
  MyEnableMenuItem(menu_, reinterpret_cast<intptr_t>(sub), kMenuItemDisabled);
  EXPECT_FALSE(pf::IsMenuItemEnabled(menu_, 1));
  // For an item with a submenu the mark holds the submenu's ID, 129, so setting a check mark here
  // would overwrite the link.
  MyCheckMenuItem(menu_, reinterpret_cast<intptr_t>(sub), 1);
  pf::GetItemMark(menu_, 1, &mark);
  EXPECT_EQ(mark, 129);
}

TEST_F(MenuCommands, CleanUpRestartsSubmenuNumbersFromTheMenuId) {
  MyAppendMenu(menu_, 0, 1, "a");
  MyAppendMenu(menu_, 0, 2, "b");
  CleanUpMenu(menu_, 130);
  EXPECT_EQ(pf::CountMenuItems(menu_), 0);
  MenuRef first = SubMenu();
  ASSERT_NE(first, nullptr);
  // The results here fit a counter that restarts at 128 + 10 * (menu ID - 128) and is raised
  // before use: 130 gives 148, so the first submenu is 149, while 128 gives 129.
  EXPECT_EQ(pf::GetMenuID(first), 149);
  EXPECT_EQ(CorrectID(reinterpret_cast<intptr_t>(first)), 22149);

  // Up to 255, which every further call returns.
  MenuRef last = nullptr;
  for (int n = 150; n <= 255; ++n) last = SubMenu();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(pf::GetMenuID(last), 255);
  EXPECT_EQ(SubMenu(), last);
  EXPECT_EQ(SubMenu(), last);
  EXPECT_EQ(CorrectID(reinterpret_cast<intptr_t>(last)), 22255);

  // Building the menu again reuses the submenus already made.
  CleanUpMenu(menu_, 130);
  // The counter is back at 148, so number 149 comes up again and yields the menu that already
  // carries it.
  EXPECT_EQ(SubMenu(), first);
}

TEST_F(MenuCommands, MenuIdBelow116GivesNoSubmenu) {
  CleanUpMenu(menu_, 100);  // submenu numbers from -151
  // The counter restarts at 128 - 280 = -152. Each call raises it even when it returns null, so
  // ten calls reach -142, still below the first usable number, 1.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(SubMenu(), nullptr);
  CleanUpMenu(menu_, 115);  // counter -2: numbers -1 and 0 give none, then 1
  EXPECT_EQ(SubMenu(), nullptr);
  EXPECT_EQ(SubMenu(), nullptr);
  MenuRef one = SubMenu();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(pf::GetMenuID(one), 1);
  EXPECT_EQ(CorrectID(reinterpret_cast<intptr_t>(one)), 22001);
}

class WindowControls : public testing::Test {
 protected:
  void SetUp() override {
    window_ = pf::NewControlWindow();
    plain_ = pf::NewControl(window_);
    command_ = pf::NewControl(window_);
    // Lookups by ID accept signature 0 and "cmd ". The control with "othr" is there to be missed,
    // so its reference is not kept.
    pf::ControlID plainId{0, 10}, commandId{FourCharCode("cmd "), 20}, otherId{FourCharCode("othr"), 30};
    pf::SetControlID(plain_, &plainId);
    pf::SetControlID(command_, &commandId);
    pf::SetControlID(pf::NewControl(window_), &otherId);
  }
  void TearDown() override { pf::DisposeWindow(window_); }
  pf::WindowRef window_ = nullptr;
  ControlRef plain_ = nullptr;
  ControlRef command_ = nullptr;
};

TEST_F(WindowControls, TextAndValuesByIdWithEitherSignature) {
  EXPECT_EQ(SetWndString(window_, 10, "hello"), plain_);
  EXPECT_EQ(SetWndString(window_, 20, "command"), command_);
  // Larger than the 128 characters a read may return, so the cut checked below comes from the read
  // and not from this buffer.
  char out[200];
  GetWndString(window_, 10, out);
  EXPECT_STREQ(out, "hello");
  GetWndString(window_, 20, out);
  EXPECT_STREQ(out, "command");

  // The text is stored with its zero; reading takes at most 128 bytes.
  std::string long200(200, 'z');
  SetWndString(window_, 10, long200.c_str());
  GetWndString(window_, 10, out);
  EXPECT_EQ(std::string(out), std::string(128, 'z'));
  // A smaller buffer bounds the copy.
  char small[4];
  GetWndString(window_, 10, small);
  EXPECT_STREQ(small, "zzz");

  // The low 16 bits of 70000 are 70000 - 65536 = 4464. The 40000 further down exceeds 32767, the
  // largest signed 16-bit value, and so reads back as -25536.
  EXPECT_EQ(SetWndInt(window_, 20, 70000), command_);  // kept as 16 bits
  EXPECT_EQ(GetWndInt(window_, 20), int16_t(70000 & 0xFFFF));
  SetWndInt(window_, 10, -5);
  EXPECT_EQ(GetWndInt(window_, 10), -5);
  SetWndInt(window_, 10, 40000);
  EXPECT_EQ(GetWndInt(window_, 10), 40000 - 65536);
}

TEST_F(WindowControls, NoControlGivesEmptyTextNothingAndZero) {
  // ID 30 exists only under another signature; 99 not at all.
  for (int32_t id : {30, 99}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(SetWndString(window_, id, "x"), nullptr);
    // The old content shows that GetWndString writes an empty text when it finds no control,
    // instead of leaving the buffer as it was.
    char out[16] = "untouched";
    GetWndString(window_, id, out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(SetWndInt(window_, id, 9), nullptr);
    EXPECT_EQ(GetWndInt(window_, id), 0);
  }
  // Nothing else changed either.
  EXPECT_EQ(pf::GetControlValue(plain_), 0);
  EXPECT_EQ(pf::GetControlValue(command_), 0);
  // A control that has no text yet reads as empty.
  char out[16] = "untouched";
  GetWndString(window_, 10, out);
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace zorl::bundle
