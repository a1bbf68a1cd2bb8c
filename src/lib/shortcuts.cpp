#include "lib/shortcuts.h"

#include "lib/launcher.h"
#include "state/storage.h"
#include "common/utf8.h"

namespace tidemark {

std::optional<std::string> register_launcher_shortcut(App& app, const ParsedShortcut& parsed,
                                                      const std::string& name) {
  remove_double_tap_hook(app);
  if (const auto* chord = std::get_if<KeyChord>(&parsed)) {
    auto r = app.platform.hotkeys.register_chord(
        *chord, [&app](const KeyChord& c, KeyState s) { on_shortcut_event(app, c, s); });
    if (!r) {
      app.print_line(app.err, name + " registration failed: " + r.error());
      return std::nullopt;
    }
    app.print_line(app.out, "Registered " + name + " as global shortcut");
    return name;
  }
  const auto mode = std::holds_alternative<DoubleCtrl>(parsed) ? DoubleTapState::Ctrl : DoubleTapState::Alt;
  if (!install_double_tap_hook(app, mode)) {
    app.print_line(app.err, name + " registration failed");
    return std::nullopt;
  }
  app.print_line(app.out, "Registered " + name + " as double-tap shortcut");
  return name;
}

void register_startup_shortcut(App& app) {
  std::optional<std::string> saved;
  if (auto lock = app.lock_state()) saved = (*lock)->settings.shortcut;

  std::optional<std::string> result;
  if (saved) {
    if (auto parsed = parse_shortcut(*saved)) {
      result = register_launcher_shortcut(app, *parsed, *saved);
    } else {
      app.print_line(app.err, "Invalid user shortcut: " + *saved + ", falling back");
    }
  }
  if (!result) result = register_launcher_shortcut(app, KeyChord{MOD_ALT, Key::Space}, "Alt+Space");
  if (!result) result = register_launcher_shortcut(app, KeyChord{MOD_ALT, Key::KeyV}, "Alt+V");
  if (auto lock = app.lock_state()) (*lock)->registered_shortcut = result;
}

Result<void> unregister_chord(App& app, const KeyChord& chord) {
  return app.platform.hotkeys.unregister_chord(chord);
}

Result<std::vector<std::string>> probe_shortcuts(App& app, const std::vector<std::string>& candidates) {
  std::optional<std::string> registered;
  {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    registered = (*lock)->registered_shortcut;
  }
  std::vector<std::string> kept;
  for (const std::string& s : candidates) {
    const std::string t(utf8::trim_white_space(s));
    const std::string l = utf8::ascii_lower(t);
    if (l == "double ctrl" || l == "double alt") {
      kept.push_back(s);
      continue;
    }
    if (registered && *registered == t) {
      kept.push_back(s);
      continue;
    }
    auto parsed = parse_shortcut(t);
    const auto* chord = parsed ? std::get_if<KeyChord>(&*parsed) : nullptr;
    if (!chord) continue;
    if (app.platform.hotkeys.probe_chord(*chord)) kept.push_back(s);
  }
  return kept;
}

void on_shortcut_event(App& app, const KeyChord&, KeyState state) {
  if (state == KeyState::Pressed) toggle_launcher(app);
}

bool install_double_tap_hook(App& app, DoubleTapState::Mode mode) {
  DoubleTapState& d = app.double_tap;
  d.hook_app_set.store(true);
  std::lock_guard<std::mutex> slot(d.slot_mutex);
  d.slot_created = true;
  if (!d.hook_installed) {
    if (!app.platform.key_observer.install([&app](const ObservedKeyEvent& e) { double_tap_hook_proc(app, e); }))
      return false;
    d.hook_installed = true;
  }
  d.mode.store(mode);
  d.last_tap_ms.store(0);
  return true;
}

void remove_double_tap_hook(App& app) {
  DoubleTapState& d = app.double_tap;
  d.mode.store(DoubleTapState::Off);
  d.last_tap_ms.store(0);
  std::lock_guard<std::mutex> slot(d.slot_mutex);
  if (!d.slot_created) return;
  if (d.hook_installed) {
    app.platform.key_observer.uninstall();
    d.hook_installed = false;
  }
}

namespace {

bool counted(DoubleTapState::Mode mode, ObservedKey key) {
  switch (mode) {
    case DoubleTapState::Ctrl:
      return key == ObservedKey::Control || key == ObservedKey::LeftControl || key == ObservedKey::RightControl;
    case DoubleTapState::Alt:
      return key == ObservedKey::Alt || key == ObservedKey::LeftAlt || key == ObservedKey::RightAlt;
    default:
      return false;
  }
}

}  // namespace

void double_tap_hook_proc(App& app, const ObservedKeyEvent& event) {
  DoubleTapState& d = app.double_tap;
  const auto mode = static_cast<DoubleTapState::Mode>(d.mode.load(std::memory_order_relaxed));
  if (mode == DoubleTapState::Off || !event.down || event.injected) return;
  if (!counted(mode, event.key)) return;
  const std::uint64_t now = app.platform.clock.now_millis();
  const std::uint64_t prev = d.last_tap_ms.exchange(now);
  const std::uint64_t elapsed = now >= prev ? now - prev : 0;
  if (prev != 0 && elapsed <= DOUBLE_TAP_WINDOW_MS) {
    d.last_tap_ms.store(0);
    // The window work goes to a short-lived thread so the observer returns at once.
    if (d.hook_app_set.load()) app.platform.threads.spawn([&app] { toggle_launcher(app); });
  }
}

Result<std::optional<std::string>> save_settings(App& app, const Settings& settings) {
  std::optional<std::string> old_shortcut, saved_shortcut;
  {
    auto lock = app.lock_state();
    if (!lock) return Error{lock.error()};
    old_shortcut = (*lock)->registered_shortcut;
    saved_shortcut = (*lock)->settings.shortcut;
  }
  const std::optional<std::string>& new_shortcut = settings.shortcut;

  // The saved shortcut sent back unchanged (a theme change does that) leaves
  // the registration alone too: after a start-up fall-back it may be one
  // that cannot be registered, and the rest of the record must still save.
  const bool registration_changes =
      old_shortcut != new_shortcut && !(new_shortcut && new_shortcut == saved_shortcut);
  if (registration_changes) {
    if (new_shortcut) {
      auto parsed = parse_shortcut(*new_shortcut);
      if (!parsed) return Error{"快捷键格式无效: " + *new_shortcut};
      if (!register_launcher_shortcut(app, *parsed, *new_shortcut))
        return Error{"无法注册快捷键: " + *new_shortcut + "，可能已被其他程序占用"};
    } else {
      remove_double_tap_hook(app);
    }
    // The new shortcut is live before the old one is released.
    if (old_shortcut) {
      if (auto old_parsed = parse_shortcut(*old_shortcut)) {
        if (const auto* chord = std::get_if<KeyChord>(&*old_parsed)) (void)unregister_chord(app, *chord);
      }
    }
  }

  auto lock = app.lock_state();
  if (!lock) return Error{lock.error()};
  // The ignored programs change only through their own command: a page's
  // older copy of the settings must not bring back what it held.
  auto ignored = std::move((*lock)->settings.ignored_apps);
  (*lock)->settings = settings;
  (*lock)->settings.ignored_apps = std::move(ignored);
  if (registration_changes) (*lock)->registered_shortcut = new_shortcut;
  if (auto r = save_settings_file(**lock); !r) return Error{r.error()};
  return (*lock)->registered_shortcut;
}

}  // namespace tidemark
