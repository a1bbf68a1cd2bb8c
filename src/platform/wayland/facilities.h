#pragma once
// The Wayland family's facility set: the clipboard through data-control, the
// desktop through foreign-toplevel or KDE's window management and a virtual
// keyboard or KDE's fake input (else the RemoteDesktop portal), the shortcut
// through the desktop's shortcut portal or refused with the way to bind one.
#include <memory>
#include <string>

#include "platform/linux/facilities.h"
#include "platform/wayland/compositor.h"

namespace tidemark::wayland_shell {

std::unique_ptr<linux_shell::Facilities> make_wayland_facilities(const CompositorOffers& offers,
                                                                 const std::string& display_name);

}  // namespace tidemark::wayland_shell
