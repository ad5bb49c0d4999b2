// DoUserDialog: dialog 128 shows and edits PKES, PKSB and PKDB; OK saves
// them to the key file. The caller's flag says 1 on Cancel or when no
// dialog could be shown, 0 on OK.
#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Components/settings/dialog_items.h"
#include "Components/settings/key_file.h"
#include "Platform/component/component_resources.h"

namespace zorl::apple {

namespace {

namespace item {
constexpr int16_t kPKES = 1;  // check box
constexpr int16_t kPKSB = 2;
constexpr int16_t kPKDB = 5;
constexpr int16_t kOK = 8;
constexpr int16_t kCancel = 9;
}  // namespace item

// True when OK was hit.
bool RunPacketizerDialog(RTPMPZORLGlobals* g, DialogPtr d) {
  SetButtonState(d, item::kPKES, g->PKES);
  SetDlgNumber(d, item::kPKSB, int32_t(g->PKSB));
  SetDlgNumber(d, item::kPKDB, g->PKDB);
  ShowWindow(GetDialogWindow(d));
  SetPortDialogPort(d);
  int16_t checked = GetButtonState(d, item::kPKES);
  int16_t hit = 0;
  do {
    ModalDialog(nullptr, &hit);
    if (hit == item::kPKES) {
      checked = checked ? 0 : 1;
      SetButtonState(d, item::kPKES, checked);
      DrawDialog(d);
    }
  } while (hit != item::kOK && hit != item::kCancel);
  if (hit != item::kOK) return false;
  const int32_t pksb = GetDlgNumber(d, item::kPKSB);
  const int32_t pkdb = GetDlgNumber(d, item::kPKDB);
  QT_SaveKey(FourCharCode("PKES"), checked);
  QT_SaveKey(FourCharCode("PKSB"), pksb);
  QT_SaveKey(FourCharCode("PKDB"), pkdb);
  LoadPacketizerKeys(g);
  return true;
}

}  // namespace

ComponentResult RTPMPZORL_DoUserDialog(Handle storage, ModalFilterUPP, Boolean* cancelled) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  LoadPacketizerKeys(g);
  bool ok = false;
  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  const int16_t savedResFile = CurResFile();
  const int16_t resFile = OpenComponentResFile(g->self);
  if (resFile < 0) {
    (void)ResError();
  } else {
    if (DialogPtr d = GetNewDialog(kPacketizerDialogId, nullptr, kInFrontOfAllWindows)) {
      ok = RunPacketizerDialog(g, d);
      DisposeDialog(d);
    }
    CloseComponentResFile(resFile);
  }
  UseResFile(savedResFile);
  SetPort(savedPort);
  if (cancelled) *cancelled = ok ? 0 : 1;
  return noErr;
}

}  // namespace zorl::apple
