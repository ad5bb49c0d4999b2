// The packetizer's small handlers: media checks, fields stored and
// returned, characteristics and information answers.
#include <cstring>

#include "Components/rtp_base/base_delegation.h"
#include "Components/rtp_packetizer/packetizer_globals.h"
#include "Platform/component/component_manager.h"
#include "Platform/component/component_resources.h"
#include "Platform/component/image_compression.h"

namespace zorl::apple {

namespace {

// Answers the packetizer's property, query and media-check calls. Time values, the packet builder
// and the packet limits are kept in the globals behind the storage handle, and their handlers
// return paramErr when it or an output pointer is missing. Information and characteristics not
// answered here are asked of the base component. Two setters do more than store: a new builder can
// first cause a flush, and a new packet size remakes the buffers.
constexpr OSType kVideoMediaType = FourCharCode("vide");
constexpr ComponentResult kUnsupportedMedia = -5403;
constexpr ComponentResult kEmptyDimensions = -5405;
constexpr ComponentResult kWrongMediaType = -5402;

}  // namespace

using rtp_base::BaseCanDo;

// Judges the description alone and needs no storage. The handle and the pointer in it are tested
// before cType is read; the accepted type depends on the build, ZX33 for 4:2:2 and ZC33 otherwise.
ComponentResult RTPMPZORL_PreflightMedia(Handle, OSType mediaType, SampleDescriptionHandle desc) {
  if (mediaType != kVideoMediaType || !desc || !*desc || (*desc)->cType != kPacketizerCodecType)
    return kUnsupportedMedia;
  if ((*desc)->width <= 0 || (*desc)->height <= 0) return kEmptyDimensions;
  return noErr;
}

// The base's result is passed on when it can flush. Otherwise, even with null storage, the flags
// are cleared and the call succeeds.
ComponentResult RTPMPZORL_Flush(Handle storage, int32_t flags, int32_t* outFlags) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (g && BaseCanDo(g, kRTPMPSelect::Flush)) return RTPMPFlush(g->base, flags, outFlags);
  if (outFlags) *outFlags = 0;
  return noErr;
}

// The selector decides what info must point to: an int32_t for 'mins' and 'rtpt', a Pascal string
// for 'name', an RTPMPPayloadTypeParams for 'rtpp'.
ComponentResult RTPMPZORL_GetInfo(Handle storage, OSType selector, void* info) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  switch (selector) {
    case FourCharCode("mins"):
      if (!info) return paramErr;
      *static_cast<int32_t*>(info) = 92;
      return noErr;
    case FourCharCode("rtpt"):
      if (!info) return paramErr;
      *static_cast<int32_t*>(info) = 90000;
      return noErr;
    case FourCharCode("name"):
      if (!info) return paramErr;
      return GetComponentIndString(g->self, static_cast<StringPtr>(info), kPacketizerStringList, 2);
    case FourCharCode("rtpp"): {
      auto* payload = static_cast<RTPMPPayloadTypeParams*>(info);
      if (!payload) return paramErr;
      payload->flags = 2;
      payload->payloadNumber = 255;
      Str255 name{};
      const OSErr err = GetComponentIndString(g->self, name, kPacketizerStringList, 1);
      if (err != noErr) return err;
      // name[0] is the length byte, and one is added for the closing zero: the 7 characters of
      // X-ZORL3 need 8.
      const int16_t needed = int16_t(name[0] + 1);
      // A short or absent buffer gets the needed size back along with paramErr, so a caller can
      // make room and ask again. The flags and payload number are already filled in by then.
      if (payload->nameLength < needed || !payload->payloadName) {
        payload->nameLength = needed;
        return paramErr;
      }
      // Starting at name + 1 drops the Pascal length byte, so the caller receives a C string.
      std::memcpy(payload->payloadName, name + 1, name[0]);
      payload->payloadName[name[0]] = '\0';
      payload->nameLength = needed;
      return noErr;
    }
    default:
      return RTPMPGetInfo(g->base, selector, info);
  }
}

ComponentResult RTPMPZORL_SetTimeScale(Handle storage, TimeScale scale) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  g->timeScale = scale;
  return noErr;
}

ComponentResult RTPMPZORL_GetTimeScale(Handle storage, TimeScale* scale) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !scale) return paramErr;
  *scale = g->timeScale;
  return noErr;
}

ComponentResult RTPMPZORL_SetTimeBase(Handle storage, int32_t timeBase) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  g->timeBase = timeBase;
  return noErr;
}

ComponentResult RTPMPZORL_GetTimeBase(Handle storage, int32_t* timeBase) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !timeBase) return paramErr;
  *timeBase = g->timeBase;
  return noErr;
}

// Four characteristics are settled here, one yes and three no; the base decides the others.
ComponentResult RTPMPZORL_HasCharacteristic(Handle storage, OSType characteristic, Boolean* hasIt) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !hasIt) return paramErr;
  switch (characteristic) {
    case FourCharCode("sdlg"):
      *hasIt = 1;
      return noErr;
    case FourCharCode("nsdr"):
    case FourCharCode("rely"):
    case FourCharCode("robd"):
      *hasIt = 0;
      return noErr;
    default:
      return RTPMPHasCharacteristic(g->base, characteristic, hasIt);
  }
}

ComponentResult RTPMPZORL_SetPacketBuilder(Handle storage, ComponentInstance builder) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  // The flush runs while the old builder is still set, and a failure keeps that builder. It goes
  // through target, so a component that has taken this one over sees the call too.
  if (g->initialised && g->builder) {
    int32_t flags = 0;
    const ComponentResult r = RTPMPFlush(g->target, 0, &flags);
    if (r != noErr) return r;
  }
  g->builder = builder;
  return noErr;
}

ComponentResult RTPMPZORL_GetPacketBuilder(Handle storage, ComponentInstance* builder) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !builder) return paramErr;
  *builder = g->builder;
  return noErr;
}

// Nothing is stored: GetMediaType has a fixed answer, so this only tells the caller whether the
// type matches it.
ComponentResult RTPMPZORL_SetMediaType(Handle, OSType mediaType) {
  return mediaType == kVideoMediaType ? noErr : kWrongMediaType;
}

ComponentResult RTPMPZORL_GetMediaType(Handle, OSType* mediaType) {
  if (!mediaType) return paramErr;
  *mediaType = kVideoMediaType;
  return noErr;
}

ComponentResult RTPMPZORL_SetMaxPacketSize(Handle storage, uint32_t size) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  // Stored before AllocPacketes, which reads the size from the globals. A request for 100 is
  // stored as 200.
  g->maxPacketSize = LimitMaxPacketSize(size);
  // Frees the old buffers, so pointers into them do not survive this call. If the new ones cannot
  // be made, noErr is still returned and the packet pointers are null.
  AllocPacketes(storage);
  return noErr;
}

ComponentResult RTPMPZORL_GetMaxPacketSize(Handle storage, uint32_t* size) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !size) return paramErr;
  // The limited value is written back, so a query before Initialize turns the zero of fresh
  // globals into 1200. No buffers are made here.
  g->maxPacketSize = LimitMaxPacketSize(g->maxPacketSize);
  *size = g->maxPacketSize;
  return noErr;
}

ComponentResult RTPMPZORL_SetMaxPacketDuration(Handle storage, int32_t duration) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g) return paramErr;
  g->maxPacketDuration = duration;
  return noErr;
}

ComponentResult RTPMPZORL_GetMaxPacketDuration(Handle storage, int32_t* duration) {
  RTPMPZORLGlobals* g = PacketizerOf(storage);
  if (!g || !duration) return paramErr;
  *duration = g->maxPacketDuration;
  return noErr;
}

}  // namespace zorl::apple
