#pragma once
// Where the state lives on disk, how it is rebuilt at start and how the two
// JSON files are replaced safely.
#include <filesystem>
#include <optional>
#include <ostream>

#include "state/clip_store.h"
#include "common/result.h"

namespace tidemark {

inline constexpr const char* APP_IDENTIFIER = "com.ferngate.app";
inline constexpr const char* DATA_FILE = "data.json";
inline constexpr const char* SETTINGS_FILE = "settings.json";
inline constexpr const char* FIRST_RUN_MARKER = "first_run_done";

// <app data parent>/com.ferngate.app, or "." when there is no parent.
std::filesystem::path default_data_dir();

struct LoadOptions {
  std::optional<std::filesystem::path> data_dir;  // default_data_dir() when absent
  std::uint32_t clipboard_seq = 0;                // the clipboard's sequence number now
  std::ostream* err = nullptr;                    // std::cerr when absent
};

struct LoadedState {
  StoreData data;
  bool first_run_marker_present = false;  // noted after the folder exists, before the files are read
};

// Never fails: problems go to the error stream and leave lists or settings empty.
LoadedState load_state(const LoadOptions& options = {});

Result<void> save_data_file(StoreData& s);
Result<void> save_settings_file(StoreData& s);

bool first_run_marker_exists(const std::filesystem::path& data_dir);
Result<void> write_first_run_marker(const std::filesystem::path& data_dir);

// The documents exactly as written (exposed for tests and benchmarks).
std::string data_document(const StoreData& s);
std::string settings_document(const StoreData& s);

}  // namespace tidemark
