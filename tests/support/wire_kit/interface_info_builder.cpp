/*
 * Builds interface info records and joins them into a payload. Each record function fills only the
 * data bytes; InterfaceInfoPayload adds type and length in front, in the order given.
 */
#include "tests/support/wire_kit/interface_info_builder.h"

#include <stdexcept>

namespace zorl::wire {

InterfaceRecord InterfaceName(std::string_view name) { return {0, ByteWriter().Text(name).take(), std::nullopt}; }
InterfaceRecord ProviderName(std::string_view name) { return {1, ByteWriter().Text(name).take(), std::nullopt}; }
InterfaceRecord SendTime(uint32_t seconds, uint32_t microseconds) {
  return {2, ByteWriter().U32(seconds).U32(microseconds).take(), std::nullopt};
}
InterfaceRecord SequenceBitmap(uint16_t base, std::span<const uint8_t> bitmap) {
  if (bitmap.size() > 0xFFFF) throw std::invalid_argument("bitmap too long");
  return {3, ByteWriter().U16(base).U16(static_cast<uint32_t>(bitmap.size())).Raw(bitmap).take(), std::nullopt};
}

InterfaceRecord SequenceBitmapOf(uint16_t base, std::span<const uint16_t> received) {
  Bytes bitmap;
  for (uint16_t s : received) {
    // The 16-bit wrap carries the offset past 65535: base 65530 and number 2 give 8, which is bit
    // 0 of byte 1. Order and duplicates don't matter, and an empty list gives an empty bitmap.
    const uint16_t off = static_cast<uint16_t>(s - base);
    if (off >= 0x8000) throw std::invalid_argument("sequence number before the bitmap's base");
    if (bitmap.size() <= off / 8u) bitmap.resize(off / 8u + 1, 0);
    bitmap[off / 8u] |= static_cast<uint8_t>(1u << (off % 8u));
  }
  return SequenceBitmap(base, bitmap);
}

Bytes InterfaceInfoPayload(const std::vector<InterfaceRecord>& records) {
  ByteWriter w;
  for (const InterfaceRecord& r : records) {
    if (r.data.size() > 0xFFFF) throw std::invalid_argument("record data too long");
    // A declared length replaces only the length field; the data is still written whole.
    w.U8(r.type).U16(r.declared_length.value_or(static_cast<uint16_t>(r.data.size()))).Raw(r.data);
  }
  return w.take();
}

}  // namespace zorl::wire
