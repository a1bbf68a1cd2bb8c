#include "platform/gnome/keybinding_hotkeys.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

#include "platform/linux/portal_hotkeys.h"

namespace tidemark::gnome_shell {

namespace {

constexpr const char* MEDIA_KEYS = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* CUSTOM = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* LIST_KEY = "custom-keybindings";
// Where GNOME keeps the chords of its own actions.
constexpr const char* GNOME_BINDINGS[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings", "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", MEDIA_KEYS,
};

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

GSettingsSchema* lookup(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

bool installed(const char* id) {
  GSettingsSchema* schema = lookup(id);
  if (schema) g_settings_schema_unref(schema);
  return schema != nullptr;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Modifier names as GTK's accelerator parser takes them, to one name each.
std::optional<std::string> modifier(const std::string& name) {
  const std::string n = lower(name);
  if (n == "control" || n == "ctrl" || n == "ctl" || n == "primary") return "control";
  if (n == "alt" || n == "mod1") return "alt";
  if (n == "shift" || n == "shft") return "shift";
  if (n == "super" || n == "mod4") return "super";
  if (n == "meta" || n == "hyper" || n == "release") return n;
  return std::nullopt;
}

// The modifiers and the key of an accelerator; nothing when it binds nothing.
std::optional<std::pair<std::set<std::string>, std::string>> parse(const std::string& accel) {
  std::set<std::string> mods;
  std::size_t i = 0;
  while (i < accel.size() && accel[i] == '<') {
    const auto end = accel.find('>', i);
    if (end == std::string::npos) return std::nullopt;
    auto m = modifier(accel.substr(i + 1, end - i - 1));
    if (!m) return std::nullopt;
    mods.insert(*m);
    i = end + 1;
  }
  std::string key = lower(accel.substr(i));
  if (key.empty() || key == "disabled") return std::nullopt;
  return std::make_pair(mods, key);
}

std::vector<std::string> strings_of(GSettings* settings, const char* key) {
  std::vector<std::string> out;
  GVariant* v = g_settings_get_value(settings, key);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
    out.emplace_back(g_variant_get_string(v, nullptr));
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** items = g_variant_get_strv(v, &n);
    for (gsize k = 0; k < n; ++k) out.emplace_back(items[k]);
    g_free(items);
  }
  g_variant_unref(v);
  return out;
}

std::vector<std::string> custom_paths(GSettings* media) { return strings_of(media, LIST_KEY); }

void set_custom_paths(GSettings* media, const std::vector<std::string>& paths) {
  std::vector<const gchar*> items;
  for (const auto& p : paths) items.push_back(p.c_str());
  items.push_back(nullptr);
  g_settings_set_strv(media, LIST_KEY, items.data());
}

SettingsPtr custom(const std::string& path) {
  GSettingsSchema* schema = lookup(CUSTOM);
  if (!schema) return nullptr;
  GSettings* s = g_settings_new_full(schema, nullptr, path.c_str());
  g_settings_schema_unref(schema);
  return SettingsPtr(s);
}

// Who already uses the accelerator: "GNOME's <schema> <key>" or the custom
// keybinding's name; nothing when no one does. tidemark's own entry is not
// asked: it is the one being rewritten.
std::optional<std::string> holder(const std::string& accel) {
  for (const char* id : GNOME_BINDINGS) {
    GSettingsSchema* schema = lookup(id);
    if (!schema) continue;
    SettingsPtr settings(g_settings_new_full(schema, nullptr, nullptr));
    gchar** keys = g_settings_schema_list_keys(schema);
    std::optional<std::string> found;
    for (gchar** k = keys; *k && !found; ++k) {
      if (std::string(*k) == LIST_KEY) continue;
      for (const auto& bound : strings_of(settings.get(), *k))
        if (same_accelerator(bound, accel)) found = std::string("GNOME's ") + id + " " + *k;
    }
    g_strfreev(keys);
    g_settings_schema_unref(schema);
    if (found) return found;
  }
  if (!installed(MEDIA_KEYS)) return std::nullopt;
  SettingsPtr media(g_settings_new(MEDIA_KEYS));
  for (const auto& path : custom_paths(media.get())) {
    if (path == GnomeKeybindingHotKeys::PATH) continue;
    SettingsPtr entry = custom(path);
    if (!entry) break;
    const auto bound = strings_of(entry.get(), "binding");
    if (!bound.empty() && same_accelerator(bound.front(), accel)) {
      const auto name = strings_of(entry.get(), "name");
      return "the custom keybinding \"" + (name.empty() ? path : name.front()) + "\"";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gnome_accelerator(const KeyChord& chord) {
  // The portal's trigger names the same keys, in another dress.
  auto trigger = linux_shell::portal_trigger(chord);
  if (!trigger) return std::nullopt;
  std::string out;
  std::string rest = *trigger;
  for (auto plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size(); plus = rest.find('+')) {
    const std::string word = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    if (word == "CTRL") out += "<Control>";
    else if (word == "ALT") out += "<Alt>";
    else if (word == "SHIFT") out += "<Shift>";
    else if (word == "LOGO") out += "<Super>";
    else return std::nullopt;
  }
  return out + rest;
}

bool same_accelerator(const std::string& a, const std::string& b) {
  const auto pa = parse(a), pb = parse(b);
  return pa && pb && *pa == *pb;
}

GnomeKeybindingHotKeys::GnomeKeybindingHotKeys(std::string command) : command_(std::move(command)) {}

bool GnomeKeybindingHotKeys::available() { return installed(MEDIA_KEYS) && installed(CUSTOM); }

Result<bool> GnomeKeybindingHotKeys::forget() {
  if (!available()) return Error{"GNOME's keybinding settings are not installed"};
  SettingsPtr media(g_settings_new(MEDIA_KEYS));
  auto paths = custom_paths(media.get());
  const auto ours = std::find(paths.begin(), paths.end(), PATH);
  const bool had = ours != paths.end();
  if (had) {
    paths.erase(ours);
    set_custom_paths(media.get(), paths);
  }
  if (SettingsPtr entry = custom(PATH)) {
    for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
  }
  g_settings_sync();
  return had;
}

Result<std::string> GnomeKeybindingHotKeys::free_accelerator(const KeyChord& chord) {
  if (!available()) return Error{"GNOME's keybinding settings are not installed"};
  if (std::find(held_.begin(), held_.end(), chord) != held_.end())
    return Error{"this program already holds the chord"};
  auto accel = gnome_accelerator(chord);
  if (!accel) return Error{"GNOME cannot bind this chord"};
  if (auto who = holder(*accel)) return Error{*accel + " is already used by " + *who};
  return *accel;
}

Result<void> GnomeKeybindingHotKeys::write(const std::string& accelerator) {
  SettingsPtr entry = custom(PATH);
  if (!entry) return Error{"GNOME's keybinding settings are not installed"};
  g_settings_set_string(entry.get(), "name", "tidemark");
  g_settings_set_string(entry.get(), "command", command_.c_str());
  g_settings_set_string(entry.get(), "binding", accelerator.c_str());
  SettingsPtr media(g_settings_new(MEDIA_KEYS));
  auto paths = custom_paths(media.get());
  if (std::find(paths.begin(), paths.end(), PATH) == paths.end()) {
    paths.emplace_back(PATH);
    set_custom_paths(media.get(), paths);
  }
  // The daemon that runs it is another process: it must see the write now.
  g_settings_sync();
  return success();
}

Result<void> GnomeKeybindingHotKeys::register_chord(const KeyChord& chord, Handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto accel = free_accelerator(chord);
  if (!accel) return Error{accel.error()};
  if (auto w = write(*accel); !w) return w;
  held_.push_back(chord);
  return success();
}

Result<void> GnomeKeybindingHotKeys::unregister_chord(const KeyChord& chord) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(held_.begin(), held_.end(), chord);
  if (it == held_.end()) return Error{"the chord is not registered"};
  const bool was_bound = it + 1 == held_.end();
  held_.erase(it);
  if (!was_bound) return success();
  if (held_.empty()) {
    if (auto f = forget(); !f) return Error{f.error()};
    return success();
  }
  auto accel = gnome_accelerator(held_.back());
  return accel ? write(*accel) : Error{"GNOME cannot bind this chord"};
}

Result<void> GnomeKeybindingHotKeys::probe_chord(const KeyChord& chord) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto accel = free_accelerator(chord); !accel) return Error{accel.error()};
  return success();
}

}  // namespace tidemark::gnome_shell
