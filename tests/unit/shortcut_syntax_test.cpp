#include <gtest/gtest.h>

#include "lib/shortcut.h"

namespace tidemark {
namespace {

std::string describe(const std::optional<ParsedShortcut>& p) {
  if (!p) return "none";
  if (std::holds_alternative<DoubleCtrl>(*p)) return "DoubleCtrl";
  if (std::holds_alternative<DoubleAlt>(*p)) return "DoubleAlt";
  const auto& c = std::get<KeyChord>(*p);
  std::string out;
  if (c.modifiers & MOD_ALT) out += "Alt+";
  if (c.modifiers & MOD_CONTROL) out += "Control+";
  if (c.modifiers & MOD_SHIFT) out += "Shift+";
  if (c.modifiers & MOD_SUPER) out += "Super+";
  return out + std::string(key_code_name(c.key));
}

TEST(ParseShortcut, AcceptsAndRejectsAsDocumented) {
  const struct {
    const char* text;
    const char* meaning;
  } cases[] = {
      {"Alt+Space", "Alt+Space"},
      {"alt+space", "Alt+Space"},
      {" ALT + SPACE ", "Alt+Space"},
      {"Alt+Alt+Space", "Alt+Space"},
      {"Space+Alt", "none"},
      {"Ctrl+Shift+V", "Control+Shift+KeyV"},
      {"shift+ctrl+v", "Control+Shift+KeyV"},
      {"Control+Shift+v", "Control+Shift+KeyV"},
      {"Win+Shift+V", "Shift+Super+KeyV"},
      {"Meta+Shift+V", "Shift+Super+KeyV"},
      {"Cmd+Shift+V", "Shift+Super+KeyV"},
      {"Command+Shift+V", "Shift+Super+KeyV"},
      {"Super+Shift+V", "Shift+Super+KeyV"},
      {"Hyper+Alt+V", "Alt+KeyV"},
      {"Hyper+V", "none"},
      {"V", "none"},
      {"Space", "none"},
      {"", "none"},
      {"Alt+", "none"},
      {"Ctrl++", "none"},
      {"Alt++V", "Alt+KeyV"},
      {"Alt+F12", "Alt+F12"},
      {"Alt+F1", "Alt+F1"},
      {"Alt+F13", "none"},
      {"Alt+F0", "none"},
      {"Alt+Insert", "none"},
      {"Alt+PrintScreen", "none"},
      {"Alt+Numpad1", "none"},
      {"Ctrl+?", "Control+Slash"},
      {"Ctrl+/", "Control+Slash"},
      {"Alt+`", "Alt+Backquote"},
      {"Alt+~", "Alt+Backquote"},
      {"Alt+_", "Alt+Minus"},
      {"Alt+=", "Alt+Equal"},
      {"Alt+{", "Alt+BracketLeft"},
      {"Alt+]", "Alt+BracketRight"},
      {"Alt+\\", "Alt+Backslash"},
      {"Alt+|", "Alt+Backslash"},
      {"Alt+:", "Alt+Semicolon"},
      {"Alt+'", "Alt+Quote"},
      {"Alt+\"", "Alt+Quote"},
      {"Alt+<", "Alt+Comma"},
      {"Alt+>", "Alt+Period"},
      {"Alt+Return", "Alt+Enter"},
      {"Alt+Esc", "Alt+Escape"},
      {"Alt+Del", "Alt+Delete"},
      {"Alt+PageDown", "Alt+PageDown"},
      {"Alt+Up", "Alt+ArrowUp"},
      {"Alt+0", "Alt+Digit0"},
      {"Alt+9", "Alt+Digit9"},
      {"Alt+z", "Alt+KeyZ"},
      {"Double Ctrl", "DoubleCtrl"},
      {" double ctrl ", "DoubleCtrl"},
      {"CTRL DOUBLE", "DoubleCtrl"},
      {"Control Double", "DoubleCtrl"},
      {"double control", "DoubleCtrl"},
      {"Alt Double", "DoubleAlt"},
      {"double alt", "DoubleAlt"},
      {"double  ctrl", "none"},
      {"doublectrl", "none"},
      {"double shift", "none"},
      {"Ctrl+Double", "none"},
      {"\xE3\x80\x80" "double ctrl\xC2\xA0", "DoubleCtrl"},  // Unicode white space trims
      {"Alt+\xC3\xA9", "none"},                           // e with acute accent
      {"\xEF\xBC\xA1lt+Alt+V", "Alt+KeyV"},               // full-width word passed over
      {"\xEF\xBC\xA1lt+V", "none"},
      {"Ctrl+Hyper", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_shortcut(c.text)), c.meaning) << "input: [" << c.text << "]";
}

}  // namespace
}  // namespace tidemark
