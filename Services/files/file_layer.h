// The file layer the transport reads recordings through: stdio calls for
// local files, the HTTP file source for names that begin with "http://" or
// "https://" (any case). A handle is either a stdio stream or the HTTP
// source, which is told apart by comparing the handle with phttp_file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "Services/files/http_source.h"

namespace zorl::receiver {

// The environment variable that holds the file server's password; when it
// is not set, the setting "AuthPass_dyn" is read. The password is never
// printed or logged.
inline constexpr char kFileServerPasswordVariable[] = "ZORL_FILE_SERVER_PASSWORD";
inline constexpr char kFileServerPasswordSetting[] = "AuthPass_dyn";
inline constexpr char kFileServerLoginSetting[] = "AuthLogin_dyn";
constexpr size_t kAuthPassSize = 1024;

// The one HTTP source of the process, made by the first HTTP open and
// reused by later ones.
extern HTTSRC* phttp_src;
// What the last HTTP open returned: the source, or null when it failed.
extern HTTSRC* phttp_file;
// 1 when the last HTTP URL's scheme was "https".
extern int bUseHttps;
// The file server's password as the last HTTP open read it.
extern char AuthPass_dyn[kAuthPassSize];

// fopen for local names; the HTTP source for HTTP names (null when the URL
// is refused or the exchange fails, so the caller reports the file as not
// opened).
FILE* FS_fopen(const char* name, const char* mode);
size_t FS_fread(void* buffer, size_t size, size_t count, FILE* handle);
int FS_feof(FILE* handle);
int FS_fclose(FILE* handle);
// Nothing to do while the transport waits on a playback file.
int FS_idle(FILE* handle);

}  // namespace zorl::receiver
