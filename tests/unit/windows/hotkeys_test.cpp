// What RegisterHotKey is given for each shortcut.
#include <gtest/gtest.h>

#include <set>

#include "lib/shortcut.h"
#include "platform/windows/hotkeys.h"

namespace tidemark::testing {
namespace {

using windows::virtual_chord;
using windows::VirtualChord;

// A shortcut that doesn't parse is reported by its text without ending the test; the default chord
// returned then lets the remaining rows run.
KeyChord chord_of(const char* shortcut) {
  const auto parsed = parse_shortcut(shortcut);
  EXPECT_TRUE(parsed && std::holds_alternative<KeyChord>(*parsed)) << shortcut;
  return parsed ? std::get<KeyChord>(*parsed) : KeyChord{};
}

// Every row expects MOD_NOREPEAT, so that holding the keys down doesn't send further WM_HOTKEY
// messages. Letters and digits have their ASCII code as virtual key, so 'V' is 0x56. Win and Super
// both come out as MOD_WIN.
TEST(WindowsHotKeys, ShortcutsBecomeVirtualKeysAndModifierFlags) {
  const struct {
    const char* shortcut;
    // Modifier flags come first, then the virtual key.
    VirtualChord expected;
  } cases[] = {
      {"Alt+Space", {MOD_ALT | MOD_NOREPEAT, VK_SPACE}},
      {"Alt+V", {MOD_ALT | MOD_NOREPEAT, 'V'}},
      {"Ctrl+Shift+V", {MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'V'}},
      {"Win+Alt+Ctrl+Shift+A", {MOD_WIN | MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'A'}},
      {"Super+Z", {MOD_WIN | MOD_NOREPEAT, 'Z'}},
      {"Ctrl+0", {MOD_CONTROL | MOD_NOREPEAT, '0'}},
      {"Ctrl+9", {MOD_CONTROL | MOD_NOREPEAT, '9'}},
      {"Alt+F1", {MOD_ALT | MOD_NOREPEAT, VK_F1}},
      {"Alt+F12", {MOD_ALT | MOD_NOREPEAT, VK_F12}},
      {"Alt+Enter", {MOD_ALT | MOD_NOREPEAT, VK_RETURN}},
      {"Alt+Tab", {MOD_ALT | MOD_NOREPEAT, VK_TAB}},
      {"Alt+Esc", {MOD_ALT | MOD_NOREPEAT, VK_ESCAPE}},
      {"Alt+Backspace", {MOD_ALT | MOD_NOREPEAT, VK_BACK}},
      {"Alt+Del", {MOD_ALT | MOD_NOREPEAT, VK_DELETE}},
      {"Alt+Home", {MOD_ALT | MOD_NOREPEAT, VK_HOME}},
      {"Alt+End", {MOD_ALT | MOD_NOREPEAT, VK_END}},
      {"Alt+PageUp", {MOD_ALT | MOD_NOREPEAT, VK_PRIOR}},
      {"Alt+PageDown", {MOD_ALT | MOD_NOREPEAT, VK_NEXT}},
      {"Alt+Up", {MOD_ALT | MOD_NOREPEAT, VK_UP}},
      {"Alt+Down", {MOD_ALT | MOD_NOREPEAT, VK_DOWN}},
      {"Alt+Left", {MOD_ALT | MOD_NOREPEAT, VK_LEFT}},
      {"Alt+Right", {MOD_ALT | MOD_NOREPEAT, VK_RIGHT}},
      {"Alt+`", {MOD_ALT | MOD_NOREPEAT, VK_OEM_3}},
      {"Alt+-", {MOD_ALT | MOD_NOREPEAT, VK_OEM_MINUS}},
      {"Alt+=", {MOD_ALT | MOD_NOREPEAT, VK_OEM_PLUS}},
      {"Alt+[", {MOD_ALT | MOD_NOREPEAT, VK_OEM_4}},
      {"Alt+]", {MOD_ALT | MOD_NOREPEAT, VK_OEM_6}},
      {"Alt+\\", {MOD_ALT | MOD_NOREPEAT, VK_OEM_5}},
      {"Alt+;", {MOD_ALT | MOD_NOREPEAT, VK_OEM_1}},
      {"Alt+'", {MOD_ALT | MOD_NOREPEAT, VK_OEM_7}},
      {"Alt+,", {MOD_ALT | MOD_NOREPEAT, VK_OEM_COMMA}},
      {"Alt+.", {MOD_ALT | MOD_NOREPEAT, VK_OEM_PERIOD}},
      {"Ctrl+?", {MOD_CONTROL | MOD_NOREPEAT, VK_OEM_2}},
  };
  for (const auto& c : cases) EXPECT_EQ(virtual_chord(chord_of(c.shortcut)), c.expected) << c.shortcut;
}

// The loop counts through the enum's numeric values, so it covers just the keys declared from
// Space to F12; a key placed outside that range goes untested here.
TEST(WindowsHotKeys, EveryKeyHasAVirtualKeyOfItsOwn) {
  std::set<UINT> seen;
  for (int k = static_cast<int>(Key::Space); k <= static_cast<int>(Key::F12); ++k) {
    // The modifier is the same throughout, as only the key half of the result is compared.
    const UINT vk = virtual_chord(KeyChord{1, static_cast<Key>(k)}).key;
    EXPECT_NE(vk, 0u) << key_code_name(static_cast<Key>(k));
    // insert answers false for a value already in the set, so if two keys shared VK_SPACE the
    // second one would fail and be named.
    EXPECT_TRUE(seen.insert(vk).second) << key_code_name(static_cast<Key>(k));
  }
}

}  // namespace
}  // namespace tidemark::testing
