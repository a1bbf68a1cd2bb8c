#include "state/json_form.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "common/utf8.h"

namespace tidemark {

void to_json(json& j, const ClipboardItem& it) {
  j = json{{"created_at", it.created_at},
              {"id", it.id},
              {"pinned", it.pinned},
              {"pinned_at", it.pinned_at},
              {"text", it.text}};
}

void to_json(json& j, const FavoriteItem& it) {
  j = json{{"created_at", it.created_at}, {"id", it.id}, {"name", it.name}, {"text", it.text}};
}

void to_json(json& j, const Settings& s) {
  j = json::object();
  j["shortcut"] = s.shortcut ? json(*s.shortcut) : json(nullptr);
  j["theme"] = s.theme ? json(*s.theme) : json(nullptr);
}

std::string write_pretty(const json& doc) {
  // The library's object is a std::map, so keys come out in byte order; it
  // escapes only quote, backslash and control characters, the latter as
  // \b \f \n \r \t or \u00xx in lower case. Invalid UTF-8 never reaches here
  // (loading and capture both refuse or repair it); replace guards the rest.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Text reaching the files is valid UTF-8 by construction; anything else is
// repaired the way the library's replace handler would.
void append_text(std::string& out, std::string_view text) {
  if (utf8::is_valid(text)) append_json_string(out, text);
  else append_json_string(out, utf8::repair(text));
}

template <typename Item, typename WriteMembers>
void append_array(std::string& out, const char* key, const std::vector<Item>& items, WriteMembers members) {
  out += "  \"";
  out += key;
  out += "\": ";
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    {\n";
    members(items[i]);
    out += i + 1 < items.size() ? "    },\n" : "    }\n";
  }
  out += "  ]";
}

}  // namespace

std::string write_data_document(const std::vector<ClipboardItem>& history, const std::vector<FavoriteItem>& favorites) {
  std::size_t estimate = 64;
  for (const auto& it : history) estimate += it.text.size() + 200;
  for (const auto& it : favorites) estimate += it.name.size() + it.text.size() + 160;
  std::string out;
  out.reserve(estimate);
  out += "{\n";
  append_array(out, "clipboard_history", history, [&](const ClipboardItem& it) {
    out += "      \"created_at\": ";
    append_u64(out, it.created_at);
    out += ",\n      \"id\": ";
    append_text(out, it.id);
    out += it.pinned ? ",\n      \"pinned\": true,\n      \"pinned_at\": " : ",\n      \"pinned\": false,\n      \"pinned_at\": ";
    append_u64(out, it.pinned_at);
    out += ",\n      \"text\": ";
    append_text(out, it.text);
    out += "\n";
  });
  out += ",\n";
  append_array(out, "favorites", favorites, [&](const FavoriteItem& it) {
    out += "      \"created_at\": ";
    append_u64(out, it.created_at);
    out += ",\n      \"id\": ";
    append_text(out, it.id);
    out += ",\n      \"name\": ";
    append_text(out, it.name);
    out += ",\n      \"text\": ";
    append_text(out, it.text);
    out += "\n";
  });
  out += "\n}";
  return out;
}

std::string write_settings_document(const Settings& s) {
  std::string out = "{\n  \"shortcut\": ";
  if (s.shortcut) append_text(out, *s.shortcut);
  else out += "null";
  out += ",\n  \"theme\": ";
  if (s.theme) append_text(out, *s.theme);
  else out += "null";
  if (s.ignored_apps) {
    out += ",\n  \"ignored_apps\": [";
    for (std::size_t i = 0; i < s.ignored_apps->size(); ++i) {
      out += i ? ",\n    " : "\n    ";
      append_text(out, (*s.ignored_apps)[i]);
    }
    out += s.ignored_apps->empty() ? "]" : "\n  ]";
  }
  out += "\n}";
  return out;
}

namespace {

// Builds the value tree like the library's own DOM parser, but refuses a key
// given twice in the same object, and nesting no document of ours needs (a
// file of brackets would otherwise cost memory in proportion to its size).
class StrictSax : public nlohmann::json_sax<json> {
 public:
  static constexpr std::size_t MAX_DEPTH = 128;

  json root;
  std::string error;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool b) override { return put(json(b)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& s) override { return put(json(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON text"); }

  bool start_object(std::size_t) override {
    if (stack_.size() >= MAX_DEPTH) return fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    json* obj = put_container(json::object());
    if (!obj) return false;
    stack_.push_back({obj, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.value->contains(k)) return fail("duplicate key \"" + k + "\"");
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= MAX_DEPTH) return fail("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    json* arr = put_container(json::array());
    if (!arr) return false;
    stack_.push_back({arr, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  struct Frame {
    json* value;
    std::string pending_key;
  };
  std::vector<Frame> stack_;

  bool fail(std::string msg) {
    error = std::move(msg);
    return false;
  }
  json* place(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    json& slot = (*f.value)[f.pending_key];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  json* put_container(json v) { return place(std::move(v)); }
};

std::string type_name(const json& v) { return v.type_name(); }

// Moves the string out of the tree: the tree is thrown away after decoding.
Result<std::string> get_string(json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end()) return Error{where + ": missing field `" + key + "`"};
  if (!it->is_string()) return Error{where + ": field `" + key + "` must be a string, found " + type_name(*it)};
  return std::move(it->get_ref<std::string&>());
}

Result<std::uint64_t> get_u64(const json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end()) return Error{where + ": missing field `" + key + "`"};
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return Error{where + ": field `" + key + "` must be an integer from 0 to 18446744073709551615, found " +
               it->dump()};
}

template <typename Item, typename Decode>
Result<std::vector<Item>> decode_array(json& v, const char* what, Decode decode_one) {
  if (!v.is_array()) return Error{std::string(what) + ": expected an array, found " + type_name(v)};
  std::vector<Item> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string where = std::string(what) + "[" + std::to_string(i) + "]";
    if (!v[i].is_object()) return Error{where + ": expected an object, found " + type_name(v[i])};
    auto item = decode_one(v[i], where);
    if (!item) return Error{item.error()};
    out.push_back(std::move(item.value()));
  }
  return out;
}

}  // namespace

Result<json> parse_strict(std::string_view text) {
  // The library checks UTF-8 inside strings, and outside them any non-ASCII
  // byte is a syntax error; the whole-text check only words the message.
  StrictSax sax;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    sax.error = ex.what();
  }
  // The library takes a NUL byte outside a string for the end of the input;
  // one inside a string is refused already, so any NUL left means the text
  // went on past what was read, or ended there too early.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos &&
                                         (ok || sax.error.find("unexpected end of input") != std::string::npos)) {
    const auto line_start = text.rfind('\n', nul);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
    const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return Error{"syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                 ": a NUL byte outside a string"};
  }
  if (ok) return std::move(sax.root);
  if (!utf8::is_valid(text)) return Error{"the file is not valid UTF-8 text"};
  return Error{sax.error.empty() ? std::string("invalid JSON") : sax.error};
}

Result<std::vector<ClipboardItem>> decode_history(json& v) {
  return decode_array<ClipboardItem>(v, "clipboard_history", [](json& o, const std::string& where) -> Result<ClipboardItem> {
    ClipboardItem it;
    auto id = get_string(o, "id", where);
    if (!id) return Error{id.error()};
    auto text = get_string(o, "text", where);
    if (!text) return Error{text.error()};
    const auto pinned = o.find("pinned");
    if (pinned == o.end()) return Error{where + ": missing field `pinned`"};
    if (!pinned->is_boolean()) return Error{where + ": field `pinned` must be true or false, found " + type_name(*pinned)};
    auto created = get_u64(o, "created_at", where);
    if (!created) return Error{created.error()};
    it.id = std::move(*id);
    it.text = std::move(*text);
    it.pinned = pinned->get<bool>();
    it.created_at = *created;
    if (o.contains("pinned_at")) {
      auto pinned_at = get_u64(o, "pinned_at", where);
      if (!pinned_at) return Error{pinned_at.error()};
      it.pinned_at = *pinned_at;
    }
    return it;
  });
}

Result<std::vector<FavoriteItem>> decode_favorites(json& v) {
  return decode_array<FavoriteItem>(v, "favorites", [](json& o, const std::string& where) -> Result<FavoriteItem> {
    auto id = get_string(o, "id", where);
    if (!id) return Error{id.error()};
    auto name = get_string(o, "name", where);
    if (!name) return Error{name.error()};
    auto text = get_string(o, "text", where);
    if (!text) return Error{text.error()};
    auto created = get_u64(o, "created_at", where);
    if (!created) return Error{created.error()};
    return FavoriteItem{std::move(*id), std::move(*name), std::move(*text), *created};
  });
}

Result<Settings> decode_settings(const json& v) {
  if (!v.is_object()) return Error{"settings: expected an object, found " + type_name(v)};
  Settings s;
  for (const char* key : {"shortcut", "theme"}) {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string())
      return Error{std::string("settings: field `") + key + "` must be a string or null, found " + type_name(*it)};
    (std::string(key) == "shortcut" ? s.shortcut : s.theme) = it->get<std::string>();
  }
  if (const auto it = v.find("ignored_apps"); it != v.end() && !it->is_null()) {
    const auto bad = [&] {
      return Error{"settings: field `ignored_apps` must be a list of program names, found " + type_name(*it)};
    };
    if (!it->is_array()) return bad();
    std::vector<std::string> apps;
    for (const auto& a : *it) {
      if (!a.is_string() || a.get_ref<const std::string&>().empty()) return bad();
      apps.push_back(a.get<std::string>());
    }
    s.ignored_apps = std::move(apps);
  }
  return s;
}

}  // namespace tidemark
