// Types and result codes of the Component Manager stand-in.
//
// A component is reached through one entry point that receives a parameter
// block and the instance's storage. Component and ComponentInstance values
// are opaque ids that are never reused, so a call on a closed or unknown
// instance is answered with badComponentInstance instead of touching freed
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/mac/mac_types.h"

// Length-prefixed strings.
using Str255 = unsigned char[256];
using Str31 = unsigned char[32];
using StringPtr = unsigned char*;
using ConstStr255Param = const unsigned char*;

struct ComponentRecord;
struct ComponentInstanceRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentInstanceRecord*;
using ComponentResult = int32_t;
using ProcInfoType = uint32_t;

constexpr ComponentResult badComponentInstance = int32_t(0x80008001u);
constexpr ComponentResult badComponentSelector = int32_t(0x80008002u);
constexpr OSErr invalidComponentID = -3000;
constexpr OSErr resNotFound = -192;
constexpr OSErr resFNotFound = -193;

// Standard selectors every component answers (or refuses).
constexpr int16_t kComponentOpenSelect = -1;
constexpr int16_t kComponentCloseSelect = -2;
constexpr int16_t kComponentCanDoSelect = -3;
constexpr int16_t kComponentVersionSelect = -4;
constexpr int16_t kComponentRegisterSelect = -5;
constexpr int16_t kComponentTargetSelect = -6;

struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
};

// One pointer-size slot per parameter, in the order the call declares them
// (the instance or storage is not among them). paramSize is the byte count
// of the slots in use, so a handler can refuse a block that is too short.
constexpr int kMaxComponentParameters = 16;
struct ComponentParameters {
  uint8_t flags;
  uint8_t paramSize;
  int16_t what;
  uintptr_t params[kMaxComponentParameters];
};

constexpr int ComponentParameterCount(const ComponentParameters& p) {
  return int(p.paramSize / sizeof(uintptr_t));
}

// The exported dispatcher of a component: (parameter block, storage).
using ComponentRoutine = ComponentResult (*)(ComponentParameters* params, Handle storage);
// A typed handler behind a thunk that takes its arguments out of the slots.
using ComponentFunctionUPP = ComponentResult (*)(Handle storage, const ComponentParameters* params);
