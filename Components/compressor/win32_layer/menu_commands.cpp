/*
 * Builds Carbon menus from Win32-style calls that name items by command ID, while Carbon names
 * them by position. A fixed table links menu and command to item number: MyAppendMenu fills it,
 * and the enable and check calls look items up in it. Submenus have their own tables, so that a
 * menu handle passed as an ID can be turned into a number. Two running counters, for items and
 * submenus, are shared by all menus, so a menu has to be filled in one go, after CleanUpMenu has
 * reset them.
 */
#include "Components/compressor/win32_layer/menu_commands.h"

#include <algorithm>
#include <array>

namespace zorl::bundle {
namespace {

struct MenuCommand {
  MenuRef iMenuH;       // null: free entry
  int32_t iMenuID;      // command ID
  int32_t iMenuIndex;   // item number of the command in iMenuH
};

constexpr int32_t kStartMenuNum = 1;
constexpr int32_t kStartSubMenuNum = 128;

std::array<MenuCommand, kMenuCommandEntries> g_commands{};
std::array<int32_t, kSubMenuEntries> SubMenuesID{};
std::array<MenuRef, kSubMenuEntries> SubMenuesPtr{};
int32_t menuNum = kStartMenuNum;
int32_t sub_menuNum = kStartSubMenuNum;

constexpr char kSeparatorText[] = "------------------";

bool IsCommandID(intptr_t id) { return id >= 0 && id <= 65535; }

}  // namespace

// Values outside 0 to 65535 are taken as menu handles. A handle not in the submenu table gets a
// number from its low 12 bits: 0x12345 gives 837 + 23000 = 23837.
int32_t CorrectID(intptr_t id) {
  if (IsCommandID(id)) return int32_t(id);
  auto menu = reinterpret_cast<MenuRef>(id);
  for (int n = 0; n < kSubMenuEntries; ++n) {
    if (SubMenuesPtr[n] == menu) return SubMenuesID[n];
  }
  return int32_t(id & 0xFFF) + 23000;
}

// Returns the entry's position when a known pair is updated, -1 when a new one is stored. A new
// pair takes the highest free entry; with the table full it replaces entry 0.
int AddMenuIndex(MenuRef menu, int32_t id, int32_t itemNumber) {
  int lastFree = -1;
  for (size_t i = 0; i < g_commands.size(); ++i) {
    MenuCommand& entry = g_commands[i];
    if (!entry.iMenuH) {
      lastFree = int(i);
    } else if (entry.iMenuH == menu && entry.iMenuID == id) {
      entry.iMenuIndex = itemNumber;
      return int(i);
    }
  }
  g_commands[lastFree < 0 ? 0 : lastFree] = MenuCommand{menu, id, itemNumber};
  return -1;
}

// A null menu matches any menu; 0 means not found.
int32_t FindIndexByID(MenuRef menu, int32_t id) {
  for (const MenuCommand& entry : g_commands) {
    if (entry.iMenuH && (!menu || entry.iMenuH == menu) && entry.iMenuID == id) return entry.iMenuIndex;
  }
  return 0;
}

int32_t FindIDByIndex(MenuRef menu, int32_t itemNumber) {
  for (const MenuCommand& entry : g_commands) {
    if (entry.iMenuH && (!menu || entry.iMenuH == menu) && entry.iMenuIndex == itemNumber) return entry.iMenuID;
  }
  return 0;
}

// Writes a length byte, the text and a closing zero, hence the two bytes held back from the limit.
// "A(b)" becomes 4, "A[b]", 0 and returns 5. Null text gives an empty string.
int MyCStringToPascal(const char* text, std::span<unsigned char> out) {
  if (out.size() < 2) return 0;
  size_t limit = std::min(kMenuItemTextMax, out.size() - 2);
  size_t n = 0;
  for (; text && n < limit && text[n] != '\0'; ++n) {
    char c = text[n];
    // AppendMenu reads '/' and '(' in item text as formatting, so they must not reach it.
    if (c == '/') c = '\\';
    else if (c == '(') c = '[';
    else if (c == ')') c = ']';
    out[n + 1] = uint8_t(c);
  }
  out[0] = uint8_t(n);
  out[n + 1] = 0;
  return int(n) + 1;
}

void MyAppendMenu(MenuRef menu, int kind, intptr_t id, const char* text) {
  int32_t command = CorrectID(id);
  ++menuNum;
  unsigned char itemText[256];
  MyCStringToPascal(kind == kMenuItemSeparator ? kSeparatorText : text, itemText);
  platform::AppendMenu(menu, itemText);
  AddMenuIndex(menu, command, menuNum);
  platform::CheckMenuItem(menu, platform::MenuItemIndex(FindIndexByID(menu, command)), false);
  platform::EnableMenuItem(menu, platform::MenuItemIndex(FindIndexByID(menu, command)));
  if (kind == kMenuItemSubMenu) {
    auto item = platform::MenuItemIndex(FindIndexByID(menu, command));
    platform::SetItemCmd(menu, item, platform::kHierarchicalMenuCmd);
    // The mark carries the ID of the submenu created last, so each submenu must be appended before
    // the next is created.
    platform::SetItemMark(menu, item, platform::CharParameter(sub_menuNum));
    platform::InsertMenu(reinterpret_cast<MenuRef>(id), platform::kInsertHierarchicalMenu);
  }
}

void MyEnableMenuItem(MenuRef menu, intptr_t id, int state) {
  auto item = platform::MenuItemIndex(FindIndexByID(menu, CorrectID(id)));
  // Carbon takes item 0 as the whole menu, so an unknown command must stop here.
  if (item == 0) return;
  if (state == kMenuItemDisabled) platform::DisableMenuItem(menu, item);
  else platform::EnableMenuItem(menu, item);
}

void MyCheckMenuItem(MenuRef menu, intptr_t id, int state) {
  if (!IsCommandID(id)) return;
  auto item = platform::MenuItemIndex(FindIndexByID(menu, int32_t(id)));
  if (item == 0) return;
  platform::CheckMenuItem(menu, item, state != kMenuItemUnchecked);
}

MenuRef MyCreateSubMenu(MenuRef) {
  int32_t n = std::min(sub_menuNum + 1, kSubMenuEntries - 1);
  sub_menuNum = n;
  // Below 1 (a menu ID under 116 given to CleanUpMenu) there is no table
  // entry to use.
  if (n < 1) return nullptr;
  // An entry filled earlier is handed out again, so a menu rebuilt after CleanUpMenu gets its
  // former submenus back.
  if (SubMenuesID[n] == kSubMenuIdBase + n) return SubMenuesPtr[n];
  MenuRef submenu = platform::NewMenu(platform::MenuID(n), nullptr);
  SubMenuesID[n] = kSubMenuIdBase + n;
  SubMenuesPtr[n] = submenu;
  return submenu;
}

void CleanUpMenu(MenuRef menu, platform::MenuID menuID) {
  // Deleting from the end keeps the remaining item numbers valid.
  for (uint16_t item = platform::CountMenuItems(menu); item > 0; --item) platform::DeleteMenuItem(menu, item);
  // Gives each menu ID a range of ten submenu numbers: 128 resets the counter to 128, so its
  // submenus start at 129; menu 129 starts at 139.
  sub_menuNum = 10 * int32_t(menuID) - 1152;
  menuNum = 0;
}

void ResetMenuTablesForTest() {
  g_commands.fill(MenuCommand{});
  SubMenuesID.fill(0);
  SubMenuesPtr.fill(nullptr);
  menuNum = kStartMenuNum;
  sub_menuNum = kStartSubMenuNum;
}

}  // namespace zorl::bundle
