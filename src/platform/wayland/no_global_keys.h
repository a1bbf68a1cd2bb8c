#pragma once
// Where Wayland gives no client the keys of other windows: a hot-key
// registrar that refuses every chord and says what to do instead, and a key
// observer that never installs (no double tap).
#include "platform/platform.h"

namespace tidemark::wayland_shell {

class NoPortalHotKeys : public HotKeys {
 public:
  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;
};

class NoKeyObserver : public KeyObserver {
 public:
  bool install(Callback) override { return false; }
  void uninstall() override {}
};

}  // namespace tidemark::wayland_shell
