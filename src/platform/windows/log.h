#pragma once
// The Windows host's own diagnostics: each line goes to stderr (seen under a
// console or a test) and to a log file a user can send, since a GUI
// program's stderr reaches nobody. Only the host's own words go here: web
// view states, error codes, paths. Never clipboard text or page content.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tidemark::windows {

// %LOCALAPPDATA%\com.ferngate.app\tidemark.log; empty when the folder is unknown.
std::filesystem::path default_log_path();

// Lines from now on also go to path (its folder made if missing). A file past
// limit bytes, at opening or while writing, is moved to "<path>.1" (replacing
// the one before) and a new one begun: two files at most.
void open_log_file(const std::filesystem::path& path, std::uintmax_t limit = 512 * 1024);
// Stops writing to the file (tests).
void close_log_file();
std::filesystem::path log_file_path();

// One line, stamped with the local time in the file.
void log_line(std::string_view line);

}  // namespace tidemark::windows
