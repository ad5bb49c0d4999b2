/*
 * Turns paths into the fixed-size path buffers of FSRef and FSSpec, and errno values into File
 * Manager results. A reference is made by resolving a path on disk; a later catalog call takes the
 * stored path, checks that it still names something, and copies it and its parent folder's path
 * out. No state is kept between calls, so the disk is asked again each time.
 */
#include "Platform/movie/file_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zorl::platform {

OSErr FileErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return fnfErr;
    case ENOTDIR:
      return dirNFErr;
    case EACCES:
    case EPERM:
      return permErr;
    case EROFS:
      return wPrErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dskFulErr;
    case ENAMETOOLONG:
      return bdNamErr;
    case EISDIR:
      return notAFileErr;
    default:
      return ioErr;
  }
}

}  // namespace zorl::platform

using zorl::platform::FileErrorFromErrno;

static bool CopyPath(const std::string& path, char (&out)[kFSPathCapacity]) {
  if (path.size() >= sizeof(out)) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (!path || !ref) return paramErr;
  const char* text = reinterpret_cast<const char*>(path);
  if (text[0] == '\0') return fnfErr;
  if (std::strlen(text) >= size_t(kFSPathCapacity)) return bdNamErr;
  char* resolved = realpath(text, nullptr);
  if (!resolved) return FileErrorFromErrno(errno);
  const std::string full(resolved);
  std::free(resolved);
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return FileErrorFromErrno(errno);
  if (!CopyPath(full, ref->path)) return bdNamErr;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
  // A terminating zero must lie inside the array before std::string reads it as text; without this
  // check the read could run past the end.
  if (!ref || std::memchr(ref->path, 0, sizeof(ref->path)) == nullptr) return paramErr;
  if (whichInfo != kFSCatInfoNone || outName) return paramErr;
  const std::string path(ref->path);
  if (path.empty() || path[0] != '/') return paramErr;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileErrorFromErrno(errno);
  if (fsSpec && !CopyPath(path, fsSpec->path)) return bdNamErr;
  if (parentRef) {
    const size_t slash = path.find_last_of('/');
    // "/a.mov" has its only slash at 0, where substr would give an empty parent, so the root is
    // named outright; "/movies/a.mov" gives "/movies".
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!CopyPath(parent, parentRef->path)) return bdNamErr;
  }
  return noErr;
}
