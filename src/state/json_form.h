#pragma once
// The one place that knows the records' JSON shape, used by the files and the
// command results alike.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "state/clip_store.h"
#include "common/result.h"

namespace tidemark {

using json = nlohmann::json;

// The library's hooks: json(item), json(list of items), json(settings).
void to_json(json& j, const ClipboardItem& it);
void to_json(json& j, const FavoriteItem& it);
void to_json(json& j, const Settings& s);

// Two-space pretty form, keys in byte order, non-ASCII as itself, no final newline.
std::string write_pretty(const json& doc);

// The data and settings documents in the writing form above, written
// directly: the same bytes as write_pretty of the equivalent value tree,
// without building that tree (it dominates the save with many favourites).
std::string write_data_document(const std::vector<ClipboardItem>& history, const std::vector<FavoriteItem>& favorites);
std::string write_settings_document(const Settings& settings);

// Appends the JSON string literal of valid UTF-8 text, escaped as write_pretty does.
void append_json_string(std::string& out, std::string_view text);

// Parses one JSON value from UTF-8 text with nothing after it but white space.
// Unlike the library's default, a key given twice in an object is an error.
Result<json> parse_strict(std::string_view text);

// Decoding moves the texts out of the value.
Result<std::vector<ClipboardItem>> decode_history(json& v);
Result<std::vector<FavoriteItem>> decode_favorites(json& v);
Result<Settings> decode_settings(const json& v);

}  // namespace tidemark
