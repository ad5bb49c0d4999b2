// Basic value types of the Mac OS interfaces our stand-ins imitate.
//
// Only what the receiver, the movie writer and the components use. Widths are
// those of the 32-bit originals except where a pointer is stored: pointers are
// native width here.
#pragma once

#include <cstdint>

using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;
using Fixed = int32_t;  // 16.16 fixed point
using Boolean = unsigned char;
using Ptr = char*;
using Handle = char**;
using Size = long;
using TimeValue = int32_t;
using TimeScale = int32_t;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr nilHandleErr = -109;
constexpr OSErr memWZErr = -111;  // operation on a freed or foreign block

// 'abcd' as a four-character code.
constexpr OSType FourCharCode(const char (&s)[5]) {
  return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) |
         (OSType(uint8_t(s[2])) << 8) | OSType(uint8_t(s[3]));
}

constexpr Fixed Long2Fix(long v) { return Fixed(uint32_t(v) << 16); }
constexpr long Fix2Long(Fixed f) { return long(f >> 16); }
