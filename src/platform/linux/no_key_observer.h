#pragma once
// Where the session shows no program the keys of other windows (Wayland, and
// GNOME through XWayland): a key observer that never installs, so there is no
// double tap.
#include "platform/platform.h"

namespace tidemark::linux_shell {

class NoKeyObserver : public KeyObserver {
 public:
  bool install(Callback) override { return false; }
  void uninstall() override {}
};

}  // namespace tidemark::linux_shell
