#pragma once
// Where this program's executable lives, for the log-on entry and restarts.
#include <filesystem>

namespace tidemark::linux_shell {

// The path the running program was started from, or empty when unknown.
std::filesystem::path own_program_path();

// A /proc/self/exe reading. Once an upgrade has put a new file in place of the
// running one, the link names the old file with " (deleted)"; the path itself
// then holds the new program, which is the one to name and start.
std::filesystem::path live_program_path(const std::filesystem::path& link_target);

}  // namespace tidemark::linux_shell
