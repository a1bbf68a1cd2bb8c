#pragma once
// The few operating-system calls the store and the files need. One source
// file per OS implements them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tidemark::os {

// Fills buf with bytes from the OS's cryptographic source. Aborts the process
// if that source is unusable: ids must never come from a weaker one.
void random_bytes(void* buf, std::size_t n);

// The per-user roaming application-data folder (the parent of our data folder),
// or nothing when it cannot be determined.
std::optional<std::filesystem::path> app_data_parent();

// "<system message> (os error N)".
std::string error_text(int code);

// Creates the folder with its parents, private to the user; failures are ignored.
void create_private_dirs(const std::filesystem::path& dir);

bool path_exists(const std::filesystem::path& p);

Result<std::string> read_file(const std::filesystem::path& p);

// Creates or truncates the file (private to the user), writes all bytes and
// flushes them to the disk before returning.
Result<void> write_file_durable(const std::filesystem::path& p, std::string_view bytes);

// Renames from over to in one step and makes the rename itself durable.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tidemark::os
