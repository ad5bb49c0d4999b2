// Where a file that we replace as a whole (settings, movies) really lives.
//
// Such files are written beside their final place and renamed onto it. A
// symbolic link at the path is followed, so the rename replaces the file it
// leads to and the link stays a link (dotfile managers keep settings that
// way). Only a regular file, or nothing yet, may be replaced: a FIFO, a
// device or a folder at the end of the links is refused by the callers.
#pragma once

#include <string>

namespace zorl::platform {

struct FileToReplace {
  std::string path;     // the path, or the end of its chain of links
  int error = 0;        // errno when the links cannot be followed (ELOOP, EACCES...)
  bool exists = false;  // something is at `path`
  bool regular = false; // and it is a regular file
};

FileToReplace FindFileToReplace(const std::string& path);

// The folder part of a path ("." when there is none, "/" for the root).
std::string FolderOfPath(const std::string& path);

}  // namespace zorl::platform
