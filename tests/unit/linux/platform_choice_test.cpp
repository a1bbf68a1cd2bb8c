// Which platform runs: the arguments and the session decide, and every bad
// way of asking is refused with a reason.
#include <gtest/gtest.h>

#include "platform/linux/platform_choice.h"

namespace tidemark::testing {
namespace {

using linux_shell::SessionPlatform;
using wayland_shell::CompositorOffers;

CompositorOffers sway_like() {
  CompositorOffers o;
  o.wlr_data_control = o.virtual_keyboard = o.foreign_toplevel = o.layer_shell = true;
  return o;
}

TEST(PlatformChoice, TheArgumentsThenTheSessionDecide) {
  const std::optional<CompositorOffers> none;
  const CompositorOffers bare;  // a compositor without data-control
  const struct {
    std::vector<std::string> args;
    const char* display;
    const char* desktop;
    std::optional<CompositorOffers> offers;
    std::optional<SessionPlatform> platform;  // nothing: an error
    const char* said;                         // in the reason or the error
  } cases[] = {
      {{}, "", "", none, SessionPlatform::X11, "no Wayland session"},
      {{}, "wayland-1", "", sway_like(), SessionPlatform::Wayland, "data-control"},
      {{}, "wayland-1", "sway", sway_like(), SessionPlatform::Wayland, "data-control"},
      {{}, "wayland-0", "ubuntu:GNOME", bare, SessionPlatform::X11, "GNOME"},
      {{}, "wayland-0", "GNOME", sway_like(), SessionPlatform::X11, "GNOME"},
      {{}, "wayland-1", "", bare, SessionPlatform::X11, "no data-control"},
      {{}, "wayland-9", "", none, SessionPlatform::X11, "no Wayland compositor"},
      {{"--platform=x11"}, "wayland-1", "", sway_like(), SessionPlatform::X11, "--platform=x11"},
      {{"--autostart", "--platform=wayland"}, "wayland-1", "GNOME", sway_like(), SessionPlatform::Wayland, "--platform"},
      {{"--platform=wayland", "--platform=x11"}, "", "", none, SessionPlatform::X11, "--platform=x11"},
      {{"--platform=wayland"}, "", "", none, std::nullopt, "WAYLAND_DISPLAY is unset"},
      {{"--platform=wayland"}, "wayland-9", "", none, std::nullopt, "no Wayland compositor answers"},
      {{"--platform=wayland"}, "wayland-1", "", bare, std::nullopt, "no data-control"},
      {{"--platform=mir"}, "", "", none, std::nullopt, "unknown platform \"mir\""},
      {{"--platform="}, "", "", none, std::nullopt, "unknown platform \"\""},
      {{"--platform"}, "", "", none, std::nullopt, "needs a value"},
      // Only the argument itself counts, not a longer one that starts alike.
      {{"--platforms=mir"}, "", "", none, SessionPlatform::X11, "no Wayland session"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args) + " " + c.display + " " + c.desktop;
    auto choice = linux_shell::choose_platform({c.args, c.display, c.desktop, c.offers});
    if (!c.platform) {
      ASSERT_FALSE(choice.ok()) << label;
      EXPECT_NE(choice.error().find(c.said), std::string::npos) << label << ": " << choice.error();
      continue;
    }
    ASSERT_TRUE(choice.ok()) << label << ": " << choice.error();
    EXPECT_EQ(choice->platform, *c.platform) << label;
    EXPECT_NE(choice->why.find(c.said), std::string::npos) << label << ": " << choice->why;
  }
}

TEST(PlatformChoice, AGnomeWaylandSessionIsRecognisedByItsNameOrByMuttersNamesOnTheBus) {
  const CompositorOffers bare;
  const struct {
    std::vector<std::string> args;
    const char* display;
    const char* desktop;
    bool mutter_on_bus;
    bool gnome;
  } cases[] = {
      {{}, "wayland-0", "ubuntu:GNOME", false, true},
      {{}, "wayland-0", "", true, true},
      {{}, "wayland-0", "KDE", false, false},
      {{}, "", "GNOME", false, false},  // GNOME on X11: nothing of GNOME's own is needed
      {{"--platform=x11"}, "wayland-0", "GNOME", true, false},
  };
  for (const auto& c : cases) {
    linux_shell::SessionFacts facts{c.args, c.display, c.desktop, bare};
    facts.mutter_on_bus = c.mutter_on_bus;
    auto choice = linux_shell::choose_platform(facts);
    ASSERT_TRUE(choice.ok()) << choice.error();
    EXPECT_EQ(choice->gnome, c.gnome) << c.display << " " << c.desktop << " " << c.mutter_on_bus;
    EXPECT_EQ(choice->platform, SessionPlatform::X11);
  }
  const DesktopSupport s = linux_shell::gnome_desktop_support("GNOME Shell", {true, "gnome-keybinding"},
                                                              {false, "copy-only"});
  EXPECT_EQ(s.session, "Wayland");
  EXPECT_EQ(s.shortcut.reason, "gnome-keybinding");
  EXPECT_FALSE(s.double_tap.works);
  EXPECT_EQ(s.double_tap.reason, "no-global-keys");
  EXPECT_FALSE(s.paste.works);
  EXPECT_TRUE(s.place.works);
}

TEST(PlatformChoice, TheCompositorIsAskedOnlyWhenItMatters) {
  EXPECT_FALSE(linux_shell::choice_needs_compositor({}, ""));
  EXPECT_FALSE(linux_shell::choice_needs_compositor({"--platform=x11"}, ""));
  EXPECT_TRUE(linux_shell::choice_needs_compositor({}, "wayland-1"));
  EXPECT_TRUE(linux_shell::choice_needs_compositor({"--platform=wayland"}, ""));
}

TEST(PlatformChoice, CompositorNames) {
  CompositorOffers kde;
  kde.plasma_window_management = true;
  const struct {
    const char* process;
    const char* desktop;
    CompositorOffers offers;
    const char* name;
  } cases[] = {
      {"sway", "", sway_like(), "sway"},
      {"kwin_wayland", "KDE", kde, "KWin"},
      {"", "KDE", {}, "KWin"},
      {"", "Hyprland", sway_like(), "Hyprland"},
      {"", "ubuntu:GNOME", {}, "GNOME Shell"},
      {"", "", kde, "KWin"},
      {"", "", sway_like(), "a wlroots compositor"},
      {"", "", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linux_shell::compositor_name(c.process, c.desktop, c.offers), c.name) << c.process << "/" << c.desktop;
}

TEST(PlatformChoice, WhatAWaylandDesktopLetsTheProgramDo) {
  using A = DesktopAbility;
  CompositorOffers kde;
  kde.ext_data_control = kde.kde_fake_input = kde.plasma_window_management = true;
  CompositorOffers keys_only;
  keys_only.wlr_data_control = keys_only.virtual_keyboard = true;
  const struct {
    CompositorOffers offers;
    bool portal;
    A shortcut, paste, place;
    std::optional<A> desktop_paste = std::nullopt;  // what the desktop found paste can do
  } cases[] = {
      {sway_like(), false, {false, "compositor-binding"}, {true, ""}, {true, ""}},
      {kde, true, {true, "portal"}, {true, ""}, {false, "no-layer-shell"}},
      {keys_only, false, {false, "compositor-binding"}, {true, "focus-return-only"}, {false, "no-layer-shell"}},
      {CompositorOffers{}, false, {false, "compositor-binding"}, {false, "no-key-injection"}, {false, "no-layer-shell"}},
      // Keys through the RemoteDesktop portal.
      {CompositorOffers{}, true, {true, "portal"}, {true, "remote-desktop-portal"}, {false, "no-layer-shell"},
       A{true, "remote-desktop-portal"}},
  };
  auto same = [](const A& a, const A& b) { return a.works == b.works && a.reason == b.reason; };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const DesktopSupport s = linux_shell::wayland_desktop_support(c.offers, "x", c.portal, c.desktop_paste);
    EXPECT_EQ(s.session, "Wayland");
    EXPECT_EQ(s.compositor, "x");
    EXPECT_TRUE(same(s.shortcut, c.shortcut)) << i << ": " << s.shortcut.reason;
    EXPECT_TRUE(same(s.double_tap, A{false, "no-global-keys"})) << i;
    EXPECT_TRUE(same(s.paste, c.paste)) << i << ": " << s.paste.reason;
    EXPECT_TRUE(same(s.place, c.place)) << i << ": " << s.place.reason;
  }
}

}  // namespace
}  // namespace tidemark::testing
