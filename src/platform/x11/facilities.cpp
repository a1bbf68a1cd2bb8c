#include "platform/x11/facilities.h"

#include "platform/x11/clipboard.h"
#include "platform/x11/desktop.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/key_observer.h"

namespace tidemark::x11_shell {

namespace {

class X11Facilities final : public linux_shell::Facilities {
 public:
  explicit X11Facilities(bool wayland_session) : clipboard_(!wayland_session) {}
  Clipboard& clipboard() override { return clipboard_; }
  Desktop& desktop() override { return desktop_; }
  HotKeys& hotkeys() override { return hotkeys_; }
  KeyObserver& key_observer() override { return key_observer_; }
  DesktopSupport support(const std::string&) const override {
    DesktopSupport s;
    s.session = "X11";
    return s;
  }

 private:
  X11Clipboard clipboard_;
  X11Desktop desktop_;
  X11HotKeys hotkeys_;
  X11KeyObserver key_observer_;
};

}  // namespace

std::unique_ptr<linux_shell::Facilities> make_x11_facilities(bool wayland_session) {
  return std::make_unique<X11Facilities>(wayland_session);
}

}  // namespace tidemark::x11_shell
