#include "lib/key_chord.h"

namespace tidemark {

std::string chord_text(const KeyChord& chord) {
  std::string out;
  if (chord.modifiers & MOD_CONTROL) out += "Control+";
  if (chord.modifiers & MOD_ALT) out += "Alt+";
  if (chord.modifiers & MOD_SHIFT) out += "Shift+";
  if (chord.modifiers & MOD_SUPER) out += "Super+";
  return out + std::string(key_code_name(chord.key));
}

unsigned modifier_flags(ModifierSet modifiers, const ModifierFlags& flags) {
  unsigned out = 0;
  if (modifiers & MOD_ALT) out |= flags.alt;
  if (modifiers & MOD_CONTROL) out |= flags.control;
  if (modifiers & MOD_SHIFT) out |= flags.shift;
  if (modifiers & MOD_SUPER) out |= flags.super;
  return out;
}

}  // namespace tidemark
