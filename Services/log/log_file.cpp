// The log file: InitLog and the log-line writer.
#include <mutex>
#include <string>

#include "Services/log/log_output.h"
#include "Services/settings/settings_store.h"

namespace zorl::receiver {

FILE* LogFile = nullptr;
std::atomic<int> LogLevel{0};

namespace {

// Serialises log lines and the opening of the log file. A lock rather than
// a collision flag: a line that meets another writer waits instead of being
// lost.
std::mutex& LogLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::atomic<void (*)(std::tm*)> g_localTimeSource{nullptr};

void LocalTimeNow(std::tm* now) {
  if (auto source = g_localTimeSource.load()) {
    source(now);
    return;
  }
  std::time_t t = std::time(nullptr);
  localtime_r(&t, now);
}

std::string LogFileName(int index) {
  char suffix[16] = "";
  if (index >= 0) std::snprintf(suffix, sizeof suffix, "%02d", index);
  // The folder prefix is empty: the file lies in the current directory.
  return std::string("") + "transport_log" + suffix + ".txt";
}

}  // namespace

void WriteLogLine(std::string_view text) {
  std::lock_guard lock(LogLock());
  if (!LogFile) return;
  char stamp[128] = "";
  if (text.empty() || text[0] != '[') {
    std::tm now{};
    LocalTimeNow(&now);
    std::snprintf(stamp, sizeof stamp, "[%d.%02d.%02d %02d:%02d:%02d]", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  }
  std::string line;
  line.reserve(text.size() + 32);
  line += stamp;
  line += ' ';
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), LogFile);
  std::fflush(LogFile);
}

void InitLog(int index) {
  int level = GetProfInt("LOG", 0);
  LogLevel.store(level);
  if (level < 1) return;
  std::string name = LogFileName(index);
  bool opened = false;
  {
    std::lock_guard lock(LogLock());
    if (LogFile) {
      std::fclose(LogFile);
      LogFile = nullptr;
    }
    LogFile = std::fopen(name.c_str(), "ab");
    opened = LogFile != nullptr;
  }
  if (opened) std::printf("LOG file is ON:<%s>, Log level=%d\n", name.c_str(), level);
}

void PrintLogFile(const char* text) { WriteLogLine(text ? text : ""); }

void SetLogLocalTimeForTest(void (*source)(std::tm* now)) { g_localTimeSource.store(source); }

}  // namespace zorl::receiver
