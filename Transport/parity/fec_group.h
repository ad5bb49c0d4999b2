// What the two restorers share: membership of a buffer entry in a parity
// group, and an entry's serialised form.
#pragma once

#include <cstdint>
#include <span>

namespace zorl::receiver {

// True when sequence number seq is one of the count numbers from first on
// (modulo 65536).
bool IsInParityGroup(int seq, int first, int count);
// Writes the serialised form of buffer entry i (header, then payload) into
// out (at least 2000 bytes); returns its length.
int SerialiseEntry(int i, std::span<uint8_t> out);

}  // namespace zorl::receiver
