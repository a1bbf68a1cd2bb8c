#pragma once
// The window in front and synthesised keys on a Wayland compositor. The
// window list comes from zwlr_foreign_toplevel_manager_v1 (wlroots) or
// org_kde_plasma_window_management (KWin), keys from zwp_virtual_keyboard_v1
// (wlroots) or org_kde_kwin_fake_input (KWin), and where neither is offered
// from the desktop's RemoteDesktop portal when it is given one. KWin offers
// its two only to programs whose desktop entry lists them in
// X-KDE-Wayland-Interfaces. One
// connection of its own with one thread for its events; the window list is
// followed from its events, so nothing polls.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/wayland/compositor.h"
#include "platform/linux/portal_keyboard.h"

namespace tidemark::wayland_shell {

class WaylandDesktop : public Desktop {
 public:
  // The compositor named by WAYLAND_DISPLAY, or the one given; `offers` is
  // what it was found to offer this program. `portal_keys`: the keys' road
  // where the compositor offers this program none of its own.
  explicit WaylandDesktop(const CompositorOffers& offers, std::string display_name = {},
                          std::unique_ptr<linux_shell::PortalKeyboard> portal_keys = nullptr);
  ~WaylandDesktop() override;
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // The toplevel of another program that was last reported active; never
  // this program's own windows. Nothing without a window list.
  std::optional<WindowHandle> foreground_window() override;
  std::optional<WindowHandle> polled_foreground_window() override { return foreground_window(); }
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  // Asks the compositor to activate the window; the first key of the next
  // paste waits (a while at most) until it is active.
  void bring_to_front(WindowHandle w) override;
  void send_key(SynthKey key, bool down) override;
  // False without a window list.
  bool watch_foreground(std::function<void()> changed) override;
  bool follows_windows() override { return offers_.foreign_toplevel || offers_.plasma_window_management; }

  // What paste can do here: works "" (keys and a window list), works
  // "focus-return-only" (keys, no window list), works
  // "remote-desktop-portal" (keys from the portal) or not works
  // "no-key-injection" (no keys, or the portal refused them).
  DesktopAbility paste_ability() const;
  bool sends_keys() override { return paste_ability().works; }

  // The longest the first key of a paste waits for its window to be active.
  static constexpr int ACTIVATION_WAIT_MS = 2000;

  struct Connection;

 private:
  Connection& connection();
  bool wait_for_paste_target(Connection& c);
  void send_portal_key(std::uint32_t code, bool down);

  CompositorOffers offers_;
  std::string display_name_;
  std::unique_ptr<Connection> connection_;
  std::once_flag connect_once_;
  std::unique_ptr<linux_shell::PortalKeyboard> portal_keys_;
  std::mutex portal_mutex_;
  std::set<std::uint32_t> portal_held_;  // keys the portal has down now
  bool portal_failed_ = false;           // this paste's first key did not go
};

}  // namespace tidemark::wayland_shell
