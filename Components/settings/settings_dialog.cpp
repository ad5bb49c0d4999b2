// RequestSettings: the settings dialog. The record changes only at OK; the
// block (when a handle is given) and the keys are written in every case,
// dialog or none.
#include "Components/settings/codec_settings.h"
#include "Components/settings/dialog_items.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {

namespace {

namespace item = settings_item;

struct CheckBox {
  int16_t item;
  int32_t ZORLGlobalsRecord::*field;
};
// This table drives showing, toggling and reading back the boxes, so an entry here covers all
// three. ShowPreset names its items one by one and has to be extended separately.
constexpr CheckBox kCheckBoxes[] = {
    {item::kDRPF, &ZORLGlobalsRecord::DRPF}, {item::kFIMG, &ZORLGlobalsRecord::FIMG},
    {item::kFRES, &ZORLGlobalsRecord::FRES}, {item::kPBTR, &ZORLGlobalsRecord::PBTR},
    {item::kFMOT, &ZORLGlobalsRecord::FMOT}, {item::kADVP, &ZORLGlobalsRecord::ADVP},
    {item::kEASC, &ZORLGlobalsRecord::EASC},
};
struct Number {
  int16_t item;
  int32_t ZORLGlobalsRecord::*field;
};
constexpr Number kNumbers[] = {
    {item::kVBRS, &ZORLGlobalsRecord::VBRS},
    {item::kQMYI, &ZORLGlobalsRecord::QMYI},
    {item::kQMYP, &ZORLGlobalsRecord::QMYP},
};

struct Preset {
  int32_t drpf, fimg, fres, pbtr, fmot, easc, advp, vbrs, qmyi, qmyp;
};
// Preset A turns on DRPF and FIMG, preset B only FMOT; the three numbers are the same in both.
// SCAL has no place in a preset or in the dialog.
constexpr Preset kPresetA{1, 1, 0, 0, 0, 0, 0, 5, 25, 70};
constexpr Preset kPresetB{0, 0, 0, 0, 1, 0, 0, 5, 25, 70};

// Changes only the controls, not the record, so Cancel after a preset still drops it.
void ShowPreset(DialogPtr d, const Preset& p) {
  SetButtonState(d, item::kDRPF, p.drpf);
  SetButtonState(d, item::kFIMG, p.fimg);
  SetButtonState(d, item::kFRES, p.fres);
  SetButtonState(d, item::kPBTR, p.pbtr);
  SetButtonState(d, item::kFMOT, p.fmot);
  SetButtonState(d, item::kEASC, p.easc);
  SetButtonState(d, item::kADVP, p.advp);
  SetDlgNumber(d, item::kVBRS, p.vbrs);
  SetDlgNumber(d, item::kQMYI, p.qmyi);
  SetDlgNumber(d, item::kQMYP, p.qmyp);
  DrawDialog(d);
}

bool IsCheckBox(int16_t hit) {
  for (const CheckBox& c : kCheckBoxes)
    if (c.item == hit) return true;
  return false;
}

void RunDialog(ZORLGlobalsRecord* g, DialogPtr d) {
  for (const Number& n : kNumbers) SetDlgNumber(d, n.item, g->*n.field);
  for (const CheckBox& c : kCheckBoxes) SetButtonState(d, c.item, g->*c.field);
  SetDialogDefaultItem(d, item::kOK);
  SetDialogCancelItem(d, item::kCancel);
  SelectWindow(GetDialogWindow(d));
  const PascalText title = C2Pascal(kSettingsDialogTitle);
  SetWTitle(GetDialogWindow(d), title.data());
  ShowWindow(GetDialogWindow(d));
  SetPortDialogPort(d);

  int16_t hit = 0;
  do {
    // ModalDialog reports a click on a check box but does not flip it, so the loop does that
    // itself. Other items, such as the number fields, need no action until OK.
    ModalDialog(nullptr, &hit);
    if (hit == item::kPresetA) ShowPreset(d, kPresetA);
    else if (hit == item::kPresetB) ShowPreset(d, kPresetB);
    else if (IsCheckBox(hit)) SetButtonState(d, hit, GetButtonState(d, hit) ? 0 : 1);
  } while (hit != item::kOK && hit != item::kCancel);

  if (hit == item::kOK) {
    for (const CheckBox& c : kCheckBoxes) g->*c.field = GetButtonState(d, c.item);
    for (const Number& n : kNumbers) g->*n.field = GetDlgNumber(d, n.item);
  }
  // Limits apply after Cancel as well. The controls have been read by now, so the dialog can be
  // disposed of.
  LimitCodecSettings(g);
  DisposeDialog(d);
}

}  // namespace

ComponentResult RequestCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType) {
  if (!g) return paramErr;
  GrafPtr savedPort = nullptr;
  GetPort(&savedPort);
  // A valid block replaces the record's settings and is saved before the dialog opens, so Cancel
  // falls back to the block's values and not to the earlier ones.
  if (IsValidSettingsBlock(settings, codecType)) {
    TakeSettingsBlock(g, std::span<const uint8_t, kSettingsBlockBytes>(reinterpret_cast<const uint8_t*>(*settings),
                                                                       kSettingsBlockBytes));
    WriteCodecSettings(g);
  }
  const int16_t savedResFile = CurResFile();
  const int16_t resFile = OpenComponentResFile(g->mSelf);
  // Without the resource file there is no dialog, but the port and the current resource file are
  // still restored and the settings still written below.
  if (resFile < 0) {
    (void)ResError();
  } else {
    if (DialogPtr d = GetNewDialog(kSettingsDialogId, nullptr, kInFrontOfAllWindows)) RunDialog(g, d);
    CloseComponentResFile(resFile);
  }
  UseResFile(savedResFile);
  SetPort(savedPort);
  OSErr result = noErr;
  // A failure to fill the handle is kept as the result but does not stop WriteCodecSettings.
  if (settings) result = PutSettingsBlock(settings, *g, codecType);
  WriteCodecSettings(g);
  return result;
}

}  // namespace zorl::apple
