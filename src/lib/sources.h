#pragma once
// Programs whose copies are never kept. The platform names the program that
// owns the clipboard where it can; a copy from one the user chose to ignore
// is treated like a password-marked copy: not read, not kept, not announced.
// The programs seen lately are kept in memory only, for the settings panel.
#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace tidemark {

inline constexpr std::size_t RECENT_SOURCES_MAX = 8;

// What people see for a program id: its file name without ".exe".
std::string source_name(const std::string& id);

// True when the copy must be passed over; otherwise the owner is noted as
// seen. Called with the state locked.
bool pass_over_copy_from(StoreData& s, const std::optional<ClipboardOwner>& owner);

// {"available", "sources": [{id, name, ignored}], "ignored": [{id, name}]}
Result<nlohmann::json> clipboard_sources(App& app);
// Adds the program to the ignored list or takes it off, saves the settings
// file, and answers as clipboard_sources.
Result<nlohmann::json> set_source_ignored(App& app, const std::string& id, bool ignored);

}  // namespace tidemark
