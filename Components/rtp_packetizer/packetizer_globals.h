// The RTP media packetizer of the compressor bundles: its instance storage
// and handlers. The storage is a zero-filled handle; every handler gets it.
#pragma once

#include <cstdint>

#include "Platform/component/component_types.h"
#include "Platform/component/rtp.h"

namespace zorl::apple {

#if ZORL_COMPRESSOR_422
constexpr OSType kPacketizerCodecType = FourCharCode("ZX33");
#else
constexpr OSType kPacketizerCodecType = FourCharCode("ZC33");
#endif

constexpr int32_t kPacketBufferCount = 1024;
constexpr uint32_t kDefaultMaxPacketSize = 1200;
constexpr uint32_t kSmallestMaxPacketSize = 200;
constexpr uint32_t kLargestMaxPacketSize = 64000;
constexpr ComponentResult kPacketizerVersion = 0x00036009;
constexpr int16_t kPacketizerStringList = 128;
constexpr int16_t kPacketizerDialogId = 128;

struct RTPMPZORLGlobals {
  ComponentInstance self;
  ComponentInstance base;    // 'rtpm'/'gnrc'; null when its open failed
  ComponentInstance target;
  uint8_t initialised;
  int32_t timeScale;
  int32_t timeBase;
  ComponentInstance builder;
  uint32_t maxPacketSize;
  int32_t maxPacketDuration;
  Ptr packets[kPacketBufferCount];  // each maxPacketSize bytes; null until made
  int32_t packetSizes[kPacketBufferCount];
  int32_t PKES;
  int32_t PKDB;
  float PKSB;
};

inline RTPMPZORLGlobals* PacketizerOf(Handle storage) {
  return storage && *storage ? reinterpret_cast<RTPMPZORLGlobals*>(*storage) : nullptr;
}

// The size rules SetMaxPacketSize and GetMaxPacketSize share.
uint32_t LimitMaxPacketSize(uint32_t size);
// Frees the packet buffers and makes them anew at the max packet size.
void AllocPacketes(Handle storage);
// Frees the packet buffers and clears their pointers.
void DeletePacketes(Handle storage);
void PacketRateShaping(Handle storage);
// PKES, PKSB and PKDB from the key file.
void LoadPacketizerKeys(RTPMPZORLGlobals* g);

ComponentResult RTPMPZORL_Open(Handle storage, ComponentInstance self);
ComponentResult RTPMPZORL_Close(Handle storage, ComponentInstance self);
ComponentResult RTPMPZORL_CanDo(Handle storage, int16_t selector);
ComponentResult RTPMPZORL_Version(Handle storage);
ComponentResult RTPMPZORL_Target(Handle storage, ComponentInstance target);
ComponentResult RTPMPZORL_Initialize(Handle storage, int32_t flags);
ComponentResult RTPMPZORL_PreflightMedia(Handle storage, OSType mediaType, SampleDescriptionHandle desc);
ComponentResult RTPMPZORL_SetSampleData(Handle storage, const RTPMPSampleDataParams* sample, int32_t* outFlags);
ComponentResult RTPMPZORL_Flush(Handle storage, int32_t flags, int32_t* outFlags);
ComponentResult RTPMPZORL_Reset(Handle storage, int32_t flags);
ComponentResult RTPMPZORL_GetInfo(Handle storage, OSType selector, void* info);
ComponentResult RTPMPZORL_SetTimeScale(Handle storage, TimeScale scale);
ComponentResult RTPMPZORL_GetTimeScale(Handle storage, TimeScale* scale);
ComponentResult RTPMPZORL_SetTimeBase(Handle storage, int32_t timeBase);
ComponentResult RTPMPZORL_GetTimeBase(Handle storage, int32_t* timeBase);
ComponentResult RTPMPZORL_HasCharacteristic(Handle storage, OSType characteristic, Boolean* hasIt);
ComponentResult RTPMPZORL_SetPacketBuilder(Handle storage, ComponentInstance builder);
ComponentResult RTPMPZORL_GetPacketBuilder(Handle storage, ComponentInstance* builder);
ComponentResult RTPMPZORL_SetMediaType(Handle storage, OSType mediaType);
ComponentResult RTPMPZORL_GetMediaType(Handle storage, OSType* mediaType);
ComponentResult RTPMPZORL_SetMaxPacketSize(Handle storage, uint32_t size);
ComponentResult RTPMPZORL_GetMaxPacketSize(Handle storage, uint32_t* size);
ComponentResult RTPMPZORL_SetMaxPacketDuration(Handle storage, int32_t duration);
ComponentResult RTPMPZORL_GetMaxPacketDuration(Handle storage, int32_t* duration);
ComponentResult RTPMPZORL_DoUserDialog(Handle storage, ModalFilterUPP filter, Boolean* cancelled);

}  // namespace zorl::apple
