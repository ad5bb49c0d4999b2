// The settings key file (`RegFile`) of a component bundle: a table of up to
// 400 four-character keys with a 32-bit value each, 3200 bytes.
//
//   bytes 0..1599     400 key slots, each key a 32-bit word in the
//                     processor's byte order (little-endian here, so SCAL is
//                     stored as 'L','A','C','S'); a 0 key ends the table
//   bytes 1600..3199  400 value slots, value i of key i, big-endian
//
// The file lives in $ZORL_QT_DIR when that is set, otherwise in
// $XDG_CONFIG_HOME/zorl3/ (~/.config/zorl3/ when XDG_CONFIG_HOME is unset).
// Its name is the bundle's, fixed when the library is built (ZORL_REGFILE_NAME).
//
// A save reads the table, changes one slot and replaces the file through a
// temporary file and a rename, all under an advisory lock on a lock file
// beside it ("<name>.lock"), so saves from several threads or processes all
// land and a reader never sees half a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/mac/mac_types.h"

namespace zorl::apple {

constexpr int kRegFileKeySlots = 400;
constexpr size_t kRegFileBytes = 3200;
constexpr size_t kRegFileValueOffset = 1600;
constexpr size_t kRegFilePathBytes = 1024;

using RegFileTable = std::array<uint8_t, kRegFileBytes>;

// The key's value, or the default when the file is missing or unreadable,
// the key is absent or the table ends before it.
int32_t QT_LoadKey(OSType key, int32_t defaultValue);

// Stores the key's value (creating the folder and the file when missing).
// 1 when the file now holds it; 0 when nothing was changed: the file could
// not be written, or all 400 slots hold other keys.
int32_t QT_SaveKey(OSType key, int32_t value);

// A value with its bytes in big-endian order, and back.
uint32_t PutBigEndian(int32_t value);
int32_t GetBigEndian(uint32_t word);

// The whole table: zero-filled, then as many bytes as the file holds.
void QT_ReadRegFile(std::span<uint8_t, kRegFileBytes> buffer);
// Replaces the file with the table, as a save does. 1 on success, else 0.
int32_t QT_StoreRegFile(std::span<const uint8_t, kRegFileBytes> buffer);
// The file's full path, NUL-terminated; false (and the empty text) when no
// folder is known or the path does not fit.
bool QT_GetRegFileName(std::span<char, kRegFilePathBytes> buffer);
// The folder, ending in '/'; false as above.
bool GetSystemFolderPath(std::span<char, kRegFilePathBytes> buffer);

}  // namespace zorl::apple
