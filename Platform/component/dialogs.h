// Dialog Manager stand-in with two backends, and graphics ports.
//
// The null backend (the default) has no screen: GetNewDialog fails, so a
// component takes its no-dialog path. The scripted backend builds a dialog
// from the item table (resource 'DITL' of the dialog's number) in the
// current resource file and plays a queue of item hits and typed texts
// through ModalDialog. Both record every call in order. A scripted hit or
// text on an item the table lacks, or a ModalDialog with an empty queue, is
// recorded as a script error that the test checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/component/component_types.h"

struct GrafPort;
struct DialogRecord;
using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
using WindowPtr = GrafPort*;
using WindowRef = GrafPort*;
using DialogPtr = DialogRecord*;
using DialogRef = DialogRecord*;
using ControlHandle = Handle;  // an item's handle; not a Memory Manager block
struct Rect;

using ModalFilterUPP = bool (*)(DialogPtr dialog, void* event, int16_t* itemHit);

// In front of all windows, as the `behind` argument of GetNewDialog.
inline WindowPtr const kInFrontOfAllWindows = reinterpret_cast<WindowPtr>(intptr_t(-1));

DialogPtr GetNewDialog(int16_t dialogID, void* dStorage, WindowPtr behind);
void DisposeDialog(DialogPtr dialog);
void ModalDialog(ModalFilterUPP filterProc, int16_t* itemHit);
void DrawDialog(DialogPtr dialog);
void GetDialogItem(DialogPtr dialog, int16_t itemNo, int16_t* itemType, Handle* item, Rect* box);
void SetDialogItemText(Handle item, ConstStr255Param text);
void GetDialogItemText(Handle item, StringPtr text);
void SetControlValue(ControlHandle control, int16_t value);
int16_t GetControlValue(ControlHandle control);
OSErr SetDialogDefaultItem(DialogPtr dialog, int16_t newItem);
OSErr SetDialogCancelItem(DialogPtr dialog, int16_t newItem);
WindowPtr GetDialogWindow(DialogPtr dialog);
CGrafPtr GetDialogPort(DialogPtr dialog);
void SetPortDialogPort(DialogPtr dialog);
void SelectWindow(WindowPtr window);
void ShowWindow(WindowPtr window);
void SetWTitle(WindowPtr window, ConstStr255Param title);

void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);

// Decimal text of a number, length-prefixed.
void NumToString(long theNum, StringPtr theString);
// An optional sign, then decimal digits up to the first other character,
// taken modulo 2^32 as the 32-bit original did; "" reads as 0.
void StringToNum(ConstStr255Param theString, long* theNum);

namespace zorl::platform {
void UseNullDialogBackend();
void UseScriptedDialogBackend();
// Clears the queue, the call log and the script errors; keeps the backend.
void ResetDialogScript();
void ScriptDialogHit(int16_t item);
void ScriptDialogText(int16_t item, const std::string& text);
std::vector<std::string> DialogCallLog();
std::vector<std::string> DialogScriptErrors();
}  // namespace zorl::platform
