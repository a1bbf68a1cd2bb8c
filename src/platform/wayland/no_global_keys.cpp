#include "platform/wayland/no_global_keys.h"

namespace tidemark::wayland_shell {

Result<void> NoPortalHotKeys::register_chord(const KeyChord&, Handler) {
  return Error{"this desktop lets no program take a global shortcut: bind a key to `tidemark --toggle` in the "
               "compositor's configuration (on sway, for example: bindsym Alt+Space exec tidemark --toggle)"};
}

Result<void> NoPortalHotKeys::unregister_chord(const KeyChord&) {
  return Error{"no global shortcut is held on this desktop"};
}

}  // namespace tidemark::wayland_shell
