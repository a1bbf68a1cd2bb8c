#include "lib/commands.h"

#include <charconv>
#include <cmath>

#include "lib/launcher.h"
#include "lib/lifecycle.h"
#include "lib/paste.h"
#include "lib/shortcuts.h"
#include "state/storage.h"

namespace tidemark {

std::string format_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

// Pulls typed arguments out of the call's object, refusing the call on the
// first missing or ill-typed one.
class Args {
 public:
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}

  Result<std::string> string(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong(key, "a string");
    return v->get<std::string>();
  }
  Result<bool> boolean(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong(key, "a boolean");
    return v->get<bool>();
  }
  Result<double> number(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_number()) return wrong(key, "a number");
    return v->get<double>();
  }
  Result<std::vector<std::string>> strings(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_array()) return wrong(key, "an array of strings");
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) return wrong(key, "an array of strings");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  Result<Settings> settings(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    if (!v->is_object()) return wrong(key, "an object with \"shortcut\" and \"theme\"");
    Settings s;
    for (const char* member : {"shortcut", "theme"}) {
      auto it = v->find(member);
      if (it == v->end() || it->is_null()) continue;
      if (!it->is_string())
        return Error{prefix() + "argument `" + key + "`: member \"" + member + "\" must be a string or null"};
      (std::string_view(member) == "shortcut" ? s.shortcut : s.theme) = it->get<std::string>();
    }
    return s;
  }

 private:
  std::string_view command_;
  const json& args_;

  const json* find(const char* key) const {
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  std::string prefix() const { return "invalid arguments for command " + std::string(command_) + ": "; }
  Error missing(const char* key) const { return Error{prefix() + "missing required key `" + key + "`"}; }
  Error wrong(const char* key, const char* what) const {
    return Error{prefix() + "key `" + key + "` must be " + what};
  }
};

using Answer = Result<json>;

Answer null_or(Result<void> r) {
  if (!r) return Error{r.error()};
  return json(nullptr);
}

// Runs a store change and the data-file save that follows it under one hold.
template <typename Change>
Answer change_and_save(App& app, Change change) {
  auto lock = app.lock_state();
  if (!lock) return Error{lock.error()};
  change(**lock);
  return null_or(save_data_file(**lock));
}

}  // namespace

Result<json> dispatch(App& app, std::string_view command, const json& args) {
  if (!args.is_object())
    return Error{"invalid arguments for command " + std::string(command) + ": the arguments must be a JSON object"};
  const Args a(command, args);

  if (command == "get_clipboard_history") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    return to_json(sorted_history(**lock));
  }
  if (command == "delete_clipboard_item") {
    auto id = a.string("id");
    if (!id) return Error{id.error()};
    return change_and_save(app, [&](StoreData& s) { delete_item(s, *id); });
  }
  if (command == "toggle_pin_clipboard_item") {
    auto id = a.string("id");
    if (!id) return Error{id.error()};
    return change_and_save(app, [&](StoreData& s) { toggle_pin(s, *id); });
  }
  if (command == "clear_clipboard_history") {
    return change_and_save(app, [](StoreData& s) { clear_unpinned(s); });
  }
  if (command == "get_favorite_texts") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    return to_json(sorted_favorites(**lock));
  }
  if (command == "add_favorite_text") {
    auto name = a.string("name");
    if (!name) return Error{name.error()};
    auto text = a.string("text");
    if (!text) return Error{text.error()};
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    if (auto r = add_favorite(**lock, *name, *text); !r) return Error{r.error()};
    return null_or(save_data_file(**lock));
  }
  if (command == "delete_favorite_text") {
    auto id = a.string("id");
    if (!id) return Error{id.error()};
    return change_and_save(app, [&](StoreData& s) { delete_favorite(s, *id); });
  }
  if (command == "paste_text") {
    auto text = a.string("text");
    if (!text) return Error{text.error()};
    return null_or(paste_text(app, *text));
  }
  if (command == "complete_first_run") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    return null_or(write_first_run_marker((*lock)->data_dir));
  }
  if (command == "is_first_run") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    return json(!first_run_marker_exists((*lock)->data_dir));
  }
  if (command == "get_global_shortcut") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    const auto& r = (*lock)->registered_shortcut;
    return r ? json(*r) : json(nullptr);
  }
  if (command == "filter_available_shortcuts") {
    auto list = a.strings("shortcuts");
    if (!list) return Error{list.error()};
    auto kept = probe_shortcuts(app, *list);
    if (!kept) return Error{kept.error()};
    return json(*kept);
  }
  if (command == "get_settings") {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    return to_json((*lock)->settings);
  }
  if (command == "save_settings") {
    auto settings = a.settings("settings");
    if (!settings) return Error{settings.error()};
    auto registered = save_settings(app, *settings);
    if (!registered) return Error{registered.error()};
    return *registered ? json(**registered) : json(nullptr);
  }
  if (command == "restart_app") {
    if (auto r = app.platform.shell.restart(); !r) return Error{r.error()};
    return json(nullptr);
  }
  if (command == "get_app_info") {
    return json{{"name", app.config.name ? json(*app.config.name) : json(nullptr)},
                {"version", app.config.version ? json(*app.config.version) : json(nullptr)},
                {"identifier", app.config.identifier}};
  }
  if (command == "fit_window_height") {
    auto height = a.number("height");
    if (!height) return Error{height.error()};
    return null_or(fit_window_height(app, *height));
  }
  if (command == "get_autostart_enabled") {
    auto enabled = app.platform.autostart.is_enabled();
    if (!enabled) return Error{enabled.error()};
    return json(*enabled);
  }
  if (command == "set_autostart_enabled") {
    auto enabled = a.boolean("enabled");
    if (!enabled) return Error{enabled.error()};
    return null_or(*enabled ? app.platform.autostart.enable() : app.platform.autostart.disable());
  }
  return Error{"unknown command: " + std::string(command)};
}

}  // namespace tidemark
