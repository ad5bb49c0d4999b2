/*
 * Keeps menus as heap objects that the caller creates and disposes of, and a separate process-wide
 * list of the menus that were inserted. Calls that take an item number share one lookup that turns
 * it into a pointer or null, so a bad number falls through without effect. The mutex guards the
 * list's entries only; a menu's items are read and written without it.
 */
#include "Platform/menus/menu_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zorl::platform {

struct MenuItem {
  std::string text;
  bool enabled = true;
  CharParameter mark = 0;
  CharParameter cmd = 0;
};

struct Menu {
  MenuID id = 0;
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

namespace {

struct MenuListEntry {
  MenuRef menu;
  bool hierarchical;
};

struct MenuList {
  std::mutex mutex;
  std::vector<MenuListEntry> entries;
};

MenuList& TheMenuList() {
  static MenuList* list = new MenuList;  // never destroyed: see preferences
  return *list;
}

std::string FromPascal(const unsigned char* text) {
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// With 3 items, numbers 1 to 3 map to indexes 0 to 2, while 0 and 4 give null. The pointer can go
// stale once AppendMenu or DeleteMenuItem changes the vector, so callers use it at once.
MenuItem* ItemOf(MenuRef menu, MenuItemIndex item) {
  if (!menu || item == 0 || item > menu->items.size()) return nullptr;
  return &menu->items[item - 1];
}

}  // namespace

MenuRef NewMenu(MenuID menuID, const unsigned char* title) {
  auto* menu = new Menu;
  menu->id = menuID;
  menu->title = FromPascal(title);
  return menu;
}

void DisposeMenu(MenuRef menu) {
  if (!menu) return;
  MenuList& list = TheMenuList();
  {
    std::lock_guard lock(list.mutex);
    // The entry goes before the menu is freed, otherwise GetMenuHandle would read the ID through a
    // dangling pointer.
    std::erase_if(list.entries, [menu](const MenuListEntry& e) { return e.menu == menu; });
  }
  delete menu;
}

MenuID GetMenuID(MenuRef menu) { return menu ? menu->id : 0; }

void AppendMenu(MenuRef menu, const unsigned char* itemText) {
  if (!menu) return;
  menu->items.push_back(MenuItem{FromPascal(itemText)});
}

uint16_t CountMenuItems(MenuRef menu) { return menu ? uint16_t(menu->items.size()) : 0; }

void DeleteMenuItem(MenuRef menu, MenuItemIndex item) {
  if (!ItemOf(menu, item)) return;
  // Later items move down by one: deleting item 2 of 3 makes the old item 3 the new item 2.
  menu->items.erase(menu->items.begin() + (item - 1));
}

void CheckMenuItem(MenuRef menu, MenuItemIndex item, bool checked) {
  if (MenuItem* it = ItemOf(menu, item)) it->mark = checked ? kCheckCharCode : 0;
}

void EnableMenuItem(MenuRef menu, MenuItemIndex item) {
  if (menu && item == 0) menu->enabled = true;
  if (MenuItem* it = ItemOf(menu, item)) it->enabled = true;
}

void DisableMenuItem(MenuRef menu, MenuItemIndex item) {
  // Only the menu's own flag changes; the items keep theirs, so enabling the menu again brings
  // back their earlier state.
  if (menu && item == 0) menu->enabled = false;
  if (MenuItem* it = ItemOf(menu, item)) it->enabled = false;
}

bool IsMenuItemEnabled(MenuRef menu, MenuItemIndex item) {
  if (menu && item == 0) return menu->enabled;
  MenuItem* it = ItemOf(menu, item);
  return it && menu->enabled && it->enabled;
}

void SetItemCmd(MenuRef menu, MenuItemIndex item, CharParameter cmdChar) {
  if (MenuItem* it = ItemOf(menu, item)) it->cmd = cmdChar;
}

void GetItemCmd(MenuRef menu, MenuItemIndex item, CharParameter* cmdChar) {
  MenuItem* it = ItemOf(menu, item);
  if (cmdChar) *cmdChar = it ? it->cmd : 0;
}

void SetItemMark(MenuRef menu, MenuItemIndex item, CharParameter markChar) {
  if (MenuItem* it = ItemOf(menu, item)) it->mark = markChar;
}

void GetItemMark(MenuRef menu, MenuItemIndex item, CharParameter* markChar) {
  MenuItem* it = ItemOf(menu, item);
  if (markChar) *markChar = it ? it->mark : 0;
}

void GetMenuItemText(MenuRef menu, MenuItemIndex item, unsigned char itemText[256]) {
  if (!itemText) return;
  MenuItem* it = ItemOf(menu, item);
  // The length must fit in one byte, and 255 bytes of text plus that byte fill the 256-byte
  // buffer.
  size_t n = it ? std::min<size_t>(it->text.size(), 255) : 0;
  itemText[0] = uint8_t(n);
  if (n) std::memcpy(itemText + 1, it->text.data(), n);
}

void InsertMenu(MenuRef menu, MenuID beforeID) {
  if (!menu) return;
  MenuList& list = TheMenuList();
  std::lock_guard lock(list.mutex);
  for (const MenuListEntry& e : list.entries) {
    if (e.menu == menu) return;  // already in the list: as it was inserted first
  }
  list.entries.push_back({menu, beforeID == kInsertHierarchicalMenu});
}

MenuRef GetMenuHandle(MenuID menuID) {
  MenuList& list = TheMenuList();
  std::lock_guard lock(list.mutex);
  for (const MenuListEntry& e : list.entries) {
    // Entries stand in insertion order, so among menus with the same ID the one inserted first is
    // found.
    if (e.menu->id == menuID) return e.menu;
  }
  return nullptr;
}

bool IsHierarchicalMenu(MenuRef menu) {
  MenuList& list = TheMenuList();
  std::lock_guard lock(list.mutex);
  for (const MenuListEntry& e : list.entries) {
    if (e.menu == menu) return e.hierarchical;
  }
  return false;
}

}  // namespace zorl::platform
