// How every platform names a chord and spells its modifiers.
#include <gtest/gtest.h>

#include "lib/key_chord.h"
#include "lib/shortcut.h"

namespace tidemark::testing {
namespace {

KeyChord chord_of(const char* shortcut) {
  const auto parsed = parse_shortcut(shortcut);
  EXPECT_TRUE(parsed && std::holds_alternative<KeyChord>(*parsed)) << shortcut;
  return parsed ? std::get<KeyChord>(*parsed) : KeyChord{};
}

TEST(KeyChord, DiagnosticsNameModifiersInOneOrderAndTheKeyByItsCode) {
  EXPECT_EQ(chord_text(chord_of("shift+win+ctrl+alt+v")), "Control+Alt+Shift+Super+KeyV");
  EXPECT_EQ(chord_text(chord_of("Alt+Space")), "Alt+Space");
  EXPECT_EQ(chord_text(chord_of("Ctrl+F12")), "Control+F12");
}

TEST(KeyChord, ModifiersBecomeEachPlatformsOwnFlags) {
  // Distinct bits in an order unlike ours, so that a swapped pair shows.
  const ModifierFlags flags{.alt = 0x100, .control = 0x4, .shift = 0x1, .super = 0x40};
  const struct {
    const char* shortcut;
    unsigned expected;
  } cases[] = {
      {"Alt+V", 0x100},
      {"Ctrl+V", 0x4},
      {"Shift+Alt+V", 0x101},
      {"Super+V", 0x40},
      {"Ctrl+Alt+Shift+Super+V", 0x145},
  };
  for (const auto& c : cases) EXPECT_EQ(modifier_flags(chord_of(c.shortcut).modifiers, flags), c.expected) << c.shortcut;
  EXPECT_EQ(modifier_flags(0, flags), 0u);
}

}  // namespace
}  // namespace tidemark::testing
