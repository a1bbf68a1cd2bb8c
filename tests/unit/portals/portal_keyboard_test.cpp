// PortalKeyboard, and a paste through it by WaylandDesktop, against a portal
// double on a private bus of the test's own (never the machine's). The
// desktop is given no compositor, so the portal is its only road for keys.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wayland/desktop.h"
#include "platform/linux/portal_keyboard.h"
#include "portal_double.h"

namespace tidemark::wayland_shell {
namespace {

using testing::PortalDouble;
using Keys = std::vector<std::pair<int, unsigned>>;

// evdev: Left Control 29, V 47; 1 pressed, 0 released.
const Keys CTRL_V{{29, 1}, {47, 1}, {47, 0}, {29, 0}};

void paste(Desktop& d) {
  d.send_key(SynthKey::Control, true);
  d.send_key(SynthKey::V, true);
  d.send_key(SynthKey::V, false);
  d.send_key(SynthKey::Control, false);
}

template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool same(const DesktopAbility& a, const DesktopAbility& b) { return a.works == b.works && a.reason == b.reason; }

class PortalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    desktop_.reset();
    portal_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  // A desktop whose compositor offers nothing (there is none at that name),
  // with the portal's keyboard as the road for keys.
  linux_shell::PortalKeyboard& start(unsigned version, unsigned start_response,
                        std::chrono::milliseconds start_limit = std::chrono::seconds(10), std::string token_file = {}) {
    portal_ = std::make_unique<PortalDouble>(address_);
    portal_->set_remote_desktop(version, start_response);
    linux_shell::PortalKeyboard::Limits limits;
    limits.start = start_limit;
    auto keys = std::make_unique<linux_shell::PortalKeyboard>(address_, limits, std::move(token_file));
    linux_shell::PortalKeyboard& ref = *keys;
    desktop_ = std::make_unique<WaylandDesktop>(CompositorOffers{}, "tidemark-test-no-compositor", std::move(keys));
    return ref;
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::unique_ptr<PortalDouble> portal_;
  std::unique_ptr<WaylandDesktop> desktop_;
};

TEST(PortalPasteAbility, ThePortalIsTheRoadOnlyWhereTheCompositorGivesNoKeys) {
  const struct {
    CompositorOffers offers;
    bool portal;
    DesktopAbility expected;
  } cases[] = {
      {{}, true, {true, "remote-desktop-portal"}},
      {{.plasma_window_management = true}, true, {true, "remote-desktop-portal"}},
      {{}, false, {false, "no-key-injection"}},
      {{.kde_fake_input = true}, true, {true, "focus-return-only"}},
      {{.virtual_keyboard = true, .foreign_toplevel = true}, true, {true, ""}},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same(paste_ability(c.offers, c.portal), c.expected)) << c.offers.describe() << " " << c.portal;
}

TEST_F(PortalKeyboardTest, AvailableOnlyWhereAPortalOffersAKeyboard) {
  EXPECT_FALSE(linux_shell::PortalKeyboard::available(address_));
  portal_ = std::make_unique<PortalDouble>(address_);
  EXPECT_TRUE(linux_shell::PortalKeyboard::available(address_));
}

TEST_F(PortalKeyboardTest, PastesSendCtrlVInOrderThroughOneSession) {
  linux_shell::PortalKeyboard& keys = start(2, 0);
  EXPECT_TRUE(same(desktop_->paste_ability(), {true, "remote-desktop-portal"}));
  paste(*desktop_);
  EXPECT_EQ(portal_->keys(), CTRL_V);
  paste(*desktop_);
  Keys twice = CTRL_V;
  twice.insert(twice.end(), CTRL_V.begin(), CTRL_V.end());
  EXPECT_EQ(portal_->keys(), twice);
  EXPECT_EQ(portal_->remote_starts(), 1) << "the session is kept between pastes";
  ASSERT_EQ(portal_->selections().size(), 1u);
  EXPECT_EQ(portal_->selections()[0].types, 1u) << "a keyboard only";
  EXPECT_TRUE(keys.session_open());
}

// Refused or cancelled: asked once, said once, and paste only sets the
// clipboard from then on. Never answered: the wait ends, and the next paste
// asks again.
TEST_F(PortalKeyboardTest, AStartThatIsNotGrantedLeavesPasteClipboardOnly) {
  const struct {
    unsigned response;
    const char* says;
    bool asked_again;
  } cases[] = {
      {1, "cancelled", false},
      {2, "refused", false},
      {PortalDouble::NO_ANSWER, "no answer", true},
  };
  for (const auto& c : cases) {
    linux_shell::PortalKeyboard& keys = start(2, c.response, std::chrono::seconds(1));
    const auto opened = keys.open();
    ASSERT_FALSE(opened) << c.response;
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << opened.error();
    paste(*desktop_);
    EXPECT_TRUE(portal_->keys().empty()) << c.response;
    EXPECT_FALSE(keys.session_open());
    EXPECT_EQ(portal_->remote_starts(), c.asked_again ? 2 : 1) << c.response;
    EXPECT_TRUE(same(desktop_->paste_ability(), c.asked_again ? DesktopAbility{true, "remote-desktop-portal"}
                                                              : DesktopAbility{false, "no-key-injection"}))
        << c.response;
    desktop_.reset();
    portal_.reset();
  }
}

// Where the portal can keep the user's permission (version 2), the reopened
// session brings back the token of the first; version 1 is asked for none.
TEST_F(PortalKeyboardTest, ASessionThePortalClosedIsReopenedOnTheNextPaste) {
  for (unsigned version : {1u, 2u}) {
    linux_shell::PortalKeyboard& keys = start(version, 0);
    paste(*desktop_);
    ASSERT_TRUE(portal_->close_remote_session());
    EXPECT_TRUE(eventually([&] { return !keys.session_open(); })) << "the Closed signal was not noticed";
    paste(*desktop_);
    Keys twice = CTRL_V;
    twice.insert(twice.end(), CTRL_V.begin(), CTRL_V.end());
    EXPECT_EQ(portal_->keys(), twice) << version;
    EXPECT_EQ(portal_->remote_starts(), 2) << version;
    const auto selections = portal_->selections();
    ASSERT_EQ(selections.size(), 2u);
    for (const auto& s : selections) {
      EXPECT_EQ(s.persist, version >= 2) << version;
      if (s.persist) {
        EXPECT_EQ(s.persist_mode, 2u);
      }
    }
    EXPECT_EQ(selections[0].restore_token, "");
    EXPECT_EQ(selections[1].restore_token, version >= 2 ? "restore-1" : "") << version;
    desktop_.reset();
    portal_.reset();
  }
}

// The next run brings the permission the portal gave this one: no dialog.
TEST_F(PortalKeyboardTest, TheRestoreTokenIsKeptForTheNextRunWhereOnlyTheUserReadsIt) {
  const std::string dir = ::testing::TempDir() + "portal-token-" + std::to_string(::getpid());
  const std::string file = dir + "/tidemark/remote-desktop-token";
  for (int run = 1; run <= 2; ++run) {
    start(2, 0, std::chrono::seconds(10), file);
    paste(*desktop_);
    const auto selections = portal_->selections();
    ASSERT_EQ(selections.size(), 1u) << run;
    EXPECT_EQ(selections[0].restore_token, run == 1 ? "" : "restore-1") << run;
    desktop_.reset();
    portal_.reset();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tidemark::wayland_shell
