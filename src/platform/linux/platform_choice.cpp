#include "platform/linux/platform_choice.h"

#include <string_view>

namespace tidemark::linux_shell {

namespace {

constexpr std::string_view PLATFORM_ARG = "--platform";

bool is_platform_arg(const std::string& a) {
  return a.rfind(PLATFORM_ARG, 0) == 0 && (a.size() == PLATFORM_ARG.size() || a[PLATFORM_ARG.size()] == '=');
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool desktop_is(const std::string& current_desktop, std::string_view name) {
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

std::string display_text(const std::string& wayland_display) {
  return wayland_display.empty() ? "WAYLAND_DISPLAY is unset" : "WAYLAND_DISPLAY=" + wayland_display;
}

}  // namespace

bool choice_needs_compositor(const std::vector<std::string>& args, const std::string& wayland_display) {
  if (!wayland_display.empty()) return true;
  for (const auto& a : args)
    if (a == "--platform=wayland") return true;
  return false;
}

Result<PlatformChoice> choose_platform(const SessionFacts& facts) {
  std::optional<std::string> asked;  // the last --platform wins
  for (const auto& a : facts.args) {
    if (!is_platform_arg(a)) continue;
    if (a.size() == PLATFORM_ARG.size())
      return Error{"--platform needs a value: --platform=x11 or --platform=wayland"};
    asked = a.substr(PLATFORM_ARG.size() + 1);
  }
  if (asked) {
    if (*asked == "x11") return PlatformChoice{SessionPlatform::X11, "asked for with --platform=x11"};
    if (*asked != "wayland")
      return Error{"unknown platform \"" + *asked + "\": use --platform=x11 or --platform=wayland"};
    if (!facts.offers)
      return Error{"--platform=wayland: no Wayland compositor answers (" + display_text(facts.wayland_display) + ")"};
    if (!facts.offers->data_control())
      return Error{"--platform=wayland: the compositor (" + display_text(facts.wayland_display) +
                   ") offers no data-control, without which no program can watch the clipboard"};
    return PlatformChoice{SessionPlatform::Wayland, "asked for with --platform=wayland"};
  }
  if (facts.wayland_display.empty()) return PlatformChoice{SessionPlatform::X11, "no Wayland session"};
  if (desktop_is(facts.current_desktop, "GNOME") || facts.mutter_on_bus)
    return PlatformChoice{SessionPlatform::X11, "GNOME keeps X11 through XWayland", true};
  if (!facts.offers) return PlatformChoice{SessionPlatform::X11, "no Wayland compositor answers"};
  if (!facts.offers->data_control())
    return PlatformChoice{SessionPlatform::X11, "the compositor offers no data-control; X11 through XWayland"};
  return PlatformChoice{SessionPlatform::Wayland, "the compositor offers data-control"};
}

std::string compositor_name(const std::string& server_process, const std::string& current_desktop,
                            const wayland_shell::CompositorOffers& offers) {
  if (server_process == "kwin_wayland" || server_process == "kwin_wayland_wr") return "KWin";
  if (server_process == "gnome-shell") return "GNOME Shell";
  if (!server_process.empty()) return server_process;
  if (desktop_is(current_desktop, "KDE")) return "KWin";
  if (desktop_is(current_desktop, "GNOME")) return "GNOME Shell";
  if (!current_desktop.empty()) return current_desktop.substr(0, current_desktop.find(':'));
  if (offers.kde_fake_input || offers.plasma_window_management) return "KWin";
  if (offers.layer_shell || offers.foreign_toplevel || offers.wlr_data_control) return "a wlroots compositor";
  return {};
}

DesktopSupport wayland_desktop_support(const wayland_shell::CompositorOffers& offers, std::string compositor,
                                       bool portal_shortcuts, std::optional<DesktopAbility> paste) {
  DesktopSupport s;
  s.session = "Wayland";
  s.compositor = std::move(compositor);
  s.shortcut = portal_shortcuts ? DesktopAbility{true, "portal"} : DesktopAbility{false, "compositor-binding"};
  s.double_tap = {false, "no-global-keys"};
  s.paste = paste ? *paste : wayland_shell::paste_ability(offers);
  s.place = offers.layer_shell ? DesktopAbility{} : DesktopAbility{false, "no-layer-shell"};
  return s;
}

DesktopSupport gnome_desktop_support(std::string compositor, DesktopAbility shortcut, DesktopAbility paste) {
  DesktopSupport s;
  s.session = "Wayland";
  s.compositor = std::move(compositor);
  s.shortcut = std::move(shortcut);
  s.double_tap = {false, "no-global-keys"};
  s.paste = std::move(paste);
  return s;
}

}  // namespace tidemark::linux_shell
