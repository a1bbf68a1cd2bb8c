#include "platform/wayland/facilities.h"

#include "platform/linux/no_key_observer.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/portal_hotkeys.h"
#include "platform/linux/portal_keyboard.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/desktop.h"
#include "platform/wayland/no_global_keys.h"

namespace tidemark::wayland_shell {

namespace {

class WaylandFacilities final : public linux_shell::Facilities {
 public:
  WaylandFacilities(const CompositorOffers& offers, const std::string& display_name)
      : offers_(offers), clipboard_(display_name), desktop_(offers, display_name, portal_keys(offers)) {
    // The desktop's shortcut service where it has one; otherwise every chord
    // is refused with the way to bind one in the compositor.
    if (linux_shell::PortalHotKeys::available()) {
      hotkeys_ = std::make_unique<linux_shell::PortalHotKeys>();
      portal_ = true;
    } else {
      hotkeys_ = std::make_unique<NoPortalHotKeys>();
    }
  }
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return *hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }
  DesktopSupport support(const std::string& compositor) const override {
    return linux_shell::wayland_desktop_support(offers_, compositor, portal_, desktop_.paste_ability());
  }

 private:
  // The desktop's RemoteDesktop portal where the compositor gives this
  // program no keys of its own (KWin without the desktop entry's grant).
  // Opened now: a dialog the desktop shows for it comes at start, not in the
  // middle of the first paste.
  static std::unique_ptr<linux_shell::PortalKeyboard> portal_keys(const CompositorOffers& offers) {
    if (offers.virtual_keyboard || offers.kde_fake_input || !linux_shell::PortalKeyboard::available()) return nullptr;
    auto keys = std::make_unique<linux_shell::PortalKeyboard>(std::string{}, linux_shell::PortalKeyboard::Limits{},
                                                              linux_shell::PortalKeyboard::default_token_file());
    keys->open_soon();
    return keys;
  }

  const CompositorOffers offers_;
  WaylandClipboard clipboard_;
  WaylandDesktop desktop_;
  std::unique_ptr<HotKeys> hotkeys_;
  bool portal_ = false;
  linux_shell::NoKeyObserver key_observer_;
};

}  // namespace

std::unique_ptr<linux_shell::Facilities> make_wayland_facilities(const CompositorOffers& offers,
                                                                 const std::string& display_name) {
  return std::make_unique<WaylandFacilities>(offers, display_name);
}

}  // namespace tidemark::wayland_shell
