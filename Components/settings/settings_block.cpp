/*
 * Converts the codec settings between the globals record and a handle block of twelve big-endian
 * words, with the codec type first as a tag. Saving resizes the handle and fills it. Loading
 * checks the size and the tag before any field changes, then limits the values and passes the
 * record on to WriteCodecSettings. Both directions rely on the same word order.
 */
#include <cstring>

#include "Components/settings/codec_settings.h"
#include "Platform/mac/memory_manager.h"

namespace zorl::apple {

namespace {

void PutWord(std::span<uint8_t, kSettingsBlockBytes> block, int index, uint32_t v) {
  uint8_t* p = block.data() + 4 * index;
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more cannot overflow
// a signed int. The bytes FF FF FF FF come back as -1.
int32_t GetWord(std::span<const uint8_t, kSettingsBlockBytes> block, int index) {
  const uint8_t* p = block.data() + 4 * index;
  return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

// The handle's 48 bytes; null unless it holds exactly that many.
const uint8_t* BlockBytes(Handle settings) {
  if (!settings || !*settings || GetHandleSize(settings) != long(kSettingsBlockBytes)) return nullptr;
  return reinterpret_cast<const uint8_t*>(*settings);
}

}  // namespace

void WriteSettingsBlock(const ZORLGlobalsRecord& g, OSType codecType, std::span<uint8_t, kSettingsBlockBytes> block) {
  const int32_t words[] = {int32_t(codecType), g.SCAL, g.DRPF, g.FRES, g.FIMG, g.PBTR,
                           g.FMOT,             g.ADVP, g.QMYI, g.QMYP, g.EASC, g.VBRS};
  static_assert(sizeof words == kSettingsBlockBytes);
  for (int i = 0; i < 12; ++i) PutWord(block, i, uint32_t(words[i]));
}

// Word 0 is not looked at here, so callers check the block with IsValidSettingsBlock first. Field
// i comes from word i + 1, so this list must keep the order used in WriteSettingsBlock.
void TakeSettingsBlock(ZORLGlobalsRecord* g, std::span<const uint8_t, kSettingsBlockBytes> block) {
  int32_t* fields[] = {&g->SCAL, &g->DRPF, &g->FRES, &g->FIMG, &g->PBTR, &g->FMOT,
                       &g->ADVP, &g->QMYI, &g->QMYP, &g->EASC, &g->VBRS};
  for (int i = 0; i < 11; ++i) *fields[i] = GetWord(block, i + 1);
  LimitCodecSettings(g);
}

bool IsValidSettingsBlock(Handle settings, OSType codecType) {
  const uint8_t* bytes = BlockBytes(settings);
  return bytes && uint32_t(GetWord(std::span<const uint8_t, kSettingsBlockBytes>(bytes, kSettingsBlockBytes), 0)) ==
                      codecType;
}

OSErr PutSettingsBlock(Handle settings, const ZORLGlobalsRecord& g, OSType codecType) {
  SetHandleSize(settings, Size(kSettingsBlockBytes));
  // SetHandleSize returns nothing; a failure shows only in MemError, which has to be read before
  // another Memory Manager call replaces it.
  if (const OSErr err = MemError(); err != noErr) return err;
  // The lock state is remembered so that a handle the caller had locked is still locked on return.
  const bool wasLocked = HIsLocked(settings);
  HLock(settings);
  WriteSettingsBlock(g, codecType,
                     std::span<uint8_t, kSettingsBlockBytes>(reinterpret_cast<uint8_t*>(*settings), kSettingsBlockBytes));
  if (!wasLocked) HUnlock(settings);
  return noErr;
}

ComponentResult GetCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType) {
  if (!settings || !g) return -1;
  return PutSettingsBlock(settings, *g, codecType);
}

ComponentResult SetCodecSettings(ZORLGlobalsRecord* g, Handle settings, OSType codecType) {
  if (!g || !IsValidSettingsBlock(settings, codecType)) return -1;
  TakeSettingsBlock(g, std::span<const uint8_t, kSettingsBlockBytes>(reinterpret_cast<const uint8_t*>(*settings),
                                                                     kSettingsBlockBytes));
  WriteCodecSettings(g);
  return noErr;
}

}  // namespace zorl::apple
