/*
 * Writes each line to stderr and, while a file is open, to that file with a time stamp. One
 * process-wide LogFile holds the path, the stream and a running size, and the public functions
 * that use it take its mutex first. log_line checks the running size against the limit and has
 * begin change files before the write; begin itself takes no lock and relies on its caller's.
 */
#include "platform/windows/log.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace tidemark::windows {
namespace fs = std::filesystem;

namespace {

struct LogFile {
  std::mutex mutex;
  fs::path path;
  std::uintmax_t limit = 0;
  std::ofstream out;
  std::uintmax_t size = 0;

  // A file that would pass the limit with incoming more bytes is moved aside.
  void begin(std::uintmax_t incoming) {
    if (out.is_open()) out.close();
    std::error_code ec;
    size = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
    if (ec) size = 0;
    // With a limit of 1000 and 980 bytes present, a line of 30 moves the file aside. An empty file
    // is never moved, so a line longer than the limit is still written.
    if (size > 0 && size + incoming > limit) {
      fs::path old = path;
      old += L".1";
      fs::rename(path, old, ec);  // replaces the older one
      size = 0;
    }
    out.open(path, std::ios::binary | std::ios::app);
  }
};

LogFile& log_file() {
  static LogFile* file = new LogFile();  // lines may come while the process ends
  return *file;
}

std::string stamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

}  // namespace

fs::path default_log_path() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) || !local) {
    // The buffer is to be freed after a failure too; freeing null does nothing.
    CoTaskMemFree(local);
    return {};
  }
  fs::path out = fs::path(local) / L"com.ferngate.app" / L"tidemark.log";
  CoTaskMemFree(local);
  return out;
}

void open_log_file(const fs::path& path, std::uintmax_t limit) {
  LogFile& f = log_file();
  std::lock_guard<std::mutex> g(f.mutex);
  if (f.out.is_open()) f.out.close();
  f.path = path;
  f.limit = limit;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Nothing is incoming yet, so only a file already past the limit is moved.
  f.begin(0);
}

void close_log_file() {
  LogFile& f = log_file();
  std::lock_guard<std::mutex> g(f.mutex);
  f.out.close();
  f.path.clear();
}

fs::path log_file_path() {
  LogFile& f = log_file();
  std::lock_guard<std::mutex> g(f.mutex);
  return f.path;
}

void log_line(std::string_view line) {
  std::cerr << line << std::endl;
  LogFile& f = log_file();
  std::lock_guard<std::mutex> g(f.mutex);
  if (!f.out.is_open()) return;
  const std::string text = stamp() + std::string(line) + "\r\n";
  if (f.size > 0 && f.size + text.size() > f.limit) f.begin(text.size());
  f.out.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.out.flush();
  f.size += text.size();
}

}  // namespace tidemark::windows
