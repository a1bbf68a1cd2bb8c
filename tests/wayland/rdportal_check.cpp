// Pastes once through the session's RemoteDesktop portal, as the program does
// where the compositor gives it no keys of its own: Ctrl+V into whatever
// window has the focus. One line each for what the compositor offers, the
// portal, the session and what paste can do:
//   rdportal_check [TOKEN_FILE]
// With TOKEN_FILE, the portal's restore token is kept there, so that a
// second run asks the person nothing where the portal can remember.
// Exit status 0 when the keys went; 2 without a portal; 3 when the
// compositor offers this program keys of its own (nothing to check then).
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/wayland/compositor.h"
#include "platform/wayland/desktop.h"
#include "platform/linux/portal_bus.h"
#include "platform/linux/portal_keyboard.h"

using namespace tidemark;
using namespace tidemark::wayland_shell;

int main(int argc, char** argv) {
  const auto offers = probe_compositor();
  if (!offers) {
    std::puts("no Wayland compositor");
    return 2;
  }
  std::printf("offers: %s\n", offers->describe().c_str());
  if (offers->virtual_keyboard || offers->kde_fake_input) {
    std::puts("the compositor offers this program keys of its own");
    return 3;
  }
  if (!linux_shell::PortalKeyboard::available()) {
    std::puts("no RemoteDesktop portal with a keyboard on the session bus");
    return 2;
  }
  std::puts("portal: RemoteDesktop available");
  if (linux_shell::VariantRef v = linux_shell::portal_property({}, "org.freedesktop.portal.RemoteDesktop", "version", std::chrono::seconds(5));
      v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32))
    std::printf("portal: version %u\n", g_variant_get_uint32(v.get()));
  std::fflush(stdout);
  auto keys = std::make_unique<linux_shell::PortalKeyboard>(std::string{}, linux_shell::PortalKeyboard::Limits{},
                                                           argc > 1 ? std::string(argv[1]) : std::string{});
  linux_shell::PortalKeyboard& portal = *keys;
  WaylandDesktop desktop(*offers, {}, std::move(keys));
  if (auto opened = portal.open(); !opened) {
    std::printf("session: %s\n", opened.error().c_str());
    return 1;
  }
  std::puts("session: started");
  const DesktopAbility paste = desktop.paste_ability();
  std::printf("paste: %s %s\n", paste.works ? "works" : "not works", paste.reason.c_str());
  std::fflush(stdout);
  desktop.send_key(SynthKey::Control, true);
  desktop.send_key(SynthKey::V, true);
  desktop.send_key(SynthKey::V, false);
  desktop.send_key(SynthKey::Control, false);
  std::puts(portal.session_open() ? "keys: sent" : "keys: the session ended");
  return portal.session_open() ? 0 : 1;
}
