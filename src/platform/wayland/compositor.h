#pragma once
// What a Wayland compositor offers clients, read from its registry: the
// start decides from it which platform runs, and says it once.
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tidemark::wayland_shell {

struct CompositorOffers {
  bool ext_data_control = false;          // ext_data_control_manager_v1
  bool wlr_data_control = false;          // zwlr_data_control_manager_v1
  bool virtual_keyboard = false;          // zwp_virtual_keyboard_manager_v1
  bool foreign_toplevel = false;          // zwlr_foreign_toplevel_manager_v1
  bool layer_shell = false;               // zwlr_layer_shell_v1
  bool kde_fake_input = false;            // org_kde_kwin_fake_input
  bool plasma_window_management = false;  // org_kde_plasma_window_management

  // The clipboard can be watched, read and written without the focus.
  bool data_control() const { return ext_data_control || wlr_data_control; }
  // One line for the log: "data-control (ext), virtual keyboard, ..." or "none of ...".
  std::string describe() const;
};

// What a paste can do there: works "" (keys and a window list), works
// "focus-return-only" (keys, no window list), works "remote-desktop-portal"
// (neither keys nor a window list of the compositor's, but the desktop's
// RemoteDesktop portal sends the keys) or not works "no-key-injection".
inline DesktopAbility paste_ability(const CompositorOffers& offers, bool portal_keys = false) {
  if (!offers.virtual_keyboard && !offers.kde_fake_input)
    return portal_keys ? DesktopAbility{true, "remote-desktop-portal"} : DesktopAbility{false, "no-key-injection"};
  if (!offers.foreign_toplevel && !offers.plasma_window_management) return {true, "focus-return-only"};
  return {true, ""};
}

// Nothing when no compositor answers at that name (WAYLAND_DISPLAY when empty).
std::optional<CompositorOffers> probe_compositor(const std::string& display_name = {});

}  // namespace tidemark::wayland_shell
