// File Manager stand-in: file references and file specifications.
//
// On Linux a file is named by its path, so an FSRef holds the absolute,
// resolved path of an existing file or folder, and an FSSpec holds the full
// path of a file that may not exist yet (a movie about to be created).
#pragma once

#include "Platform/mac/mac_types.h"

using UInt8 = uint8_t;
using FSCatalogInfoBitmap = uint32_t;

constexpr OSErr dskFulErr = -34;
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;
constexpr OSErr fnfErr = -43;
constexpr OSErr wPrErr = -44;
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr dirNFErr = -120;
constexpr OSErr notAFileErr = -1302;

constexpr FSCatalogInfoBitmap kFSCatInfoNone = 0;

// Longest path, terminating zero included, that a reference or a spec holds.
constexpr int kFSPathCapacity = 1024;

struct FSRef {
  char path[kFSPathCapacity];
};

struct FSSpec {
  char path[kFSPathCapacity];
};

// Catalog records this layer does not fill; callers pass null for them.
struct FSCatalogInfo;
struct HFSUniStr255;

// Resolves the path (relative paths against the current folder, symbolic
// links followed) into a reference; fnfErr when nothing is there.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);

// Fills the file spec and the parent folder's reference of an existing
// object. Catalog information and the Unicode name are not available here:
// asking for them (whichInfo other than kFSCatInfoNone, or a non-null
// outName) answers paramErr.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);

namespace zorl::platform {
// The File Manager result for an errno value of a failed file operation.
OSErr FileErrorFromErrno(int err);
}  // namespace zorl::platform
