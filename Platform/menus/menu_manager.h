// Menu Manager calls of the classic Mac OS, for code that builds menus.
//
// A menu is a title and a list of items; each item has its text (a
// length-prefixed string, kept as given: the metacharacters of the original
// are not interpreted, so one AppendMenu call adds exactly one item), an
// enabled flag, a mark character (CheckMenuItem sets the check mark or
// clears the mark) and a command character. Item numbers start at 1; item
// number 0 stands for the whole menu where the original allows it
// (EnableMenuItem, DisableMenuItem, IsMenuItemEnabled). Calls on a null menu
// or on an item number past the last item change nothing. There is no
// screen: InsertMenu only records the menu in the menu list, where
// GetMenuHandle finds it.
#pragma once

#include <cstdint>

namespace zorl::platform {

using MenuID = int16_t;
using MenuItemIndex = uint16_t;
using CharParameter = int16_t;
struct Menu;
using MenuRef = Menu*;

// Mark of a checked item, and the command character of an item that opens
// a submenu (its mark then holds the submenu's menu ID).
constexpr CharParameter kCheckCharCode = 0x12;
constexpr CharParameter kHierarchicalMenuCmd = 0x1B;
// InsertMenu's beforeID for a submenu (hierarchical menu).
constexpr MenuID kInsertHierarchicalMenu = -1;

// A new empty menu; the title is a length-prefixed string (null: none).
MenuRef NewMenu(MenuID menuID, const unsigned char* title);
// Removes the menu from the menu list and releases it.
void DisposeMenu(MenuRef menu);
MenuID GetMenuID(MenuRef menu);

void AppendMenu(MenuRef menu, const unsigned char* itemText);
uint16_t CountMenuItems(MenuRef menu);
void DeleteMenuItem(MenuRef menu, MenuItemIndex item);

void CheckMenuItem(MenuRef menu, MenuItemIndex item, bool checked);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);
void DisableMenuItem(MenuRef menu, MenuItemIndex item);
bool IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
void SetItemCmd(MenuRef menu, MenuItemIndex item, CharParameter cmdChar);
void GetItemCmd(MenuRef menu, MenuItemIndex item, CharParameter* cmdChar);
void SetItemMark(MenuRef menu, MenuItemIndex item, CharParameter markChar);
void GetItemMark(MenuRef menu, MenuItemIndex item, CharParameter* markChar);
// The item's text as a length-prefixed string (empty for no such item).
void GetMenuItemText(MenuRef menu, MenuItemIndex item, unsigned char itemText[256]);

// Adds the menu to the menu list (once); beforeID -1 marks a submenu.
void InsertMenu(MenuRef menu, MenuID beforeID);
// The menu of the list with this ID, or null.
MenuRef GetMenuHandle(MenuID menuID);
// True when the menu is in the list as a submenu.
bool IsHierarchicalMenu(MenuRef menu);

}  // namespace zorl::platform
