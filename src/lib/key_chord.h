#pragma once
// What every platform says about a key chord: its name in diagnostics and its
// modifiers in the platform's own flags.
#include <string>

#include "platform/keys.h"

namespace tidemark {

// "Control+Alt+KeyV": how diagnostics name a chord.
std::string chord_text(const KeyChord& chord);

// The platform's flag for each of our modifiers.
struct ModifierFlags {
  unsigned alt = 0;
  unsigned control = 0;
  unsigned shift = 0;
  unsigned super = 0;
};

// The modifiers as the platform's flags, OR-ed together.
unsigned modifier_flags(ModifierSet modifiers, const ModifierFlags& flags);

}  // namespace tidemark
