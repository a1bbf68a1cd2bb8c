#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/shortcuts.h"

namespace tidemark::testing {
namespace {

const KeyChord ALT_SPACE{MOD_ALT, Key::Space};
const KeyChord ALT_V{MOD_ALT, Key::KeyV};

struct ShortcutsTest : AppFixture {
  void SetUp() override { load(); }
  void saved(std::optional<std::string> shortcut) {
    with_store([&](StoreData& s) { s.settings.shortcut = shortcut; });
  }
  std::optional<std::string> registered() {
    std::optional<std::string> r;
    with_store([&](StoreData& s) { r = s.registered_shortcut; });
    return r;
  }
  // Each toggle asks the window whether it is visible exactly once.
  int toggles() {
    int n = 0;
    for (const auto& e : fp.shell.window.log()) n += e == "is_visible";
    return n;
  }
};

TEST_F(ShortcutsTest, StartUpChainWritesItsLinesAndFallsBack) {
  const struct {
    const char* what;
    std::optional<std::string> saved;
    std::vector<KeyChord> held;
    bool observer_fails;
    std::vector<std::string> out, err;
    std::optional<std::string> registered;
  } cases[] = {
      {"first start", std::nullopt, {}, false, {"Registered Alt+Space as global shortcut"}, {}, "Alt+Space"},
      {"Alt+Space taken", std::nullopt, {ALT_SPACE}, false, {"Registered Alt+V as global shortcut"},
       {"Alt+Space registration failed: HotKey already registered by another program"}, "Alt+V"},
      {"saved Alt+Space taken", "Alt+Space", {ALT_SPACE}, false, {"Registered Alt+V as global shortcut"},
       {"Alt+Space registration failed: HotKey already registered by another program",
        "Alt+Space registration failed: HotKey already registered by another program"}, "Alt+V"},
      {"saved and unparsable", "Ctrl+Hyper", {}, false, {"Registered Alt+Space as global shortcut"},
       {"Invalid user shortcut: Ctrl+Hyper, falling back"}, "Alt+Space"},
      {"saved double tap", "Double Ctrl", {}, false, {"Registered Double Ctrl as double-tap shortcut"}, {}, "Double Ctrl"},
      {"saved as typed", " alt + v ", {}, false, {"Registered  alt + v  as global shortcut"}, {}, " alt + v "},
      {"double tap unavailable", "double alt", {}, true, {"Registered Alt+Space as global shortcut"},
       {"double alt registration failed"}, "Alt+Space"},
      {"everything taken", std::nullopt, {ALT_SPACE, ALT_V}, false, {},
       {"Alt+Space registration failed: HotKey already registered by another program",
        "Alt+V registration failed: HotKey already registered by another program"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakePlatform p;
    std::ostringstream o, e;
    App a(p.platform, o, e);
    StoreData d;
    d.settings.shortcut = c.saved;
    a.state = std::make_shared<AppState>(d);
    for (const auto& h : c.held) p.hotkeys.hold_elsewhere(h);
    p.key_observer.fail = c.observer_fails;
    register_startup_shortcut(a);
    EXPECT_EQ(lines(o), c.out);
    EXPECT_EQ(lines(e), c.err);
    auto lock = a.state->lock();
    EXPECT_EQ((*lock)->registered_shortcut, c.registered);
    EXPECT_EQ((*lock)->settings.shortcut, c.saved);  // a fall-back never changes the user's choice
  }
}

TEST_F(ShortcutsTest, ChordPressTogglesAndReleaseDoesNothing) {
  register_startup_shortcut(app);
  fp.hotkeys.press(ALT_SPACE, KeyState::Released);
  EXPECT_EQ(toggles(), 0);
  fp.hotkeys.press(ALT_SPACE, KeyState::Pressed);
  EXPECT_EQ(toggles(), 1);
}

TEST_F(ShortcutsTest, DoubleTapDetectorCountsQuickPairs) {
  using K = ObservedKey;
  struct Tap {
    std::uint64_t at;
    K key;
    bool down = true;
    bool injected = false;
  };
  const struct {
    const char* what;
    DoubleTapState::Mode mode;
    std::vector<Tap> taps;
    int toggles;
  } cases[] = {
      {"299 ms apart", DoubleTapState::Ctrl, {{1000, K::LeftControl}, {1299, K::LeftControl}}, 1},
      {"300 ms apart", DoubleTapState::Ctrl, {{1000, K::LeftControl}, {1300, K::LeftControl}}, 0},
      {"the late press starts a new pair", DoubleTapState::Ctrl,
       {{1000, K::Control}, {1300, K::Control}, {1599, K::Control}}, 1},
      {"three quick presses", DoubleTapState::Ctrl, {{1000, K::Control}, {1100, K::Control}, {1200, K::Control}}, 1},
      {"four quick presses", DoubleTapState::Ctrl,
       {{1000, K::Control}, {1100, K::Control}, {1200, K::Control}, {1300, K::Control}}, 2},
      {"left then right", DoubleTapState::Ctrl, {{1000, K::LeftControl}, {1050, K::RightControl}}, 1},
      {"Ctrl+C then Ctrl+V", DoubleTapState::Ctrl,
       {{1000, K::LeftControl}, {1010, K::Other}, {1100, K::Other, false}, {1200, K::LeftControl}, {1210, K::Other}}, 1},
      {"releases do not count", DoubleTapState::Ctrl,
       {{1000, K::LeftControl}, {1050, K::LeftControl, false}, {1400, K::LeftControl, false}}, 0},
      {"injected Ctrl ignored", DoubleTapState::Ctrl,
       {{1000, K::LeftControl}, {1100, K::LeftControl, true, true}, {1400, K::LeftControl}}, 0},
      {"auto-repeat toggles every second repeat", DoubleTapState::Ctrl,
       {{1000, K::LeftControl}, {1500, K::LeftControl}, {1533, K::LeftControl}, {1566, K::LeftControl}, {1599, K::LeftControl}}, 2},
      {"Alt mode ignores Ctrl", DoubleTapState::Alt, {{1000, K::LeftControl}, {1100, K::LeftControl}}, 0},
      {"Alt mode counts Alt keys", DoubleTapState::Alt, {{1000, K::LeftAlt}, {1100, K::RightAlt}, {1500, K::Alt}, {1600, K::Alt}}, 2},
      {"Ctrl mode ignores Alt", DoubleTapState::Ctrl, {{1000, K::Alt}, {1100, K::Alt}}, 0},
      {"a clock going back counts as no time", DoubleTapState::Ctrl, {{5000, K::Control}, {4000, K::Control}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakePlatform p;
    std::ostringstream o, e;
    App a(p.platform, o, e);
    a.state = std::make_shared<AppState>(StoreData{});
    ASSERT_TRUE(install_double_tap_hook(a, c.mode));
    for (const auto& t : c.taps) {
      p.clock.set_now(t.at);
      p.key_observer.key(t.key, t.down, t.injected);
    }
    // The observer only starts threads; the window work happens on them.
    EXPECT_EQ(p.threads.spawned, c.toggles);
    EXPECT_TRUE(p.shell.window.log().empty());
    p.threads.run_pending();
    const auto log = p.shell.window.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "is_visible"), c.toggles);
  }
}

TEST_F(ShortcutsTest, ProbeKeepsWhatCanBeUsedNow) {
  const std::vector<std::string> presets = {"Alt+Space", "Alt+V", "Ctrl+Shift+V", "Ctrl+`", "Win+V",
                                            "Double Ctrl", "Double Alt", "ctrl double", "F13+Alt"};
  fp.hotkeys.hold_elsewhere({MOD_CONTROL | MOD_SHIFT, Key::KeyV});
  // Registered as typed: its exact text is kept although its chord is ours.
  with_store([](StoreData& s) { s.registered_shortcut = "Alt+V"; });
  ASSERT_TRUE(fp.hotkeys.register_chord(ALT_V, nullptr).ok());
  auto kept = probe_shortcuts(app, presets);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, (std::vector<std::string>{"Alt+Space", "Alt+V", "Ctrl+`", "Win+V", "Double Ctrl", "Double Alt"}));
  EXPECT_FALSE(fp.hotkeys.holds(ALT_SPACE));  // trial registrations are released at once
  EXPECT_TRUE(fp.hotkeys.holds(ALT_V));
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_EQ(registered(), "Alt+V");

  // The same chord written in lower case is held by ourselves, so the preset is refused.
  with_store([](StoreData& s) { s.registered_shortcut = "alt+v"; });
  kept = probe_shortcuts(app, {" Alt+V", "alt+v ", " double alt "});
  EXPECT_EQ(*kept, (std::vector<std::string>{"alt+v ", " double alt "}));
}

TEST_F(ShortcutsTest, SaveSettingsRegistersTheNewBeforeReleasingTheOld) {
  register_startup_shortcut(app);
  fp.hotkeys.log.clear();
  auto r = save_settings(app, Settings{"Double Alt", "dark"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Double Alt");
  EXPECT_TRUE(fp.key_observer.installed());
  EXPECT_EQ(fp.hotkeys.log, (std::vector<std::string>{"unregister " + std::to_string(fake::FakeHotKeys::key(ALT_SPACE))}));
  fp.hotkeys.press(ALT_SPACE);
  EXPECT_EQ(toggles(), 0);
  fp.clock.set_now(5000);
  fp.key_observer.key(ObservedKey::LeftAlt);
  fp.clock.set_now(5100);
  fp.key_observer.key(ObservedKey::LeftAlt);
  fp.threads.run_pending();
  EXPECT_EQ(toggles(), 1);

  // From a chord to another one: register, then release.
  ASSERT_TRUE(save_settings(app, Settings{"Ctrl+Shift+V", "dark"}).ok());
  ASSERT_TRUE(save_settings(app, Settings{"Alt+V", "dark"}).ok());
  const auto& log = fp.hotkeys.log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "register " + std::to_string(fake::FakeHotKeys::key(ALT_V)));
  EXPECT_EQ(log.back(), "unregister " + std::to_string(fake::FakeHotKeys::key({MOD_CONTROL | MOD_SHIFT, Key::KeyV})));
}

TEST_F(ShortcutsTest, SaveSettingsFailuresStoreNothing) {
  register_startup_shortcut(app);  // Alt+Space
  auto r = save_settings(app, Settings{"alt+space", "dark"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法注册快捷键: alt+space，可能已被其他程序占用");
  EXPECT_TRUE(fp.hotkeys.holds(ALT_SPACE));
  EXPECT_EQ(registered(), "Alt+Space");
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));

  // A failed replacement of a double tap leaves the detector off.
  ASSERT_TRUE(save_settings(app, Settings{"Double Ctrl", std::nullopt}).ok());
  fp.hotkeys.hold_elsewhere(ALT_V);
  r = save_settings(app, Settings{"Alt+V", std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法注册快捷键: Alt+V，可能已被其他程序占用");
  EXPECT_EQ(registered(), "Double Ctrl");
  EXPECT_EQ(app.double_tap.mode.load(), DoubleTapState::Off);
  fp.clock.set_now(9000);
  fp.key_observer.key(ObservedKey::Control);
  fp.clock.set_now(9100);
  fp.key_observer.key(ObservedKey::Control);
  EXPECT_EQ(fp.threads.pending(), 0u);

  // Sending the registered double tap again re-arms nothing: no change is seen.
  ASSERT_TRUE(save_settings(app, Settings{"Double Ctrl", "light"}).ok());
  EXPECT_EQ(app.double_tap.mode.load(), DoubleTapState::Off);
}

TEST_F(ShortcutsTest, SendingTheSavedShortcutBackSavesTheRestWithoutRegistering) {
  // After a fall-back the saved shortcut is not in force; a theme change
  // sends it back and must neither fail on it nor touch the registration.
  const struct {
    const char* what;
    std::string saved;
    std::optional<KeyChord> held;
    bool observer_fails;
  } cases[] = {
      {"unparsable", "Alt+Foo", std::nullopt, false},
      {"held by another program", "Ctrl+Alt+K", KeyChord{MOD_CONTROL | MOD_ALT, Key::KeyK}, false},
      {"double tap unavailable", "Double Alt", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fake::FakePlatform p;
    std::ostringstream o, e;
    App a(p.platform, o, e);
    a.data_dir = dir.path();
    StoreData d;
    d.data_dir = dir.path();
    d.settings = {c.saved, "light"};
    a.state = std::make_shared<AppState>(d);
    if (c.held) p.hotkeys.hold_elsewhere(*c.held);
    p.key_observer.fail = c.observer_fails;
    register_startup_shortcut(a);
    p.hotkeys.log.clear();

    auto r = save_settings(a, Settings{c.saved, "dark"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "Alt+Space");
    EXPECT_TRUE(p.hotkeys.log.empty());
    EXPECT_TRUE(p.hotkeys.holds(ALT_SPACE));
    EXPECT_EQ(read_bytes(dir.path() / "settings.json"),
              "{\n  \"shortcut\": \"" + c.saved + "\",\n  \"theme\": \"dark\"\n}");
    auto lock = a.state->lock();
    EXPECT_EQ((*lock)->registered_shortcut, "Alt+Space");
  }

  // Only the saved text itself counts, byte for byte.
  saved("Alt+Foo");
  register_startup_shortcut(app);
  auto r = save_settings(app, Settings{"alt+foo", "dark"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "快捷键格式无效: alt+foo");
}

TEST_F(ShortcutsTest, RemovingTheShortcutReleasesTheChord) {
  with_store([](StoreData& s) { s.settings.shortcut = "Alt+V"; });
  register_startup_shortcut(app);
  auto r = save_settings(app, Settings{std::nullopt, "light"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_FALSE(fp.hotkeys.holds(ALT_V));
  EXPECT_EQ(registered(), std::nullopt);
}

}  // namespace
}  // namespace tidemark::testing
