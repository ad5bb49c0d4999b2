// Values that the panel, the overlays and the latency control read but that
// the output-device layer and start-up own, and the hooks into the owners
// of the watchdogs and the still pictures (output creation installs them;
// null members are harmless defaults, so the panel and overlay code runs,
// and is tested, on its own).
#pragma once

#include <atomic>
#include <cstdint>

// codecTimeStart and TerminateMainDecoder.
#include "Receiver/decoder/decoder_thread.h"

namespace zorl::receiver {

// Receive statistics: superframes counted since the last reset.
extern std::atomic<int32_t> super_frames;

// Output-device state. No device of this system sets them, so all stay 0:
// the entries that need a device show "N/A" and do nothing.
extern int EnableSDI;       // SDI video output selected
extern int EnableSDIAudio;  // audio travels in the SDI signal
extern int EnableXLR;       // balanced analogue audio output selected
extern int EnableAES;       // digital audio output selected
extern int AjaPresent;      // SDI output device (a flag word)
extern int MapPresent;      // composite output device
extern int XLRPresent;
extern int AESPresent;
extern int ASIPresent;

// Calls into the owners of the watchdogs and the still pictures.
struct DisplayOwnerHooks {
  // Starts the start-up watchdog (it shuts the receiver down when it runs out).
  void (*StartWatchDogThread)() = nullptr;
  // Reads a BMP picture from folder + name into the still-picture buffer;
  // 1 when read.
  int (*LoadImageBMP)(const char* folder, const char* name, int adjust) = nullptr;
  // Shows the standby or audio-only picture again.
  void (*ReadStartImage)() = nullptr;
  // The picture folder, with its trailing slash.
  const char* (*AppFolder)() = nullptr;
};
// Null members do nothing (LoadImageBMP answers 0, AppFolder "").
extern DisplayOwnerHooks DisplayOwners;

}  // namespace zorl::receiver
