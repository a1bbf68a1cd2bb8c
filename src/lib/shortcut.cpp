#include "lib/shortcut.h"

#include <array>
#include <string>
#include <utility>

#include "common/utf8.h"

namespace tidemark {

std::string_view key_code_name(Key k) {
  static constexpr std::array<std::string_view, 73> names = {
      "Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown",
      "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
      "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
      "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
      "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",
      "Comma", "Period", "Slash",
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  return names[static_cast<std::size_t>(k)];
}

namespace {

std::optional<Key> lookup_key(const std::string& name) {
  static const std::pair<std::string_view, Key> table[] = {
      {"space", Key::Space},       {"enter", Key::Enter},         {"return", Key::Enter},
      {"tab", Key::Tab},           {"esc", Key::Escape},          {"escape", Key::Escape},
      {"backspace", Key::Backspace}, {"delete", Key::Delete},     {"del", Key::Delete},
      {"home", Key::Home},         {"end", Key::End},             {"pageup", Key::PageUp},
      {"pagedown", Key::PageDown}, {"up", Key::ArrowUp},          {"down", Key::ArrowDown},
      {"left", Key::ArrowLeft},    {"right", Key::ArrowRight},    {"`", Key::Backquote},
      {"~", Key::Backquote},       {"-", Key::Minus},             {"_", Key::Minus},
      {"=", Key::Equal},           {"[", Key::BracketLeft},       {"{", Key::BracketLeft},
      {"]", Key::BracketRight},    {"}", Key::BracketRight},      {"\\", Key::Backslash},
      {"|", Key::Backslash},       {";", Key::Semicolon},         {":", Key::Semicolon},
      {"'", Key::Quote},           {"\"", Key::Quote},            {",", Key::Comma},
      {"<", Key::Comma},           {".", Key::Period},            {">", Key::Period},
      {"/", Key::Slash},           {"?", Key::Slash},
  };
  for (const auto& [n, k] : table)
    if (name == n) return k;
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Digit0) + (name[0] - '0'));
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return static_cast<Key>(static_cast<int>(Key::KeyA) + (name[0] - 'a'));
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && n >= 1 && n <= 12) return static_cast<Key>(static_cast<int>(Key::F1) + n - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ParsedShortcut> parse_shortcut(std::string_view text) {
  const std::string phrase = utf8::ascii_lower(utf8::trim_white_space(text));
  if (phrase == "double ctrl" || phrase == "double control" || phrase == "ctrl double" ||
      phrase == "control double")
    return DoubleCtrl{};
  if (phrase == "double alt" || phrase == "alt double") return DoubleAlt{};

  ModifierSet mods = 0;
  std::string_view rest = text;
  for (;;) {
    const std::size_t plus = rest.find('+');
    const std::string part = utf8::ascii_lower(utf8::trim_white_space(rest.substr(0, plus)));
    if (plus == std::string_view::npos) {
      if (mods == 0) return std::nullopt;
      auto key = lookup_key(part);
      if (!key) return std::nullopt;
      return KeyChord{mods, *key};
    }
    if (part == "alt") mods |= MOD_ALT;
    else if (part == "ctrl" || part == "control") mods |= MOD_CONTROL;
    else if (part == "shift") mods |= MOD_SHIFT;
    else if (part == "win" || part == "meta" || part == "super" || part == "cmd" || part == "command")
      mods |= MOD_SUPER;
    // Any other word, the empty one included, is passed over.
    rest = rest.substr(plus + 1);
  }
}

}  // namespace tidemark
