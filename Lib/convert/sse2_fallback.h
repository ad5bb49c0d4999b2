// When a processor form of a colour converter hands its call to its
// portable twin: the addresses and sizes its vector loop cannot take. The
// other processor forms have no fallback; their callers meet their rules.
#pragma once

#include <cstdint>

namespace zorl::convert {

inline bool Off16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) != 0; }
inline bool Off16(int32_t n) { return (n & 15) != 0; }

inline bool YUV420ToYUY2NeedsPortable(const uint8_t* dst, int32_t width) { return Off16(dst) || Off16(width); }
inline bool YUV422ToYUY2NeedsPortable(const uint8_t* dst) { return Off16(dst); }
inline bool YUV422ToUYVYNeedsPortable(int32_t width) { return (width & 31) != 0; }
inline bool YUV420ToYUY2_QuasiNeedsPortable(const uint8_t* dst) { return Off16(dst); }
inline bool UYVYToYUV420NeedsPortable(const uint8_t* src, int32_t width) { return Off16(src) || Off16(width); }
// A null chroma pointer passes.
inline bool UYVYToYUV420_lineNeedsPortable(const uint8_t* src, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  return Off16(src) || Off16(y) || (u != nullptr && Off16(u)) || (v != nullptr && Off16(v));
}
inline bool BMP24ToYUV422NeedsPortable(const uint8_t* src) { return Off16(src); }

}  // namespace zorl::convert
