#pragma once
// The GNOME family's facility set on a GNOME Wayland session: the X11 set
// through XWayland (mutter bridges the clipboard and places X11 windows where
// asked), with GNOME's own means for what XWayland cannot reach: the shortcut
// (the desktop's shortcut portal, else a GNOME custom keybinding, else an X11
// grab) and the keys (mutter's remote desktop, else the RemoteDesktop portal,
// else a copy-only paste).
#include <memory>

#include "platform/linux/facilities.h"

namespace tidemark::gnome_shell {

// keys: whether to look for a way to type keys at all (the tests' way to see
// the copy-only paste on a desktop that has keys is false).
std::unique_ptr<linux_shell::Facilities> make_gnome_facilities(bool keys = true);

}  // namespace tidemark::gnome_shell
