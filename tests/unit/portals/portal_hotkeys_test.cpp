// PortalHotKeys against a portal double on a private bus of the test's own
// (never the machine's), and the chord-to-trigger translation.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/portal_hotkeys.h"
#include "portal_double.h"

namespace tidemark::wayland_shell {
namespace {

using testing::PortalDouble;

TEST(PortalTrigger, WritesChordsInTheShortcutsConvention) {
  struct Case {
    KeyChord chord;
    const char* trigger;  // nullptr: cannot be written
  };
  const Case cases[] = {
      {{MOD_ALT, Key::Space}, "ALT+space"},
      {{MOD_ALT, Key::KeyV}, "ALT+v"},
      {{MOD_CONTROL | MOD_ALT, Key::KeyV}, "CTRL+ALT+v"},
      {{MOD_SUPER | MOD_SHIFT, Key::Enter}, "SHIFT+LOGO+Return"},
      {{MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_SUPER, Key::F12}, "CTRL+ALT+SHIFT+LOGO+F12"},
      {{MOD_CONTROL, Key::Digit0}, "CTRL+0"},
      {{MOD_CONTROL, Key::Backquote}, "CTRL+grave"},
      {{MOD_CONTROL | MOD_SHIFT, Key::Slash}, "CTRL+SHIFT+slash"},
      {{MOD_ALT, Key::PageDown}, "ALT+Page_Down"},
      {{MOD_ALT, Key::Backspace}, "ALT+BackSpace"},
      {{MOD_ALT, Key::Quote}, "ALT+apostrophe"},
      {{MOD_ALT, Key::ArrowLeft}, "ALT+Left"},
      {{0, Key::KeyV}, nullptr},                                 // no modifier
      {{MOD_ALT, static_cast<Key>(200)}, nullptr},               // no such key
      {{static_cast<ModifierSet>(MOD_ALT | 16), Key::KeyV}, nullptr},  // no such modifier
  };
  for (const Case& c : cases) {
    const auto got = linux_shell::portal_trigger(c.chord);
    if (c.trigger) {
      EXPECT_EQ(got.value_or("<none>"), c.trigger);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

// Every key the program knows can be written.
TEST(PortalTrigger, NamesEveryKey) {
  for (int k = static_cast<int>(Key::Space); k <= static_cast<int>(Key::F12); ++k)
    EXPECT_TRUE(linux_shell::portal_trigger({MOD_ALT, static_cast<Key>(k)}).has_value()) << k;
}

struct Events {
  std::mutex mutex;
  std::vector<std::pair<KeyChord, KeyState>> seen;
  HotKeys::Handler handler() {
    return [this](const KeyChord& c, KeyState s) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(c, s);
    };
  }
  bool eventually_has(const KeyChord& c, KeyState s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& e : seen)
          if (e.first == c && e.second == s) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
};

const KeyChord ALT_SPACE{MOD_ALT, Key::Space};
const KeyChord ALT_V{MOD_ALT, Key::KeyV};

class PortalHotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    hotkeys_.reset();
    portal_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void start(bool bind_only = false, bool kde = false) {
    portal_ = std::make_unique<PortalDouble>(address_, bind_only, kde);
    hotkeys_ = make_hotkeys();
  }
  std::unique_ptr<linux_shell::PortalHotKeys> make_hotkeys() {
    linux_shell::PortalHotKeys::Limits limits;
    limits.answer = limits.bind = std::chrono::seconds(10);
    // Key events straight from the signal thread: the test waits for them itself.
    return std::make_unique<linux_shell::PortalHotKeys>(address_, [](std::function<void()> f) { f(); }, limits);
  }

  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::unique_ptr<PortalDouble> portal_;
  std::unique_ptr<linux_shell::PortalHotKeys> hotkeys_;
  Events events_;
};

TEST_F(PortalHotKeysTest, AvailableOnlyWhereAPortalAnswers) {
  EXPECT_FALSE(linux_shell::PortalHotKeys::available(address_));
  start();
  EXPECT_TRUE(linux_shell::PortalHotKeys::available(address_));
}

TEST_F(PortalHotKeysTest, GrantedChordGivesItsPressesAndReleasesToItsHandler) {
  start();
  ASSERT_TRUE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_EQ(portal_->shortcuts(), (std::map<std::string, std::string>{{"ALT+space", "ALT+space"}}));
  ASSERT_TRUE(portal_->send("Activated", "ALT+space"));
  EXPECT_TRUE(events_.eventually_has(ALT_SPACE, KeyState::Pressed));
  ASSERT_TRUE(portal_->send("Deactivated", "ALT+space"));
  EXPECT_TRUE(events_.eventually_has(ALT_SPACE, KeyState::Released));
  EXPECT_EQ(portal_->bind_calls(), 0);  // the shortcuts went with CreateSession
}

TEST_F(PortalHotKeysTest, RefusedOrUnassignedChordFailsAndTheNextOneIsTried) {
  for (auto rule : {PortalDouble::Rule::Refuse, PortalDouble::Rule::Unassigned}) {
    start();
    portal_->set_rule("ALT+space", rule);
    const auto refused = hotkeys_->register_chord(ALT_SPACE, events_.handler());
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find("Alt+Space"), std::string::npos) << refused.error();
    EXPECT_EQ(portal_->sessions_open(), 0) << "a failed first chord leaves no session behind";
    EXPECT_TRUE(hotkeys_->register_chord(ALT_V, events_.handler()));
    EXPECT_EQ(portal_->shortcuts(), (std::map<std::string, std::string>{{"ALT+v", "ALT+v"}}));
    hotkeys_.reset();
    portal_.reset();
  }
}

// KDE's portal names the trigger it was asked for even when kglobalaccel
// gave the key to no one; kglobalaccel is asked too.
TEST_F(PortalHotKeysTest, OnKdeAKeyKglobalaccelDidNotGiveFails) {
  start(/*bind_only=*/false, /*kde=*/true);
  portal_->set_rule("ALT+space", PortalDouble::Rule::Conflict);
  EXPECT_FALSE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_TRUE(hotkeys_->register_chord(ALT_V, events_.handler()));
  // Neither the chord it could not get nor a released one stays behind in
  // kglobalaccel (where it would keep its key and a line in the settings).
  EXPECT_EQ(portal_->forgotten(), std::vector<std::string>{"tidemark/ALT+space"});
  ASSERT_TRUE(hotkeys_->unregister_chord(ALT_V));
  EXPECT_EQ(portal_->forgotten(), (std::vector<std::string>{"tidemark/ALT+space", "tidemark/ALT+v"}));
}

TEST_F(PortalHotKeysTest, HeldChordStaysLiveWhenAnotherIsRefused) {
  start();
  portal_->set_rule("ALT+space", PortalDouble::Rule::Unassigned);
  ASSERT_TRUE(hotkeys_->register_chord(ALT_V, events_.handler()));
  EXPECT_FALSE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_EQ(portal_->shortcuts(), (std::map<std::string, std::string>{{"ALT+v", "ALT+v"}}));
  ASSERT_TRUE(portal_->send("Activated", "ALT+v"));
  EXPECT_TRUE(events_.eventually_has(ALT_V, KeyState::Pressed));
}

TEST_F(PortalHotKeysTest, AChordHeldHereIsRefusedLikeOneHeldElsewhere) {
  start();
  ASSERT_TRUE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_FALSE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_EQ(portal_->shortcuts().size(), 1u);
}

TEST_F(PortalHotKeysTest, UnregisterTakesTheChordBackAndKeepsTheOther) {
  start();
  ASSERT_TRUE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  ASSERT_TRUE(hotkeys_->register_chord(ALT_V, events_.handler()));
  EXPECT_EQ(portal_->shortcuts().size(), 2u);

  ASSERT_TRUE(hotkeys_->unregister_chord(ALT_SPACE));
  EXPECT_EQ(portal_->shortcuts(), (std::map<std::string, std::string>{{"ALT+v", "ALT+v"}}));
  // A stale id of the released chord reaches no handler; the kept one still does.
  portal_->send("Activated", "ALT+space");
  ASSERT_TRUE(portal_->send("Activated", "ALT+v"));
  EXPECT_TRUE(events_.eventually_has(ALT_V, KeyState::Pressed));
  EXPECT_EQ(events_.count(), 1u);

  ASSERT_TRUE(hotkeys_->unregister_chord(ALT_V));
  EXPECT_EQ(portal_->sessions_open(), 0);
  EXPECT_FALSE(hotkeys_->unregister_chord(ALT_V));
  // Released chords can be taken again (the probe does that for every preset).
  EXPECT_TRUE(hotkeys_->register_chord(ALT_V, events_.handler()));
}

TEST_F(PortalHotKeysTest, APortalThatTakesShortcutsOnlyByBindingGetsThemBound) {
  start(/*bind_only=*/true);
  ASSERT_TRUE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_EQ(portal_->bind_calls(), 1);
  EXPECT_EQ(portal_->shortcuts(), (std::map<std::string, std::string>{{"ALT+space", "ALT+space"}}));
  ASSERT_TRUE(portal_->send("Activated", "ALT+space"));
  EXPECT_TRUE(events_.eventually_has(ALT_SPACE, KeyState::Pressed));
  // It lists the chord bound before in the next session; the new one still
  // needs binding.
  const auto second = hotkeys_->register_chord(ALT_V, events_.handler());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(portal_->bind_calls(), 2);
  EXPECT_EQ(portal_->shortcuts(),
            (std::map<std::string, std::string>{{"ALT+space", "ALT+space"}, {"ALT+v", "ALT+v"}}));
}

// The dialog is the person's decision: an answer that leaves the chord
// without a key is not followed by a second dialog for the fall-back chord.
TEST_F(PortalHotKeysTest, APersonAnsweringTheDialogWithoutAKeyIsNotAskedAgain) {
  start(/*bind_only=*/true);
  portal_->set_rule("ALT+space", PortalDouble::Rule::Unassigned);
  EXPECT_FALSE(hotkeys_->register_chord(ALT_SPACE, events_.handler()));
  EXPECT_EQ(portal_->bind_calls(), 1);
  const auto fallback = hotkeys_->register_chord(ALT_V, events_.handler());
  EXPECT_FALSE(fallback);
  EXPECT_NE(fallback.error().find("no second dialog"), std::string::npos) << fallback.error();
  EXPECT_EQ(portal_->bind_calls(), 1);
}

// A dialog the person has not answered when start-up stops waiting is left
// open to them: the chord counts as held (no fall-back, no second dialog),
// the session stays, and the shortcut works once the portal sends it.
TEST_F(PortalHotKeysTest, ADialogStillOpenIsLeftToThePersonAndTheChordHeld) {
  portal_ = std::make_unique<PortalDouble>(address_, /*bind_only=*/true);
  portal_->set_rule("ALT+space", PortalDouble::Rule::Undecided);
  linux_shell::PortalHotKeys::Limits limits;
  limits.bind = std::chrono::milliseconds(300);
  hotkeys_ = std::make_unique<linux_shell::PortalHotKeys>(address_, [](std::function<void()> f) { f(); }, limits);
  const auto r = hotkeys_->register_chord(ALT_SPACE, events_.handler());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(portal_->bind_calls(), 1);
  EXPECT_EQ(portal_->sessions_open(), 1);
  ASSERT_TRUE(portal_->send("Activated", "ALT+space"));
  EXPECT_TRUE(events_.eventually_has(ALT_SPACE, KeyState::Pressed));
}

// Portals 1.21 and later give a program started outside an app scope (a
// terminal, a script) no app id unless it names itself on the connection
// before any other call; older ones lack the method, which is no failure.
TEST_F(PortalHotKeysTest, TheProgramNamesItselfToThePortalBeforeAnyOtherCall) {
  using R = PortalDouble::Registry;
  for (R registry : {R::Absent, R::Present, R::Required}) {
    portal_ = std::make_unique<PortalDouble>(address_);
    portal_->set_registry(registry);
    hotkeys_ = make_hotkeys();
    EXPECT_TRUE(hotkeys_->register_chord(ALT_SPACE, events_.handler())) << static_cast<int>(registry);
    EXPECT_EQ(portal_->first_calls(), std::vector<std::string>{"Register"}) << static_cast<int>(registry);
    EXPECT_EQ(portal_->registered_app_ids(),
              registry == R::Absent ? std::vector<std::string>{} : std::vector<std::string>{"com.ferngate.app"});
    hotkeys_.reset();
    portal_.reset();
  }
}

// Without the menu entry the portal knows no such program and refuses the
// session: the chord fails, and stderr says what to install.
TEST_F(PortalHotKeysTest, WithoutItsMenuEntryThePortalRefusesAndTheProgramSaysWhy) {
  portal_ = std::make_unique<PortalDouble>(address_);
  portal_->set_registry(PortalDouble::Registry::NoMenuEntry);
  ::testing::internal::CaptureStderr();
  hotkeys_ = make_hotkeys();
  const auto r = hotkeys_->register_chord(ALT_SPACE, events_.handler());
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("An app id is required"), std::string::npos) << r.error();
  EXPECT_NE(said.find("its menu entry com.ferngate.app.desktop is not installed"), std::string::npos) << said;
}

// Where GNOME has no keybinding schema, its shortcut service is tried and an
// X11 grab takes over once the service fails as such (no portal answers, a
// session refused outright); a chord the portal merely left without a key
// stays refused, so the fall-back chain runs on the portal.
TEST_F(PortalHotKeysTest, APortalThatFailsAsAServiceLeavesTheChordsToTheOtherRegistrar) {
  struct Recorder : HotKeys {
    std::vector<KeyChord> held;
    Result<void> register_chord(const KeyChord& c, Handler) override {
      held.push_back(c);
      return success();
    }
    Result<void> unregister_chord(const KeyChord&) override { return success(); }
  };
  enum class Case { NoPortal, SessionRefused, ChordUnassigned };
  for (Case c : {Case::NoPortal, Case::SessionRefused, Case::ChordUnassigned}) {
    if (c != Case::NoPortal) portal_ = std::make_unique<PortalDouble>(address_);
    if (c == Case::SessionRefused) portal_->set_rule("ALT+space", PortalDouble::Rule::Refuse);
    if (c == Case::ChordUnassigned) portal_->set_rule("ALT+space", PortalDouble::Rule::Unassigned);
    auto recorder = std::make_unique<Recorder>();
    Recorder* other = recorder.get();
    linux_shell::PortalOrElseHotKeys keys(make_hotkeys(), std::move(recorder), "the other registrar takes over");
    const auto r = keys.register_chord(ALT_SPACE, events_.handler());
    const bool falls_back = c != Case::ChordUnassigned;
    EXPECT_EQ(static_cast<bool>(r), falls_back) << static_cast<int>(c);
    EXPECT_EQ(keys.fell_back(), falls_back) << static_cast<int>(c);
    EXPECT_EQ(other->held.size(), falls_back ? 1u : 0u) << static_cast<int>(c);
    // Later chords go where the first went.
    EXPECT_TRUE(keys.register_chord(ALT_V, events_.handler())) << static_cast<int>(c);
    EXPECT_EQ(other->held.size(), falls_back ? 2u : 0u) << static_cast<int>(c);
    portal_.reset();
  }
}

TEST_F(PortalHotKeysTest, WithoutAPortalEveryChordFailsAtOnce) {
  hotkeys_ = make_hotkeys();
  const auto r = hotkeys_->register_chord(ALT_SPACE, events_.handler());
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(PortalHotKeysTest, AChordWithoutATriggerFailsWithoutAskingThePortal) {
  start();
  EXPECT_FALSE(hotkeys_->register_chord({0, Key::KeyV}, events_.handler()));
  EXPECT_EQ(portal_->sessions_open(), 0);
}

}  // namespace
}  // namespace tidemark::wayland_shell
