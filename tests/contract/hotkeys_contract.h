#pragma once
// What every platform's hot-key registrar does, told once and run per platform.
//
// A platform's fixture (one class, default-constructible) offers:
//   static constexpr const char* NAME;
//   HotKeys& hotkeys();                                    the implementation under test
//   void hold_elsewhere(const KeyChord& chord);            another program takes the chord (until the fixture ends)
//   std::string held_elsewhere_error(const std::string& chord_name);
//                                                          the registrar's text for that refusal of the
//                                                          chord its diagnostics name so ("Control+Alt+F8")
#include <gtest/gtest.h>

#include "eventually.h"
#include "lib/shortcut.h"
#include "platform/platform.h"

namespace tidemark::contract {

// Chords by their written form: <windows.h> takes the modifiers' names.
inline KeyChord chord_of(const char* shortcut) {
  const auto parsed = parse_shortcut(shortcut);
  EXPECT_TRUE(parsed && std::holds_alternative<KeyChord>(*parsed)) << shortcut;
  return parsed && std::holds_alternative<KeyChord>(*parsed) ? std::get<KeyChord>(*parsed) : KeyChord{};
}

template <typename T>
class HotKeysContract : public ::testing::Test {
 protected:
  T fixture;
};

TYPED_TEST_SUITE_P(HotKeysContract);

TYPED_TEST_P(HotKeysContract, RegisterUnregisterAndRegisterAgain) {
  HotKeys& h = this->fixture.hotkeys();
  const KeyChord chord = chord_of("Ctrl+Alt+Shift+F7");
  ASSERT_TRUE(h.register_chord(chord, nullptr).ok());
  // Held by this program now: a second registration is refused too.
  EXPECT_FALSE(h.register_chord(chord, nullptr).ok());
  ASSERT_TRUE(h.unregister_chord(chord).ok());
  EXPECT_FALSE(h.unregister_chord(chord).ok()) << "released twice";
  const auto again = h.register_chord(chord, nullptr);
  EXPECT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(h.unregister_chord(chord).ok());
}

TYPED_TEST_P(HotKeysContract, AChordHeldByAnotherProgramIsRefusedWithTheSystemsText) {
  HotKeys& h = this->fixture.hotkeys();
  const KeyChord held = chord_of("Ctrl+Alt+Shift+F8");
  this->fixture.hold_elsewhere(held);
  const auto refused = h.register_chord(held, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), this->fixture.held_elsewhere_error("Control+Alt+Shift+F8"));
  // Nothing was kept of the attempt, and other chords are still free.
  EXPECT_FALSE(h.unregister_chord(held).ok());
  const KeyChord free_chord = chord_of("Ctrl+Alt+Shift+F9");
  const auto taken = h.register_chord(free_chord, nullptr);
  EXPECT_TRUE(taken.ok()) << taken.error();
  EXPECT_TRUE(h.unregister_chord(free_chord).ok());
}

REGISTER_TYPED_TEST_SUITE_P(HotKeysContract, RegisterUnregisterAndRegisterAgain,
                            AChordHeldByAnotherProgramIsRefusedWithTheSystemsText);

}  // namespace tidemark::contract
