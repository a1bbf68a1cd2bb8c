#pragma once
// System-wide key chords on X11: a passive grab on the root window.
#include <map>

#include "platform/platform.h"

namespace tidemark::x11_shell {

class X11HotKeys : public HotKeys {
 public:
  X11HotKeys() = default;
  ~X11HotKeys() override;
  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;

  struct Grab {
    unsigned keycode;
    unsigned modifiers;
    Handler handler;
  };

 private:
  void ensure_filter();
  std::map<int, Grab> grabs_;  // by chord; main thread only
  bool filter_installed_ = false;
};

// The X keysym of a physical key (US layout names).
unsigned long keysym_for(Key key);

}  // namespace tidemark::x11_shell
