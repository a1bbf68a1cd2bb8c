#include "platform/gnome/facilities.h"

#include <glib.h>

#include <string>
#include <utility>

#include "platform/gnome/desktop.h"
#include "platform/gnome/keybinding_hotkeys.h"
#include "platform/gnome/mutter_keyboard.h"
#include "platform/linux/no_key_observer.h"
#include "platform/linux/own_program.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/portal_hotkeys.h"
#include "platform/linux/portal_keyboard.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/desktop.h"
#include "platform/x11/hotkeys.h"

namespace tidemark::gnome_shell {

namespace {

class GnomeFacilities final : public linux_shell::Facilities {
 public:
  struct KeyRoads {
    std::unique_ptr<MutterKeyboard> mutter;
    std::unique_ptr<linux_shell::PortalKeyboard> portal;
  };
  explicit GnomeFacilities(bool keys) : GnomeFacilities(keys ? key_roads() : KeyRoads{}) {}
  explicit GnomeFacilities(KeyRoads roads) : desktop_(std::move(roads.mutter), std::move(roads.portal), x11_shell::no_key_down, [] {
        // XWayland has the user's layouts, as mutter gives them to it.
        constexpr unsigned long KEYSYM_V = 0x0076;
        return x11_shell::key_missing_from_a_group(KEYSYM_V);
      }) {
    // GNOME's own custom keybinding first: it works on every GNOME, asks
    // nothing, and its conflict check knows GNOME's own bindings (GNOME's
    // portal reports its window menu's Alt+Space as free). The shortcut
    // service only where GNOME's keybinding schema is missing, falling back
    // to an X11 grab, which fires only while an X11 window has the focus.
    if (GnomeKeybindingHotKeys::available()) {
      const std::string program = linux_shell::own_program_path().string();
      gchar* quoted = g_shell_quote(program.c_str());
      hotkeys_ = std::make_unique<GnomeKeybindingHotKeys>(std::string(quoted) + " --toggle");
      g_free(quoted);
      shortcut_ = {true, "gnome-keybinding"};
    } else if (linux_shell::PortalHotKeys::available()) {
      auto portal = std::make_unique<linux_shell::PortalOrElseHotKeys>(
          std::make_unique<linux_shell::PortalHotKeys>(), std::make_unique<x11_shell::X11HotKeys>(),
          "the shortcut is now an X11 grab, which fires only while an X11 window has the focus");
      portal_ = portal.get();
      hotkeys_ = std::move(portal);
      shortcut_ = {true, "portal"};
    } else {
      hotkeys_ = std::make_unique<x11_shell::X11HotKeys>();
      shortcut_ = {true, "xwayland-only"};
    }
  }
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return *hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }
  DesktopSupport support(const std::string& compositor) const override {
    return linux_shell::gnome_desktop_support(compositor.empty() ? "GNOME Shell" : compositor, shortcut(),
                                              desktop_.paste_ability());
  }

  std::string means() const override {
    const std::string how = shortcut().reason;
    std::string s = how == "portal"             ? "the shortcut through the desktop's shortcut service"
                    : how == "gnome-keybinding" ? "the shortcut as a GNOME custom keybinding running --toggle"
                                                : "the shortcut only while an X11 window has the focus";
    const auto paste = desktop_.paste_ability();
    s += paste.reason == "mutter-remote-desktop"   ? "; keys through mutter's remote desktop"
         : paste.reason == "remote-desktop-portal" ? "; keys through the RemoteDesktop portal"
                                                   : "; no way to type keys: a paste leaves the entry on the clipboard";
    return s;
  }

 private:
  // Mutter's own door first; the portal is asked only where that is closed,
  // and opened now, so that its dialog comes at start, not in the middle of
  // the first paste.
  static KeyRoads key_roads() {
    KeyRoads roads;
    if (MutterKeyboard::available()) {
      roads.mutter = std::make_unique<MutterKeyboard>();
    } else if (linux_shell::PortalKeyboard::available()) {
      roads.portal = std::make_unique<linux_shell::PortalKeyboard>(
          std::string{}, linux_shell::PortalKeyboard::Limits{}, linux_shell::PortalKeyboard::default_token_file());
      roads.portal->open_soon();
    }
    return roads;
  }

  // As far as the registrar has got: a portal that failed left the X11 grab.
  DesktopAbility shortcut() const {
    if (portal_ && portal_->fell_back()) return {true, "xwayland-only"};
    return shortcut_;
  }

  x11_shell::X11Clipboard clipboard_{false};
  GnomeDesktop desktop_;
  std::unique_ptr<HotKeys> hotkeys_;
  DesktopAbility shortcut_;
  const linux_shell::PortalOrElseHotKeys* portal_ = nullptr;  // in hotkeys_, where the portal is used
  linux_shell::NoKeyObserver key_observer_;
};

}  // namespace

std::unique_ptr<linux_shell::Facilities> make_gnome_facilities(bool keys) {
  return std::make_unique<GnomeFacilities>(keys);
}

}  // namespace tidemark::gnome_shell
