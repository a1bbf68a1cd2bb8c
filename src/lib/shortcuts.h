#pragma once
// Making the launcher shortcut live: a system-wide key chord or the double-tap
// detector, the start-up fall-back chain, the availability probe and the
// registration changes of "save_settings".
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/shortcut.h"

namespace tidemark {

inline constexpr std::uint64_t DOUBLE_TAP_WINDOW_MS = 299;

// The name when registered, else nothing (and a line on stderr).
std::optional<std::string> register_launcher_shortcut(App& app, const ParsedShortcut& parsed,
                                                       const std::string& name);
// The saved shortcut, else "Alt+Space", else "Alt+V"; sets registered_shortcut.
void register_startup_shortcut(App& app);
Result<void> unregister_chord(App& app, const KeyChord& chord);
Result<std::vector<std::string>> probe_shortcuts(App& app, const std::vector<std::string>& candidates);
void on_shortcut_event(App& app, const KeyChord& chord, KeyState state);

bool install_double_tap_hook(App& app, DoubleTapState::Mode mode);
void remove_double_tap_hook(App& app);
// Called for every key event the observer sees; never swallows the key.
void double_tap_hook_proc(App& app, const ObservedKeyEvent& event);

// "save_settings": answers registered_shortcut after the call.
Result<std::optional<std::string>> save_settings(App& app, const Settings& settings);

}  // namespace tidemark
