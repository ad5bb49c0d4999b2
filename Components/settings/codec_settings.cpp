/*
 * Moves the compressor's settings between its globals record and the key file, one key per field.
 * Loading ends by limiting the values, while saving writes the record as it stands.
 */
#include "Components/settings/codec_settings.h"

#include <algorithm>

#include "Components/settings/key_file.h"

namespace zorl::apple {

void LimitCodecSettings(ZORLGlobalsRecord* g) {
  g->QMYI = std::clamp(g->QMYI, 0, 300);
  g->QMYP = std::clamp(g->QMYP, 0, 300);
  g->VBRS = std::clamp(g->VBRS, 0, 10);
}

void ReadCodecSettings(ZORLGlobalsRecord* g) {
  // These two are saved but not read back, so a stored value has no effect on loading.
  g->SCAL = 0;
  g->EWNF = 0;
  g->DRPF = QT_LoadKey(FourCharCode("DRPF"), 0);
  g->FRES = QT_LoadKey(FourCharCode("FRES"), 1);
  g->FIMG = QT_LoadKey(FourCharCode("FIMG"), 1);
  g->PBTR = QT_LoadKey(FourCharCode("PBTR"), 1);
  g->FMOT = QT_LoadKey(FourCharCode("FMOT"), 0);
  g->ADVP = QT_LoadKey(FourCharCode("ADVP"), 0);
  g->QMYI = QT_LoadKey(FourCharCode("QMYI"), 10);
  g->QMYP = QT_LoadKey(FourCharCode("QMYP"), 70);
  g->EASC = QT_LoadKey(FourCharCode("EASC"), 0);
  g->VBRS = QT_LoadKey(FourCharCode("VBRS"), 5);
  // The file can hold any number: a stored QMYI of 500 becomes 300 here.
  LimitCodecSettings(g);
}

bool WriteCodecSettings(const ZORLGlobalsRecord* g) {
  const struct {
    OSType key;
    int32_t value;
  } order[] = {
      {FourCharCode("SCAL"), g->SCAL}, {FourCharCode("DRPF"), g->DRPF}, {FourCharCode("FRES"), g->FRES},
      {FourCharCode("FIMG"), g->FIMG}, {FourCharCode("PBTR"), g->PBTR}, {FourCharCode("FMOT"), g->FMOT},
      {FourCharCode("ADVP"), g->ADVP}, {FourCharCode("QMYI"), g->QMYI}, {FourCharCode("QMYP"), g->QMYP},
      {FourCharCode("EWNF"), g->EWNF}, {FourCharCode("VBRS"), g->VBRS}, {FourCharCode("EASC"), g->EASC},
  };
  bool all = true;
  // The save stands before the && so that it runs for each key; the other way round, the first
  // failure would skip the rest.
  for (const auto& s : order) all = QT_SaveKey(s.key, s.value) == 1 && all;
  return all;
}

}  // namespace zorl::apple
