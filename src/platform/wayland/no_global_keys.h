#pragma once
// Where the Wayland desktop has no shortcut service: a hot-key registrar
// that refuses every chord and says what to do instead.
#include "platform/platform.h"

namespace tidemark::wayland_shell {

class NoPortalHotKeys : public HotKeys {
 public:
  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;
};

}  // namespace tidemark::wayland_shell
