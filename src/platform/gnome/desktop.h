#pragma once
// The window in front and synthesised keys on a GNOME Wayland session, where
// the program runs on X11 through XWayland. GNOME tells no client which
// window is in front (XWayland sees only its own windows), so nothing is
// followed: a paste relies on GNOME giving the focus back to the window the
// launcher came over. Keys go through mutter's remote desktop, else the
// RemoteDesktop portal; with neither, none can be typed and a paste leaves
// the entry on the clipboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/gnome/mutter_keyboard.h"
#include "platform/platform.h"
#include "platform/linux/portal_keyboard.h"

namespace tidemark::gnome_shell {

class GnomeDesktop : public Desktop {
 public:
  // keys_up: whether no key of the user's is down now. v_key: the evdev code
  // of the key to press for V where some layout of the user's has no v (a
  // Russian one beside a US one): mutter looks a keysym up in the current
  // layout only and drops what it does not find there, while a key pressed
  // by its code types in any layout, and programs match Ctrl+V across
  // layouts. Nothing where the keysym is found in every layout (Dvorak
  // too). Either road, and v_key, may be missing.
  GnomeDesktop(std::unique_ptr<MutterKeyboard> mutter, std::unique_ptr<linux_shell::PortalKeyboard> portal,
               std::function<bool()> keys_up, std::function<std::optional<std::uint32_t>()> v_key = {});

  std::optional<WindowHandle> foreground_window() override { return std::nullopt; }
  bool is_minimized(WindowHandle) override { return false; }
  void restore(WindowHandle) override {}
  void bring_to_front(WindowHandle) override {}
  // The first key of a paste waits (KEYS_UP_WAIT_MS at most) until the user
  // has let go of every key: a digit still down would join the Ctrl+V.
  void send_key(SynthKey key, bool down) override;
  // Nothing to follow, and nothing to poll for.
  bool watch_foreground(std::function<void()>) override { return true; }
  bool follows_windows() override { return false; }
  bool sends_keys() override { return paste_ability().works; }

  // works "mutter-remote-desktop", works "remote-desktop-portal", or not
  // works "copy-only".
  DesktopAbility paste_ability() const;

  static constexpr int KEYS_UP_WAIT_MS = 1000;
  static constexpr int KEYS_UP_STEP_MS = 20;

 private:
  Result<void> press(SynthKey key, bool down);

  std::unique_ptr<MutterKeyboard> mutter_;
  std::unique_ptr<linux_shell::PortalKeyboard> portal_;
  std::function<bool()> keys_up_;
  std::function<std::optional<std::uint32_t>()> v_key_;
  std::mutex mutex_;
  std::optional<std::uint32_t> v_code_;  // how the V now down was pressed
  std::set<SynthKey> held_;  // keys this program has down now
  bool failed_ = false;      // this paste's first key did not go
};

}  // namespace tidemark::gnome_shell
