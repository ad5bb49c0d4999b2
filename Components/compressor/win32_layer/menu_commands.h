// Win32-style command IDs on Carbon menus: a table that remembers which item
// of which menu carries which command ID, the menu-building calls that fill
// it, and numbered submenus. The tables and counters live for the process
// and are used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/menus/menu_manager.h"

namespace zorl::bundle {

using platform::MenuRef;

constexpr size_t kMenuCommandEntries = 1024;
constexpr int kSubMenuEntries = 256;
constexpr int32_t kSubMenuIdBase = 22000;
// The longest item text, in characters.
constexpr size_t kMenuItemTextMax = 254;

// Item kinds of MyAppendMenu.
constexpr int kMenuItemSeparator = -2;
constexpr int kMenuItemSubMenu = -8;
// States of MyEnableMenuItem and MyCheckMenuItem.
constexpr int kMenuItemDisabled = -3;
constexpr int kMenuItemUnchecked = -5;

// IDs from 0 to 65535 are command IDs and come back unchanged. Anything else
// is a menu reference: a submenu's own ID (22000 + its number) when it is
// one of the submenus made here, otherwise (value AND 0xFFF) + 23000.
int32_t CorrectID(intptr_t id);

// Records that item number itemNumber of the menu carries the command ID.
// Returns the position of the entry that already had this menu and ID, or
// -1 after taking the last free entry (entry 0, replaced, when the table is
// full).
int AddMenuIndex(MenuRef menu, int32_t id, int32_t itemNumber);
// The item number of the first entry with this ID in this menu (in any menu
// when menu is null), or 0.
int32_t FindIndexByID(MenuRef menu, int32_t id);
// The ID of the first entry with this item number in this menu (in any menu
// when menu is null), or 0.
int32_t FindIDByIndex(MenuRef menu, int32_t itemNumber);

// Length-prefixed form of a menu item text: at most 254 characters (fewer
// when out is shorter than 256 bytes), '/' written as '\', '(' as '[' and
// ')' as ']' (the menu metacharacters), a zero byte after the last one.
// Returns the length + 1; 0 when out cannot hold even the length and the
// zero.
int MyCStringToPascal(const char* text, std::span<unsigned char> out);

// Appends an item and records its command ID. kind -2 makes a separator;
// kind -8 a submenu item, id then being the submenu's menu reference.
void MyAppendMenu(MenuRef menu, int kind, intptr_t id, const char* text);
// Disables the command's item for state -3, enables it otherwise.
void MyEnableMenuItem(MenuRef menu, intptr_t id, int state);
// Unchecks the command's item for state -5, checks it otherwise; only
// command IDs from 0 to 65535.
void MyCheckMenuItem(MenuRef menu, intptr_t id, int state);

// The next submenu (number one above the last, at most 255), made on first
// use. Null when the number falls outside 1 to 255 (after CleanUpMenu with
// a menu ID below 116).
MenuRef MyCreateSubMenu(MenuRef parentMenu);
// Empties the menu and restarts the counters for building it again: its
// submenus are numbered from 128 + 10 x (menuID - 128) + 1, its items from
// 1.
void CleanUpMenu(MenuRef menu, platform::MenuID menuID);

// Test hook: empties the tables and sets the counters to their start
// values (item counter 1, submenu counter 128). Menus are not released.
void ResetMenuTablesForTest();

}  // namespace zorl::bundle
