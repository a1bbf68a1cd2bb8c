#pragma once
// The X11 family's facility set: the clipboard through XFixes, the window in
// front and Ctrl+V through XTest, the shortcut as an X grab, the key observer
// through XInput.
#include <memory>

#include "platform/linux/facilities.h"

namespace tidemark::x11_shell {

// In a Wayland session (XWayland) the clipboard's X owner may stand for a
// Wayland program: `wayland_session` names no program there.
std::unique_ptr<linux_shell::Facilities> make_x11_facilities(bool wayland_session);

}  // namespace tidemark::x11_shell
