#include "lib/commands.h"

#include "lib/launcher.h"
#include "lib/paste.h"
#include "lib/shortcuts.h"
#include "lib/sources.h"
#include "state/storage.h"

namespace tidemark {

namespace {

// Pulls typed arguments out of the call's object, refusing the call on the
// first missing or ill-typed one.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json& args) : command_(command), args_(args) {}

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
  // Decoded as settings.json is, so the page and the file agree on the shape.
  Result<Settings> settings(const char* key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    auto s = decode_settings(*v);
    if (!s) return Error{prefix() + "argument `" + key + "`: " + s.error()};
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

json ability_json(const DesktopAbility& a) { return json{{"works", a.works}, {"reason", a.reason}}; }

// Codes only: the page words them, so that every text the user reads lives there.
json desktop_support_json(const DesktopSupport& d) {
  return json{{"session", d.session},
              {"compositor", d.compositor},
              {"shortcut", ability_json(d.shortcut)},
              {"double_tap", ability_json(d.double_tap)},
              {"paste", ability_json(d.paste)},
              {"place", ability_json(d.place)}};
}

// Runs a store change and the data-file save that follows it under one hold.
template <typename Change>
Answer change_and_save(App& app, Change change) {
  auto lock = app.lock_state();
  if (!lock) return Error{lock.error()};
  change(**lock);
  return null_or(save_data_file(**lock));
}

// The commands the page calls, name and handler side by side, in the order
// the back end registers them.
struct Command {
  std::string_view name;
  Answer (*run)(App& app, const CommandArgs& args);
};

const Command COMMANDS[] = {
    {"get_clipboard_history",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      return json(sorted_history(**lock));
     }},
    {"delete_clipboard_item",
     [](App& app, const CommandArgs& a) -> Answer {
      auto id = a.string("id");
      if (!id) return Error{id.error()};
      return change_and_save(app, [&](StoreData& s) { delete_item(s, *id); });
     }},
    {"toggle_pin_clipboard_item",
     [](App& app, const CommandArgs& a) -> Answer {
      auto id = a.string("id");
      if (!id) return Error{id.error()};
      return change_and_save(app, [&](StoreData& s) { toggle_pin(s, *id); });
     }},
    {"clear_clipboard_history",
     [](App& app, const CommandArgs&) -> Answer {
      return change_and_save(app, [](StoreData& s) { clear_unpinned(s); });
     }},
    {"get_favorite_texts",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      return json(sorted_favorites(**lock));
     }},
    {"add_favorite_text",
     [](App& app, const CommandArgs& a) -> Answer {
      auto name = a.string("name");
      if (!name) return Error{name.error()};
      auto text = a.string("text");
      if (!text) return Error{text.error()};
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      if (auto r = add_favorite(**lock, *name, *text); !r) return Error{r.error()};
      return null_or(save_data_file(**lock));
     }},
    {"update_favorite_text",
     [](App& app, const CommandArgs& a) -> Answer {
      auto id = a.string("id");
      if (!id) return Error{id.error()};
      auto name = a.string("name");
      if (!name) return Error{name.error()};
      auto text = a.string("text");
      if (!text) return Error{text.error()};
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      if (auto r = update_favorite(**lock, *id, *name, *text); !r) return Error{r.error()};
      return null_or(save_data_file(**lock));
     }},
    {"delete_favorite_text",
     [](App& app, const CommandArgs& a) -> Answer {
      auto id = a.string("id");
      if (!id) return Error{id.error()};
      return change_and_save(app, [&](StoreData& s) { delete_favorite(s, *id); });
     }},
    {"paste_text",
     [](App& app, const CommandArgs& a) -> Answer {
      auto text = a.string("text");
      if (!text) return Error{text.error()};
      return null_or(paste_text(app, *text));
     }},
    {"complete_first_run",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      return null_or(write_first_run_marker((*lock)->data_dir));
     }},
    {"is_first_run",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      return json(!first_run_marker_exists((*lock)->data_dir));
     }},
    {"get_global_shortcut",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      const auto& r = (*lock)->registered_shortcut;
      return r ? json(*r) : json(nullptr);
     }},
    {"filter_available_shortcuts",
     [](App& app, const CommandArgs& a) -> Answer {
      auto list = a.strings("shortcuts");
      if (!list) return Error{list.error()};
      auto kept = probe_shortcuts(app, *list);
      if (!kept) return Error{kept.error()};
      return json(*kept);
     }},
    {"get_settings",
     [](App& app, const CommandArgs&) -> Answer {
      auto lock = app.lock_state();
      if (!lock) return Error{lock.error()};
      return json((*lock)->settings);
     }},
    {"save_settings",
     [](App& app, const CommandArgs& a) -> Answer {
      auto settings = a.settings("settings");
      if (!settings) return Error{settings.error()};
      auto registered = save_settings(app, *settings);
      if (!registered) return Error{registered.error()};
      return *registered ? json(**registered) : json(nullptr);
     }},
    {"get_clipboard_sources", [](App& app, const CommandArgs&) -> Answer { return clipboard_sources(app); }},
    {"set_source_ignored",
     [](App& app, const CommandArgs& a) -> Answer {
      auto id = a.string("id");
      if (!id) return Error{id.error()};
      auto ignored = a.boolean("ignored");
      if (!ignored) return Error{ignored.error()};
      return set_source_ignored(app, *id, *ignored);
     }},
    {"restart_app",
     [](App& app, const CommandArgs&) -> Answer {
      if (auto r = app.platform.shell.restart(); !r) return Error{r.error()};
      return json(nullptr);
     }},
    {"get_app_info",
     [](App& app, const CommandArgs&) -> Answer {
      return json{{"name", app.config.name ? json(*app.config.name) : json(nullptr)},
                  {"version", app.config.version ? json(*app.config.version) : json(nullptr)},
                  {"identifier", app.config.identifier}};
     }},
    {"fit_window_height",
     [](App& app, const CommandArgs& a) -> Answer {
      auto height = a.number("height");
      if (!height) return Error{height.error()};
      return null_or(fit_window_height(app, *height));
     }},
    {"get_autostart_enabled",
     [](App& app, const CommandArgs&) -> Answer {
      auto enabled = app.platform.autostart.is_enabled();
      if (!enabled) return Error{enabled.error()};
      return json(*enabled);
     }},
    {"set_autostart_enabled",
     [](App& app, const CommandArgs& a) -> Answer {
      auto enabled = a.boolean("enabled");
      if (!enabled) return Error{enabled.error()};
      return null_or(*enabled ? app.platform.autostart.enable() : app.platform.autostart.disable());
     }},
    {"get_desktop_support",
     [](App& app, const CommandArgs&) -> Answer { return desktop_support_json(app.platform.shell.desktop_support()); }},
};

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& c : COMMANDS) out.push_back(c.name);
  return out;
}

Result<json> dispatch(App& app, std::string_view command, const json& args) {
  if (!args.is_object())
    return Error{"invalid arguments for command " + std::string(command) + ": the arguments must be a JSON object"};
  for (const auto& c : COMMANDS)
    if (c.name == command) return c.run(app, CommandArgs(command, args));
  return Error{"unknown command: " + std::string(command)};
}

}  // namespace tidemark
