// A small image codec component for the platform tests. It is built twice
// from this file: TOY_CODEC_FULL=1 with the full codec library, otherwise
// with the decoder-only SD one. Its handlers follow the shape the real
// components have: storage made at Open, a base image codec opened and
// targeted, a selector table of typed thunks, a settings dialog.
#include <cstring>

#include "Lib/common/codec_instance.h"
#include "Platform/component/component_call.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/dialogs.h"
#include "Platform/component/image_compression.h"
#include "Platform/mac/memory_manager.h"
#include "tests/platform_component/toys/toy_codec.h"

namespace {

using zorl::platform::ComponentThunk;
using zorl::platform::ProcInfoFor;

#if TOY_CODEC_FULL
constexpr long kToyVersion = kToyFullVersion;
constexpr OSType kToySubType = kToyFullSubType;
constexpr const char* kToyName = "toy codec (full)";
#else
constexpr long kToyVersion = kToyDecoderVersion;
constexpr OSType kToySubType = kToyDecoderSubType;
constexpr const char* kToyName = "toy codec (decoder only)";
#endif

// Storage of one open instance. ToyOpen allocates it as a plain pointer block and records it with
// the instance cast to Handle; the dispatcher and the handlers cast it back, and must not
// dereference it as a real handle.
struct ToyGlobals {
  ComponentInstance mSelf;
  // The instance itself until ToyTarget records another one; ToyGetTarget reports it.
  ComponentInstance mTarget;
  ComponentInstance mBaseCodec;
  // Room for two OSType values: 'yuvs' and a zero left by the cleared allocation.
  Handle mPixelTypes;
  int32_t mValue;    // number item 12, 0..10
  int32_t mFlag;     // check box 6
  int32_t mNoDialog; // times the settings dialog could not be shown
};
using ToyStorage = ToyGlobals*;

// Same name in both builds; each build must reach its own.
int32_t ToyBuildMark() {
#if TOY_CODEC_FULL
  return kToyFullMark;
#else
  return kToyDecoderMark;
#endif
}

ComponentResult ToyOpen(ToyStorage, ComponentInstance self) {
  auto* g = reinterpret_cast<ToyGlobals*>(NewPtrClear(sizeof(ToyGlobals)));
  if (!g) return MemError();
  // Recorded before the later steps, which can fail, so that a close after such a failure still
  // finds the block and whatever was allocated by then.
  SetComponentInstanceStorage(self, reinterpret_cast<Handle>(g));
  g->mSelf = g->mTarget = self;
  g->mValue = 5;
  g->mPixelTypes = NewHandleClear(2 * sizeof(OSType));
  if (!g->mPixelTypes) return MemError();
  reinterpret_cast<OSType*>(*g->mPixelTypes)[0] = FourCharCode("yuvs");
  const OSErr err = OpenADefaultComponent(FourCharCode("imdc"), FourCharCode("base"), &g->mBaseCodec);
  if (err != noErr) return err;
  // Makes this instance the base codec's target, so calls the base sends to its target come
  // through this component's dispatcher.
  ComponentSetTarget(g->mBaseCodec, self);
  return noErr;
}

// Copes with a partly finished open: storage is null if the first allocation failed, and the
// cleared block leaves null in the fields not reached. The block goes last because the other two
// are read from it.
ComponentResult ToyClose(ToyStorage g, ComponentInstance) {
  if (!g) return noErr;
  if (g->mBaseCodec) CloseComponent(g->mBaseCodec);
  if (g->mPixelTypes) DisposeHandle(g->mPixelTypes);
  DisposePtr(reinterpret_cast<Ptr>(g));
  return noErr;
}

// Declared early because the table needs its address, while its body needs FindEntry, which reads
// the table.
ComponentResult ToyCanDo(ToyStorage g, int16_t selector);

ComponentResult ToyVersion(ToyStorage) { return ComponentResult(kToyVersion); }

ComponentResult ToyTarget(ToyStorage g, ComponentInstance target) {
  g->mTarget = target;
  return noErr;
}

// Copies the 'cdci' 3000 resource into the caller's record. The handle is disposed of on both
// paths after it was obtained.
ComponentResult ToyGetCodecInfo(ToyStorage g, CodecInfo* info) {
  if (!info) return paramErr;
  Handle h = nullptr;
  const OSErr err = GetComponentResource(g->mSelf, FourCharCode("cdci"), 3000, &h);
  if (err != noErr) return err;
  // A shorter resource would make the memcpy below read past the end of the handle's block.
  if (GetHandleSize(h) < long(sizeof(CodecInfo))) {
    DisposeHandle(h);
    return paramErr;
  }
  std::memcpy(info, *h, sizeof(CodecInfo));
  DisposeHandle(h);
  return noErr;
}

// Only the low byte of flag counts: 0x101 checks the box, 0x100 clears it. An item without a
// handle is skipped.
void SetButtonState(DialogPtr d, int16_t item, int32_t flag) {
  int16_t kind;
  Handle h;
  Rect box;
  GetDialogItem(d, item, &kind, &h, &box);
  if (h) SetControlValue(h, (flag & 0xFF) ? 1 : 0);
}

int16_t GetButtonState(DialogPtr d, int16_t item) {
  int16_t kind;
  Handle h;
  Rect box;
  GetDialogItem(d, item, &kind, &h, &box);
  return h ? GetControlValue(h) : 0;
}

void SetDlgNumber(DialogPtr d, int16_t item, long number) {
  int16_t kind;
  Handle h;
  Rect box;
  Str255 text;
  GetDialogItem(d, item, &kind, &h, &box);
  NumToString(number, text);
  if (h) SetDialogItemText(h, text);
}

// Gives 0 for a missing item and for a negative number, so "-3" reads as 0. The upper limit is
// applied by ToyRequestSettings.
long GetDlgNumber(DialogPtr d, int16_t item) {
  int16_t kind;
  Handle h;
  Rect box;
  Str255 text;
  long number = 0;
  GetDialogItem(d, item, &kind, &h, &box);
  if (!h) return 0;
  GetDialogItemText(h, text);
  StringToNum(text, &number);
  return number > 0 ? number : 0;
}

// Runs the settings dialog on the instance's value and flag. It returns noErr even if the resource
// file or the dialog cannot be opened; such a failure shows only in mNoDialog, the third word
// ToyGetSettings hands out.
ComponentResult ToyRequestSettings(ToyStorage g, Handle settings, Rect*, ModalFilterUPP) {
  (void)settings;
  GrafPtr savedPort;
  GetPort(&savedPort);
  // Port and resource file are saved before either is changed, and put back at the end on every
  // path, so the caller's drawing and resource lookups go on as before.
  const int16_t savedResFile = CurResFile();
  const int16_t ref = OpenComponentResFile(g->mSelf);
  if (ref < 0) {
    (void)ResError();
    ++g->mNoDialog;
  } else {
    DialogPtr d = GetNewDialog(3000, nullptr, kInFrontOfAllWindows);
    if (!d) {
      ++g->mNoDialog;
    } else {
      SetDlgNumber(d, 12, g->mValue);
      SetButtonState(d, 6, g->mFlag);
      SetDialogDefaultItem(d, 1);
      SetDialogCancelItem(d, 2);
      SelectWindow(GetDialogWindow(d));
      // A Pascal string: the first byte, 0x0c, is the length of the 12 characters that follow. The
      // T after it is no hex digit, so the escape ends there.
      static const unsigned char kTitle[] = "\x0cToy settings";
      SetWTitle(GetDialogWindow(d), kTitle);
      ShowWindow(GetDialogWindow(d));
      SetPortDialogPort(d);
      int16_t hit = 0;
      do {
        ModalDialog(nullptr, &hit);
        // Preset changes the dialog's items only. The instance is written after OK, so Preset
        // followed by Cancel leaves the old settings.
        if (hit == 3) {
          SetDlgNumber(d, 12, 7);
          SetButtonState(d, 6, 1);
          DrawDialog(d);
        } else if (hit == 6) {
          // ModalDialog only reports the hit on a check box; the dialog's owner has to flip it.
          SetButtonState(d, 6, GetButtonState(d, 6) ? 0 : 1);
        }
      } while (hit != 1 && hit != 2);
      // The value ends up within 0..10: 42 is stored as 10, and a negative entry already came back
      // as 0.
      if (hit == 1) {
        g->mFlag = GetButtonState(d, 6);
        const long value = GetDlgNumber(d, 12);
        g->mValue = int32_t(value > 10 ? 10 : value);
      }
      DisposeDialog(d);
    }
    CloseComponentResFile(ref);
  }
  UseResFile(savedResFile);
  SetPort(savedPort);
  return noErr;
}

// Resizes the caller's handle to three 32-bit words, 12 bytes: value, flag and the count of
// dialogs not shown. The handle is dereferenced only after the resize, which may move its block.
ComponentResult ToyGetSettings(ToyStorage g, Handle settings) {
  if (!settings) return -1;
  SetHandleSize(settings, 3 * sizeof(int32_t));
  if (MemError() != noErr) return MemError();
  const int32_t words[3] = {g->mValue, g->mFlag, g->mNoDialog};
  std::memcpy(*settings, words, sizeof words);
  return noErr;
}

ComponentResult ToyIdentify(ToyStorage, int32_t* mark, int32_t* codecMemory) {
  if (!mark || !codecMemory) return paramErr;
  *mark = ToyBuildMark();
  *codecMemory = CodecGetDecompressorMemory(720, 576, 0);
  return noErr;
}

ComponentResult ToyGetTarget(ToyStorage g, ComponentInstance* target) {
  if (!target) return paramErr;
  *target = g->mTarget;
  return noErr;
}

// One row of the selector table. The procInfo tells the caller of the handler how the packed
// parameters are laid out, so it has to match the handler's signature.
struct ToyEntry {
  int16_t selector;
  ComponentFunctionUPP handler;  // null: refused
  ProcInfoType procInfo;
};

#define TOY_ENTRY(selector, handler, info)                                             \
  ToyEntry { selector, &ComponentThunk<handler>, info }

// Ties the constants written in the table to the signatures. Above the low four bits, each two-bit
// field is a size, result first: 3 for four bytes, 2 for two. So 0x3F0 is a result, the storage
// and one four-byte parameter, while 0x2F0 has a two-byte selector as its last.
static_assert(ProcInfoFor<ToyOpen>() == 0x3F0);
static_assert(ProcInfoFor<ToyCanDo>() == 0x2F0);
static_assert(ProcInfoFor<ToyVersion>() == 0xF0);
static_assert(ProcInfoFor<ToyRequestSettings>() == 0x3FF0);
static_assert(ProcInfoFor<ToyIdentify>() == 0xFF0);

const ToyEntry kToyTable[] = {
    TOY_ENTRY(kComponentOpenSelect, ToyOpen, 0x3F0),
    TOY_ENTRY(kComponentCloseSelect, ToyClose, 0x3F0),
    TOY_ENTRY(kComponentCanDoSelect, ToyCanDo, 0x2F0),
    TOY_ENTRY(kComponentVersionSelect, ToyVersion, 0xF0),
    ToyEntry{kComponentRegisterSelect, nullptr, 0},
    TOY_ENTRY(kComponentTargetSelect, ToyTarget, 0x3F0),
    TOY_ENTRY(kImageCodecSelect::GetCodecInfo, ToyGetCodecInfo, 0x3F0),
    TOY_ENTRY(kImageCodecSelect::RequestSettings, ToyRequestSettings, 0x3FF0),
    TOY_ENTRY(kImageCodecSelect::GetSettings, ToyGetSettings, 0x3F0),
    TOY_ENTRY(kToyIdentifySelect, ToyIdentify, 0xFF0),
    TOY_ENTRY(kToyGetTargetSelect, ToyGetTarget, 0x3F0),
};

// Null means the selector is not in the table, which is different from a row whose handler is
// null.
const ToyEntry* FindEntry(int16_t selector) {
  for (const ToyEntry& e : kToyTable)
    if (e.selector == selector) return &e;
  return nullptr;
}

// Answers 1 for a selector with a handler here. Otherwise the base codec decides, or the answer is
// 0 when there is no storage or no base codec yet.
ComponentResult ToyCanDo(ToyStorage g, int16_t selector) {
  const ToyEntry* e = FindEntry(selector);
  if (e && e->handler) return 1;
  return g && g->mBaseCodec ? CallComponentCanDo(g->mBaseCodec, selector) : 0;
}

const CodecInfo kToyCodecInfo = {
    "\x09Toy codec", 1, 1, int32_t(FourCharCode("zorl")), 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 0, 0, 0};

const char* const kToyStrings[] = {"TOY-PAYLOAD", kToyName};

// The item numbers are the ones ToyRequestSettings uses, so both must change together; they need
// not be consecutive.
const DialogItemSpec kToyDialog[] = {
    {1, kButtonDialogItem, "OK"},         {2, kButtonDialogItem, "Cancel"},
    {3, kButtonDialogItem, "Preset"},     {5, kStaticTextDialogItem, "Value"},
    {6, kCheckBoxDialogItem, "Flag"},     {12, kEditTextDialogItem, ""},
};

// The last string names the exported dispatch function below and must be spelled the same.
const ComponentRegistration kToyRegistrations[] = {
    {{FourCharCode("imdc"), kToySubType, FourCharCode("zorl"), 0, 0}, kToyName, "ToyCodecComponentDispatch"},
};

// The last number is a size in bytes for 'cdci', but a count of elements for 'STR#' and 'DITL'.
const ComponentResource kToyResources[] = {
    {FourCharCode("cdci"), 3000, &kToyCodecInfo, sizeof kToyCodecInfo},
    {FourCharCode("STR#"), 128, kToyStrings, 2},
    {FourCharCode("DITL"), 3000, kToyDialog, sizeof kToyDialog / sizeof kToyDialog[0]},
};

}  // namespace

// The 1 and the 3 are the lengths of the two arrays, written by hand; adding an entry means
// changing them too.
ZORL_COMPONENT_EXPORT const ComponentResourceTable ZorlComponentResources = {
    kComponentResourceTableMagic, sizeof(ComponentResourceTable), kToyRegistrations, 1, kToyResources, 3};

// Entry point for calls to the component. A selector missing from the table goes to the base
// codec, or to a null instance before there is one; a row without a handler is refused; the rest
// are unpacked and called as their procInfo says.
ZORL_COMPONENT_EXPORT ComponentResult ToyCodecComponentDispatch(ComponentParameters* params, Handle storage) {
  const ToyEntry* e = FindEntry(params->what);
  if (!e) {
    auto* g = reinterpret_cast<ToyGlobals*>(storage);
    return DelegateComponentCall(params, g ? g->mBaseCodec : nullptr);
  }
  if (!e->handler) return badComponentSelector;
  return CallComponentFunctionWithStorageProcInfo(storage, params, e->handler, e->procInfo);
}
