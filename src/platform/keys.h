#pragma once
// Platform-neutral names for keys: the physical keys a shortcut may use (W3C
// UI Events code values) and the modifier keys the double-tap observer reports.
#include <cstdint>
#include <string_view>

namespace tidemark {

// <windows.h> defines MOD_ALT, MOD_CONTROL and MOD_SHIFT as macros (with the
// same values); they are set aside while the names are declared.
#pragma push_macro("MOD_ALT")
#pragma push_macro("MOD_CONTROL")
#pragma push_macro("MOD_SHIFT")
#undef MOD_ALT
#undef MOD_CONTROL
#undef MOD_SHIFT
enum Modifier : std::uint8_t { MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4, MOD_SUPER = 8 };
#pragma pop_macro("MOD_SHIFT")
#pragma pop_macro("MOD_CONTROL")
#pragma pop_macro("MOD_ALT")
using ModifierSet = std::uint8_t;

enum class Key : std::uint8_t {
  Space, Enter, Tab, Escape, Backspace, Delete, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote,
  Comma, Period, Slash,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

// The W3C code value of a key ("KeyV", "Space", ...).
std::string_view key_code_name(Key k);

struct KeyChord {
  ModifierSet modifiers = 0;
  Key key = Key::Space;
  bool operator==(const KeyChord&) const = default;
};

// What the system-wide key observer reports for one key event.
enum class ObservedKey : std::uint8_t { Other, Control, LeftControl, RightControl, Alt, LeftAlt, RightAlt };

struct ObservedKeyEvent {
  ObservedKey key = ObservedKey::Other;
  bool down = false;      // a key press (auto-repeat included), not a release
  bool injected = false;  // synthesised by a program, not typed
};

}  // namespace tidemark
