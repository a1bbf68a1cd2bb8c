#pragma once
// Which platform runs, decided once at start from the arguments and the
// session, and what a Wayland desktop lets the program do. Pure functions:
// the shell gathers the facts (environment, the compositor's offers) first.
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"
#include "platform/wayland/compositor.h"

namespace tidemark::linux_shell {

enum class SessionPlatform { X11, Wayland };

struct SessionFacts {
  std::vector<std::string> args;  // the program path excepted
  std::string wayland_display;    // WAYLAND_DISPLAY; empty when unset
  std::string current_desktop;    // XDG_CURRENT_DESKTOP
  // What the compositor offers; nothing when none answered or none was asked.
  std::optional<wayland_shell::CompositorOffers> offers;
  // mutter's own D-Bus names are on the session bus (asked only where the
  // desktop's name does not already say GNOME).
  bool mutter_on_bus = false;
};

struct PlatformChoice {
  SessionPlatform platform = SessionPlatform::X11;
  std::string why;  // a few words for the start line
  // A GNOME Wayland session: X11 through XWayland, with GNOME's own means
  // for the shortcut and the keys.
  bool gnome = false;
};

// True when the choice depends on what the compositor offers: a Wayland
// session, or --platform=wayland.
bool choice_needs_compositor(const std::vector<std::string>& args, const std::string& wayland_display);

// --platform=x11|wayland decides; else a Wayland session whose compositor
// offers data-control runs Wayland, GNOME (by XDG_CURRENT_DESKTOP or mutter's
// names on the bus) keeps X11 through XWayland with its own means, and
// everything else runs X11. A bad --platform, or --platform=wayland where no
// compositor with data-control answers, is an error that says so.
Result<PlatformChoice> choose_platform(const SessionFacts& facts);

// The compositor's name for people: from the name of the process serving the
// display where it is known ("sway", "kwin_wayland"), else from
// XDG_CURRENT_DESKTOP, else from what only one family offers; empty when
// nothing tells.
std::string compositor_name(const std::string& server_process, const std::string& current_desktop,
                            const wayland_shell::CompositorOffers& offers);

// What the Wayland platform can do with what this compositor offers.
// portal_shortcuts: the desktop's shortcut service grants global shortcuts.
// paste: what the desktop found paste can do, where it differs from what the
// offers alone say (keys through the RemoteDesktop portal).
DesktopSupport wayland_desktop_support(const wayland_shell::CompositorOffers& offers, std::string compositor,
                                       bool portal_shortcuts, std::optional<DesktopAbility> paste = std::nullopt);

// The same on a GNOME Wayland session: the shortcut and paste as the
// desktop found them; the window is placed where asked (XWayland).
DesktopSupport gnome_desktop_support(std::string compositor, DesktopAbility shortcut, DesktopAbility paste);

}  // namespace tidemark::linux_shell
