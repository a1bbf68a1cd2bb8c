#pragma once
// The facilities that differ between the Linux desktop families, as one set
// the shell wires to the window, the web view and the tray. Each family makes
// its own: x11/facilities.h, wayland/facilities.h, gnome/facilities.h.
#include <string>

#include "platform/platform.h"

namespace tidemark::linux_shell {

class Facilities {
 public:
  virtual ~Facilities() = default;
  virtual Clipboard& clipboard() = 0;
  virtual Desktop& desktop() = 0;
  virtual HotKeys& hotkeys() = 0;
  virtual KeyObserver& key_observer() = 0;
  // What this desktop gives, for the settings panel; `compositor` is the
  // Wayland compositor's name for people, empty where none is known.
  virtual DesktopSupport support(const std::string& compositor) const = 0;
  // For the start line, where the family has means of its own: how the
  // shortcut and the keys go. Empty elsewhere.
  virtual std::string means() const { return {}; }
};

}  // namespace tidemark::linux_shell
