// Keys on a GNOME Wayland session: Ctrl+V through mutter's remote desktop
// (a double on a private bus) once every key of the user's is up, and
// where no road for keys exists, a desktop that says so instead of
// pretending to type.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "mutter_double.h"
#include "platform/gnome/desktop.h"

namespace tidemark::testing {
namespace {

using gnome_shell::GnomeDesktop;
using gnome_shell::MutterKeyboard;

void paste(GnomeDesktop& d) {
  d.send_key(SynthKey::Control, true);
  d.send_key(SynthKey::V, true);
  d.send_key(SynthKey::V, false);
  d.send_key(SynthKey::Control, false);
}

TEST(GnomeDesktop, CtrlVGoesThroughMutterOnceEveryKeyIsUp) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  const std::string address = g_test_dbus_get_bus_address(bus);
  {
    MutterDouble mutter(address);
    std::atomic<int> asked{0};
    // The user's digit is still down for the first three looks.
    GnomeDesktop desktop(std::make_unique<MutterKeyboard>(address), nullptr, [&] { return ++asked > 3; });
    EXPECT_TRUE(desktop.sends_keys());
    EXPECT_EQ(desktop.paste_ability().reason, "mutter-remote-desktop");
    EXPECT_FALSE(desktop.follows_windows());
    paste(desktop);
    EXPECT_EQ(asked.load(), 4);  // asked before the first key only
    EXPECT_EQ(mutter.keys(),
              (std::vector<std::string>{"1:sym:ffe3:down", "1:sym:76:down", "1:sym:76:up", "1:sym:ffe3:up"}));
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// A layout without v (Russian beside US): mutter would drop the keysym, so V
// goes by the key's code, pressed and released alike; Ctrl stays a keysym.
TEST(GnomeDesktop, WhereALayoutLacksVItIsPressedByItsKeyCode) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  const std::string address = g_test_dbus_get_bus_address(bus);
  {
    MutterDouble mutter(address);
    std::optional<std::uint32_t> v_key = 47;  // KEY_V
    GnomeDesktop desktop(std::make_unique<MutterKeyboard>(address), nullptr, [] { return true; }, [&] { return v_key; });
    desktop.send_key(SynthKey::Control, true);
    desktop.send_key(SynthKey::V, true);
    v_key.reset();  // the layouts changed meanwhile: the release still matches the press
    desktop.send_key(SynthKey::V, false);
    desktop.send_key(SynthKey::Control, false);
    paste(desktop);
    EXPECT_EQ(mutter.keys(), (std::vector<std::string>{"1:sym:ffe3:down", "1:code:2f:down", "1:code:2f:up",
                                                       "1:sym:ffe3:up", "1:sym:ffe3:down", "1:sym:76:down",
                                                       "1:sym:76:up", "1:sym:ffe3:up"}));
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

TEST(GnomeDesktop, WithoutAnyRoadForKeysAPasteIsCopyOnly) {
  GnomeDesktop desktop(nullptr, nullptr, [] { return true; });
  EXPECT_FALSE(desktop.sends_keys());
  EXPECT_FALSE(desktop.paste_ability().works);
  EXPECT_EQ(desktop.paste_ability().reason, "copy-only");
  paste(desktop);  // says so on stderr, and nothing else happens
}

}  // namespace
}  // namespace tidemark::testing
