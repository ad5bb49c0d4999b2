/*
 * Opens either a URL or a local file and hides the difference behind a FILE pointer. For a URL,
 * FS_fopen returns the address of the one shared HTTSRC cast to FILE*, and the other calls use
 * HttpSource to tell it from a real file. Such a handle must therefore go only to these functions,
 * not to the C library.
 */
#include "Services/files/file_layer.h"

#include <cstdlib>
#include <string>

#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

HTTSRC* phttp_src = nullptr;
HTTSRC* phttp_file = nullptr;
int bUseHttps = 0;
char AuthPass_dyn[kAuthPassSize] = "";

namespace {

HTTSRC* HttpSource(FILE* handle) {
  HTTSRC* source = reinterpret_cast<HTTSRC*>(handle);
  // Compares addresses only, so a real FILE is not read as an HTTSRC.
  return source && source == phttp_file ? source : nullptr;
}

// The password from the environment, or else from the settings.
void ReadFileServerPassword() {
  // A variable that is set wins even when empty.
  if (const char* fromEnvironment = std::getenv(kFileServerPasswordVariable)) {
    std::snprintf(AuthPass_dyn, sizeof AuthPass_dyn, "%s", fromEnvironment);
    return;
  }
  char value[kProfStrBufferSize];
  GetProfStr(kFileServerPasswordSetting, value, "");
  std::snprintf(AuthPass_dyn, sizeof AuthPass_dyn, "%s", value);
}

}  // namespace

FILE* FS_fopen(const char* name, const char* mode) {
  if (!name) return nullptr;
  if (!IsHttpName(name)) return std::fopen(name, mode);
  const std::string url = name;
  // A URL that could split a log line is not quoted in it.
  if (HttpUrlProblem(url, HttpUrl{}).empty()) {
    PrintLogEcho("HTTP open resquest, URL=%s", name);
  } else {
    PrintLogEcho("HTTP open resquest refused: the URL holds a control character");
    phttp_file = nullptr;
    return nullptr;
  }
  if (!phttp_src) phttp_src = new HTTSRC;
  // Opening a URL ends the previous one, as both use this object.
  phttp_src->fclose();
  char login[kProfStrBufferSize];
  GetProfStr(kFileServerLoginSetting, login, "");
  ReadFileServerPassword();
  const std::string password = AuthPass_dyn;
  phttp_file = phttp_src->fopen(name, mode, login, password.c_str());
  return reinterpret_cast<FILE*>(phttp_file);
}

size_t FS_fread(void* buffer, size_t size, size_t count, FILE* handle) {
  if (HTTSRC* source = HttpSource(handle)) return source->fread(buffer, size, count);
  return handle ? std::fread(buffer, size, count, handle) : 0;
}

int FS_feof(FILE* handle) {
  if (HTTSRC* source = HttpSource(handle)) return source->feof();
  // A null handle counts as at its end, so a read loop after a failed open stops.
  return handle ? std::feof(handle) : 1;
}

int FS_fclose(FILE* handle) {
  if (HTTSRC* source = HttpSource(handle)) return source->fclose();
  return handle ? std::fclose(handle) : EOF;
}

int FS_idle(FILE*) { return 0; }

}  // namespace zorl::receiver
