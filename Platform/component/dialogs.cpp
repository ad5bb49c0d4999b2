/*
 * Simulates dialogs without a screen: dialogs are records built from item tables, and user input
 * comes from a queue filled beforehand by the script calls. GetNewDialog creates a record only
 * when the scripted backend is on, and ModalDialog then plays queued steps against the newest
 * dialog until one is a hit. Item handles, windows and ports are addresses inside those records,
 * and most calls look them up among the live dialogs before use. One mutex guards the shared
 * state, including the call log and the script errors that tests read back.
 */
#include "Platform/component/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

struct GrafPort {
  int unused;
};

namespace {

struct Item {
  DialogRecord* dialog;
  int16_t number;
  int16_t kind;
  int16_t value;
  std::string text;
};

}  // namespace

struct DialogRecord {
  GrafPort port;
  int16_t id;
  int16_t defaultItem;
  int16_t cancelItem;
  std::list<Item> items;  // stable addresses: an item's handle points at it
};

namespace {

// One queued input: a hit ends ModalDialog with that item, while a step with hit false puts text
// into an edit field and lets the dialog go on.
struct ScriptStep {
  bool hit;
  int16_t item;
  std::string text;
};

// The dialogs are kept in opening order, with the last one frontmost. The current port is the
// screen or the port of a live dialog, an invariant that SetPort, SetPortDialogPort and
// DisposeDialog keep up.
struct DialogState {
  std::mutex lock;
  bool scripted = false;
  std::deque<ScriptStep> queue;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<std::unique_ptr<DialogRecord>> dialogs;
  GrafPort screen{};
  GrafPtr current = &screen;
};

// Never deleted, so the state outlives static destructors. The helpers below that take a
// DialogState expect its lock to be held already; the mutex is not recursive, so they must not
// lock it again.
DialogState& State() {
  static DialogState* state = new DialogState;
  return *state;
}

// Byte 0 is the length and the text starts at byte 1; a null pointer gives an empty string.
std::string Pascal(ConstStr255Param s) { return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : ""; }

void Log(DialogState& st, std::string line) { st.log.push_back(std::move(line)); }

// Compares addresses without following the given pointer, so a pointer to a disposed dialog can be
// passed in.
DialogRecord* LiveDialog(DialogState& st, DialogPtr d) {
  for (auto& p : st.dialogs)
    if (p.get() == d) return p.get();
  return nullptr;
}

Item* FindItem(DialogRecord* d, int16_t number) {
  if (!d) return nullptr;
  for (Item& it : d->items)
    if (it.number == number) return &it;
  return nullptr;
}

// Maps an item handle back to a live item; null for anything else.
Item* LiveItem(DialogState& st, Handle h) {
  // Only addresses are compared; the handle itself is not dereferenced. An item handle is the
  // address of an Item and not a memory block, so it must not go to the Memory Manager calls.
  for (auto& d : st.dialogs)
    for (Item& it : d->items)
      if (reinterpret_cast<Handle>(&it) == h) return &it;
  return nullptr;
}

// SelectWindow does not reorder the dialogs, so frontmost means most recently opened.
DialogRecord* Frontmost(DialogState& st) { return st.dialogs.empty() ? nullptr : st.dialogs.back().get(); }

}  // namespace

DialogPtr GetNewDialog(int16_t dialogID, void* dStorage, WindowPtr behind) {
  (void)dStorage;
  (void)behind;
  DialogState& st = State();
  // Fetched before the dialog lock is taken, so the resource file lock and the dialog lock are
  // never held together and cannot deadlock.
  const ComponentResourceTable* table = CurrentResourceTable();
  std::lock_guard<std::mutex> guard(st.lock);
  Log(st, "GetNewDialog " + std::to_string(dialogID));
  // The call is logged even under the null backend, so a test can see that a component tried to
  // open a dialog.
  if (!st.scripted) return nullptr;
  const ComponentResource* r = FindComponentResource(table, FourCharCode("DITL"), dialogID);
  if (!r || !r->data) {
    st.errors.push_back("dialog " + std::to_string(dialogID) + " has no item table in the current resource file");
    return nullptr;
  }
  auto d = std::make_unique<DialogRecord>();
  d->id = dialogID;
  d->defaultItem = 0;
  d->cancelItem = 0;
  const auto* specs = static_cast<const DialogItemSpec*>(r->data);
  for (uint32_t i = 0; i < r->count; ++i)
    d->items.push_back(Item{d.get(), specs[i].item, specs[i].kind, 0, specs[i].text ? specs[i].text : ""});
  st.dialogs.push_back(std::move(d));
  return st.dialogs.back().get();
}

void DisposeDialog(DialogPtr dialog) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Log(st, "DisposeDialog");
  auto it = std::find_if(st.dialogs.begin(), st.dialogs.end(), [&](auto& p) { return p.get() == dialog; });
  if (it == st.dialogs.end()) return;
  // The port lives inside the record, so current must go back to the screen before the erase or it
  // would dangle. The erase also frees the items, which ends the life of every item handle of this
  // dialog.
  if (st.current == &(*it)->port) st.current = &st.screen;
  st.dialogs.erase(it);
}

void ModalDialog(ModalFilterUPP filterProc, int16_t* itemHit) {
  (void)filterProc;
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DialogRecord* d = Frontmost(st);
  // The answer when the script gives none: the cancel item if one was set, otherwise item 1. With
  // the cancel item set to 2, an empty queue returns 2, so a caller looping until a cancel can
  // finish.
  const int16_t fallback = d && d->cancelItem ? d->cancelItem : 1;
  if (!d) {
    st.errors.push_back("ModalDialog without a dialog");
    Log(st, "ModalDialog = " + std::to_string(fallback));
    if (itemHit) *itemHit = fallback;
    return;
  }
  // Each pass removes one step, even a faulty one, so the loop ends. With text "80" for edit field
  // 5 and then a hit on 1 queued, the first pass stores "80" in item 5 and the second reports 1.
  // Steps after the hit stay queued for the next ModalDialog.
  while (!st.queue.empty()) {
    // Copied, because pop_front destroys the queued element.
    ScriptStep step = st.queue.front();
    st.queue.pop_front();
    Item* item = FindItem(d, step.item);
    const std::string where = "item " + std::to_string(step.item) + " of dialog " + std::to_string(d->id);
    if (!step.hit) {
      if (!item || item->kind != kEditTextDialogItem) {
        st.errors.push_back("typed text into " + where + ", which is no text field");
        continue;
      }
      item->text = step.text;
      Log(st, "Type " + std::to_string(step.item) + " \"" + step.text + "\"");
      continue;
    }
    if (!item) {
      st.errors.push_back("hit on " + where + ", which its item table lacks");
      continue;
    }
    Log(st, "ModalDialog = " + std::to_string(step.item));
    if (itemHit) *itemHit = step.item;
    return;
  }
  st.errors.push_back("ModalDialog with an empty script");
  Log(st, "ModalDialog = " + std::to_string(fallback));
  if (itemHit) *itemHit = fallback;
}

void DrawDialog(DialogPtr dialog) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (LiveDialog(st, dialog)) Log(st, "DrawDialog");
}

void GetDialogItem(DialogPtr dialog, int16_t itemNo, int16_t* itemType, Handle* item, Rect* box) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Item* it = FindItem(LiveDialog(st, dialog), itemNo);
  // An unknown dialog or item number gives type 0 and a null handle. The box is always empty,
  // since items have no layout.
  if (itemType) *itemType = it ? it->kind : 0;
  if (item) *item = it ? reinterpret_cast<Handle>(it) : nullptr;
  if (box) *box = Rect{0, 0, 0, 0};
}

void SetDialogItemText(Handle item, ConstStr255Param text) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Item* it = LiveItem(st, item);
  if (!it) return;
  it->text = Pascal(text);
  Log(st, "SetDialogItemText " + std::to_string(it->number) + " \"" + it->text + "\"");
}

void GetDialogItemText(Handle item, StringPtr text) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Item* it = LiveItem(st, item);
  if (!text) return;
  // Text from an item table can be longer than 255 bytes, so it is cut to what the length byte can
  // state. A handle that matches no live item yields an empty string.
  const std::string value = it ? it->text.substr(0, 255) : "";
  text[0] = uint8_t(value.size());
  std::memcpy(text + 1, value.data(), value.size());
  if (it) Log(st, "GetDialogItemText " + std::to_string(it->number) + " = \"" + value + "\"");
}

namespace {
// Only these kinds carry a value; the control calls ignore text items, and reading one gives 0.
bool IsControl(const Item* it) {
  return it && (it->kind == kButtonDialogItem || it->kind == kCheckBoxDialogItem || it->kind == kRadioButtonDialogItem);
}
}  // namespace

void SetControlValue(ControlHandle control, int16_t value) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Item* it = LiveItem(st, control);
  if (!IsControl(it)) return;
  // Stored as given, without a range check. Setting one radio button does not clear the others;
  // the caller has to do that.
  it->value = value;
  Log(st, "SetControlValue " + std::to_string(it->number) + " " + std::to_string(value));
}

int16_t GetControlValue(ControlHandle control) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  Item* it = LiveItem(st, control);
  if (!IsControl(it)) return 0;
  Log(st, "GetControlValue " + std::to_string(it->number) + " = " + std::to_string(it->value));
  return it->value;
}

OSErr SetDialogDefaultItem(DialogPtr dialog, int16_t newItem) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DialogRecord* d = LiveDialog(st, dialog);
  if (!d) return paramErr;
  d->defaultItem = newItem;
  Log(st, "SetDialogDefaultItem " + std::to_string(newItem));
  return noErr;
}

OSErr SetDialogCancelItem(DialogPtr dialog, int16_t newItem) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DialogRecord* d = LiveDialog(st, dialog);
  if (!d) return paramErr;
  // ModalDialog falls back to this item when its queue runs dry; 0 brings back the default of item
  // 1. The number is not checked against the item table.
  d->cancelItem = newItem;
  Log(st, "SetDialogCancelItem " + std::to_string(newItem));
  return noErr;
}

// Window and port are the same address inside the record, so both end with the dialog.
WindowPtr GetDialogWindow(DialogPtr dialog) { return dialog ? &dialog->port : nullptr; }
CGrafPtr GetDialogPort(DialogPtr dialog) { return dialog ? &dialog->port : nullptr; }

void SetPortDialogPort(DialogPtr dialog) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  DialogRecord* d = LiveDialog(st, dialog);
  if (!d) return;
  st.current = &d->port;
  Log(st, "SetPortDialogPort");
}

namespace {
DialogRecord* DialogOfWindow(DialogState& st, WindowPtr w) {
  for (auto& d : st.dialogs)
    if (&d->port == w) return d.get();
  return nullptr;
}
}  // namespace

void SelectWindow(WindowPtr window) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (DialogOfWindow(st, window)) Log(st, "SelectWindow");
}

void ShowWindow(WindowPtr window) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (DialogOfWindow(st, window)) Log(st, "ShowWindow");
}

void SetWTitle(WindowPtr window, ConstStr255Param title) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (DialogOfWindow(st, window)) Log(st, "SetWTitle \"" + Pascal(title) + "\"");
}

void GetPort(GrafPtr* port) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  if (port) *port = st.current;
}

void SetPort(GrafPtr port) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Ports that are neither the screen nor a live dialog's are ignored, which keeps current valid.
  if (port == &st.screen || DialogOfWindow(st, port)) st.current = port;
}

void NumToString(long theNum, StringPtr theString) {
  if (!theString) return;
  char text[32];
  // A 64-bit long needs at most 20 characters with its sign, so neither the buffer nor the length
  // byte can overflow. -42 is written as 3, '-', '4', '2'.
  const int n = std::snprintf(text, sizeof text, "%ld", theNum);
  theString[0] = uint8_t(n);
  std::memcpy(theString + 1, text, size_t(n));
}

void StringToNum(ConstStr255Param theString, long* theNum) {
  if (!theNum) return;
  *theNum = 0;
  if (!theString) return;
  const int len = theString[0];
  int i = 1;
  bool negative = false;
  // Either sign is consumed, but only '-' sets the flag.
  if (i <= len && (theString[i] == '-' || theString[i] == '+')) negative = theString[i++] == '-';
  uint32_t value = 0;
  // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967295" becomes -1
  // after the final cast. "-12a" stops at the 'a' with 12, which is then negated to -12.
  for (; i <= len && theString[i] >= '0' && theString[i] <= '9'; ++i) value = value * 10u + uint32_t(theString[i] - '0');
  if (negative) value = 0u - value;
  *theNum = long(int32_t(value));
}

namespace zorl::platform {

void UseNullDialogBackend() {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Affects only later GetNewDialog calls; dialogs already open stay usable.
  st.scripted = false;
}

void UseScriptedDialogBackend() {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.scripted = true;
}

void ResetDialogScript() {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Open dialogs and the current port are kept as well.
  st.queue.clear();
  st.log.clear();
  st.errors.clear();
}

void ScriptDialogHit(int16_t item) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  st.queue.push_back(ScriptStep{true, item, {}});
}

void ScriptDialogText(int16_t item, const std::string& text) {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  // Cut to 255 bytes, the most a length-prefixed string can return.
  st.queue.push_back(ScriptStep{false, item, text.substr(0, 255)});
}

std::vector<std::string> DialogCallLog() {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.log;
}

std::vector<std::string> DialogScriptErrors() {
  DialogState& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.errors;
}

}  // namespace zorl::platform
