#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/launcher.h"
#include "lib/lifecycle.h"

namespace tidemark::testing {
namespace {

constexpr WindowHandle EDITOR = 11, BROWSER = 22, LAUNCHER = 0x4242;

struct LauncherTest : AppFixture {
  void SetUp() override {
    load();
    fp.desktop.set_foreground(EDITOR);
  }
  std::optional<WindowHandle> field(std::optional<WindowHandle> StoreData::*f) {
    std::optional<WindowHandle> v;
    with_store([&](StoreData& s) { v = s.*f; });
    return v;
  }
};

TEST_F(LauncherTest, ToggleShowsFromHiddenAndFromUnfocusedHidesWhenFocused) {
  auto& w = fp.shell.window;
  toggle_launcher(app);
  EXPECT_EQ(w.log(), (std::vector<std::string>{"is_visible", "is_focused", "show", "focus"}));
  EXPECT_EQ(fp.shell.count("launcher-shown"), 1);
  EXPECT_EQ(field(&StoreData::shown_from_window), EDITOR);
  EXPECT_EQ(field(&StoreData::last_external_window), EDITOR);
  EXPECT_EQ(field(&StoreData::launcher_window), LAUNCHER);

  w.focused = false;  // shown but another window has the focus (pinned)
  fp.desktop.set_foreground(BROWSER);
  toggle_launcher(app);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(fp.shell.count("launcher-shown"), 2);
  EXPECT_EQ(field(&StoreData::shown_from_window), BROWSER);

  fp.desktop.set_foreground(LAUNCHER);
  toggle_launcher(app);  // visible and focused: hide, nothing else
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), 2);
  EXPECT_EQ(field(&StoreData::shown_from_window), BROWSER);
  EXPECT_EQ(w.log().back(), "hide");

  fp.shell.has_window = false;
  toggle_launcher(app);
  EXPECT_EQ(fp.shell.count("launcher-shown"), 2);
}

TEST_F(LauncherTest, RevealShowsEvenWhenAlreadyInFront) {
  auto& w = fp.shell.window;
  w.visible = w.focused = true;
  reveal_launcher(app);
  EXPECT_EQ(w.log(), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(fp.shell.count("launcher-shown"), 1);
  EXPECT_EQ(field(&StoreData::shown_from_window), EDITOR);
  EXPECT_EQ(field(&StoreData::launcher_window), std::nullopt);  // reveal does not record it
}

TEST_F(LauncherTest, ShowPathsWorkOnAPoisonedState) {
  try {
    auto lock = app.state->lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  toggle_launcher(app);
  EXPECT_TRUE(fp.shell.window.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), 1);
  track_foreground_once(app);  // keeps polling, changes nothing
}

TEST_F(LauncherTest, ForegroundTrackerFollowsOtherWindows) {
  track_foreground_once(app);  // launcher handle unknown: nothing
  EXPECT_EQ(field(&StoreData::last_external_window), std::nullopt);
  with_store([](StoreData& s) { s.launcher_window = LAUNCHER; });
  track_foreground_once(app);
  EXPECT_EQ(field(&StoreData::last_external_window), EDITOR);
  fp.desktop.set_foreground(LAUNCHER);
  track_foreground_once(app);
  EXPECT_EQ(field(&StoreData::last_external_window), EDITOR);
  // Nothing in front, as between two activations: the window the user left is kept.
  fp.desktop.set_foreground(std::nullopt);
  track_foreground_once(app);
  EXPECT_EQ(field(&StoreData::last_external_window), EDITOR);

  int rounds = 0;
  fp.clock.after_sleep = [&](std::uint64_t) {
    if (++rounds == 3) throw std::runtime_error("stop");
  };
  ASSERT_TRUE(start_foreground_tracker(app));
  EXPECT_THROW(fp.threads.run_pending(), std::runtime_error);
  EXPECT_EQ(fp.clock.sleeps(), (std::vector<std::uint64_t>{150, 150, 150}));
}

TEST_F(LauncherTest, RoundedRegionAndWindowEvents) {
  const struct {
    double scale;
    int ellipse;
  } cases[] = {{1.0, 24}, {1.5, 36}, {1.25, 30}, {-0.5, -12}, {std::nan(""), 0}, {1e300, INT32_MAX}, {-1e300, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(corner_ellipse(c.scale), c.ellipse) << c.scale;

  auto& w = fp.shell.window;
  w.size = {540, 900};
  w.scale = 1.5;
  apply_rounded_region(w);
  ASSERT_EQ(w.regions.size(), 1u);
  EXPECT_EQ(w.regions.back(), std::make_tuple(541, 901, 36));
  w.scale.reset();  // a failed scale query counts as 1.0
  apply_rounded_region(w);
  EXPECT_EQ(w.regions.back(), std::make_tuple(541, 901, 24));

  w.on_event([&w](WindowEvent& e) { on_launcher_window_event(w, e); });
  w.visible = true;
  w.deliver(WindowEventKind::Resized);
  w.deliver(WindowEventKind::ScaleFactorChanged);
  EXPECT_EQ(w.regions.size(), 4u);
  w.deliver(WindowEventKind::Other);
  EXPECT_EQ(w.regions.size(), 4u);
  EXPECT_TRUE(w.deliver(WindowEventKind::CloseRequested));  // cancelled...
  EXPECT_FALSE(w.visible);                                   // ...and hidden
}

TEST_F(LauncherTest, FitSetsTheWidthBackTo360) {
  fp.shell.window.logical_width = 500;
  ASSERT_TRUE(fit_window_height(app, 480).ok());
  EXPECT_EQ(fp.shell.window.logical_width, 360);
  EXPECT_EQ(fp.shell.window.logical_height, 480);
}

struct StartUpTest : AppFixture {
  std::vector<std::string> journal;
  void SetUp() override {
    app.data_dir = data_dir();
    fp.desktop.set_foreground(EDITOR);
    fp.shell.window.on_log = [this](const std::string& s) { journal.push_back("window " + s); };
    fp.shell.on_emit = [this](const std::string& s) { journal.push_back("emit " + s); };
  }
  // Runs the start-up's threads: notices to the end, endless loops for one round.
  std::vector<std::uint64_t> run_threads() {
    fp.clock.after_sleep = [](std::uint64_t ms) {
      if (ms == 200 || ms == 150) throw std::runtime_error("one round");
    };
    std::vector<std::uint64_t> first_sleeps;
    while (fp.threads.pending()) {
      const auto before = fp.clock.sleeps().size();
      try {
        fp.threads.run_one();
      } catch (const std::runtime_error&) {
      }
      first_sleeps.push_back(fp.clock.sleeps()[before]);
    }
    return first_sleeps;
  }
};

TEST_F(StartUpTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(start_up(app).ok());
  EXPECT_EQ(journal, (std::vector<std::string>{"window show", "window focus", "emit launcher-shown", "emit <tray>",
                                               "window region", "window subscribe"}));
  EXPECT_EQ(lines(out), (std::vector<std::string>{"Registered Alt+Space as global shortcut"}));
  with_store([](StoreData& s) {
    EXPECT_EQ(s.shown_from_window, EDITOR);
    EXPECT_EQ(s.last_external_window, EDITOR);
    EXPECT_EQ(s.launcher_window, LAUNCHER);
    EXPECT_EQ(s.registered_shortcut, "Alt+Space");
  });
  ASSERT_TRUE(fp.shell.tray.has_value());
  EXPECT_EQ(fp.shell.tray->tooltip, "剪贴板管理器");
  ASSERT_EQ(fp.shell.tray->menu.size(), 2u);
  EXPECT_EQ(fp.shell.tray->menu[0].id, "show");
  EXPECT_EQ(fp.shell.tray->menu[0].text, "显示");
  EXPECT_EQ(fp.shell.tray->menu[1].id, "quit");
  EXPECT_EQ(fp.shell.tray->menu[1].text, "退出");
  // First-run notice, then the watcher, then the tracker.
  EXPECT_EQ(run_threads(), (std::vector<std::uint64_t>{500, 200, 150}));
  EXPECT_EQ(fp.shell.count("first-run"), 1);
}

TEST_F(StartUpTest, NoShortcutAndNoFirstRun) {
  fs::create_directories(data_dir());
  write_bytes(data_dir() / "first_run_done", "1");
  fp.hotkeys.hold_elsewhere({MOD_ALT, Key::Space});
  fp.hotkeys.hold_elsewhere({MOD_ALT, Key::KeyV});
  ASSERT_TRUE(start_up(app).ok());
  EXPECT_EQ(lines(err).back(), "No global shortcut registered");
  EXPECT_EQ(run_threads(), (std::vector<std::uint64_t>{600, 200, 150}));
  EXPECT_EQ(fp.shell.count("no-shortcut"), 1);
  EXPECT_EQ(fp.shell.count("first-run"), 0);
}

TEST_F(StartUpTest, AutostartArgumentIsAnExactWholeArgument) {
  const struct {
    std::vector<std::string> args;
    bool autostart;
  } cases[] = {
      {{}, false},
      {{"--autostart"}, true},
      {{"x", "y", "--autostart"}, true},
      {{"--Autostart"}, false},
      {{"--autostart=1"}, false},
      {{"--autostart "}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_autostart_arg(c.args), c.autostart);

  fp.shell.args = {"-v", "--autostart"};
  ASSERT_TRUE(start_up(app).ok());
  EXPECT_FALSE(fp.shell.window.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), 0);
  EXPECT_TRUE(fp.shell.tray.has_value());
  EXPECT_TRUE(fp.hotkeys.holds({MOD_ALT, Key::Space}));
  with_store([](StoreData& s) { EXPECT_EQ(s.launcher_window, LAUNCHER); });
}

TEST_F(StartUpTest, FailuresEndTheStartUp) {
  fp.shell.tray_error = "no icon for the tray";
  auto r = start_up(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no icon for the tray");

  fake::FakePlatform p;
  App a(p.platform, out, err);
  a.data_dir = data_dir();
  p.threads.fail = true;
  EXPECT_FALSE(start_up(a).ok());

  fake::FakePlatform q;
  App b(q.platform, out, err);
  b.data_dir = data_dir();
  q.shell.has_window = false;
  r = start_up(b);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("main"), std::string::npos);
}

TEST_F(StartUpTest, TrayAndSecondInstance) {
  ASSERT_TRUE(start_up(app).ok());
  auto& w = fp.shell.window;
  const auto& tray = *fp.shell.tray;
  ASSERT_TRUE(w.visible && w.focused);
  tray.on_icon_event({TrayEventKind::Click, MouseButton::Right, ButtonState::Up});
  tray.on_icon_event({TrayEventKind::Click, MouseButton::Left, ButtonState::Down});
  tray.on_icon_event({TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(w.visible);
  tray.on_icon_event({TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_FALSE(w.visible);
  tray.on_menu_event("show");
  EXPECT_TRUE(w.visible);
  // Also when the launcher still has the focus.
  ASSERT_TRUE(w.focused);
  const int before_show = fp.shell.count("launcher-shown");
  tray.on_menu_event("show");
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), before_show + 1);
  tray.on_menu_event("other");
  EXPECT_FALSE(fp.shell.exit_requested.has_value());

  const int shown = fp.shell.count("launcher-shown");
  on_second_instance(app, {"--autostart"}, "/");
  EXPECT_EQ(fp.shell.count("launcher-shown"), shown + 1);

  tray.on_menu_event("quit");
  EXPECT_EQ(fp.shell.exit_requested, 0);
  EXPECT_FALSE(fp.shell.cleaned_up);
  fp.shell.refuse_exit = true;
  tray.on_menu_event("quit");
  EXPECT_TRUE(fp.shell.cleaned_up);
  EXPECT_EQ(fp.shell.exited, 0);
}

// A desktop's key binding runs `tidemark --toggle`. Where the launcher's
// focus is known it toggles as the shortcut does; where it is not (a layer
// surface), shown (focused or not) is what a toggle hides.
TEST_F(StartUpTest, ToggleArgumentTogglesAsTheShortcutWhereTheFocusIsKnown) {
  auto& w = fp.shell.window;
  ASSERT_TRUE(start_up(app).ok());
  w.visible = true;
  w.focused = false;
  const int shown = fp.shell.count("launcher-shown");
  on_second_instance(app, {"--toggle"}, "/");
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);  // brought to the front, not hidden
  EXPECT_EQ(fp.shell.count("launcher-shown"), shown + 1);
  on_second_instance(app, {"--toggle"}, "/");
  EXPECT_FALSE(w.visible);
}

TEST_F(StartUpTest, ToggleArgumentShowsOrHidesTheLauncher) {
  fp.shell.window.focus_reported = false;
  fp.shell.args = {"--autostart", "--toggle"};
  ASSERT_TRUE(start_up(app).ok());
  auto& w = fp.shell.window;
  EXPECT_TRUE(w.visible);  // a first start by --toggle shows it
  (void)w.hide();

  fp.desktop.set_foreground(0x77);
  on_second_instance(app, {"--toggle"}, "/");
  EXPECT_TRUE(w.visible);
  with_store([](StoreData& s) { EXPECT_EQ(s.shown_from_window, WindowHandle{0x77}); });
  const int shown = fp.shell.count("launcher-shown");

  w.focused = false;
  on_second_instance(app, {"--toggle"}, "/");
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), shown);
  on_second_instance(app, {"-x", "--toggle"}, "/");
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), shown + 1);

  // Without it a second start only ever shows.
  on_second_instance(app, {"--toggle=1"}, "/");
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(fp.shell.count("launcher-shown"), shown + 2);
}

class FakeBuilder : public ApplicationBuilder {
 public:
  explicit FakeBuilder(App& a) : app_(a) {}
  void add_hotkey_registrar() override { calls.push_back("hotkeys"); }
  void add_autostart_registrar(std::vector<std::string> args) override { calls.push_back("autostart " + args.at(0)); }
  void add_single_instance(std::function<void(std::vector<std::string>, std::string)> h) override {
    calls.push_back("single-instance");
    second = std::move(h);
  }
  void set_commands(CommandHandler h) override {
    calls.push_back("commands");
    commands = std::move(h);
  }
  void set_start_up(std::function<Result<void>()> s) override {
    calls.push_back("start_up");
    start = std::move(s);
  }
  Result<int> run() override {
    calls.push_back("run");
    if (auto r = start(); !r) return Error{r.error()};
    return 0;
  }
  App& app() override { return app_; }

  std::vector<std::string> calls;
  std::function<void(std::vector<std::string>, std::string)> second;
  CommandHandler commands;
  std::function<Result<void>()> start;

 private:
  App& app_;
};

TEST_F(StartUpTest, RunApplicationAssemblesInOrder) {
  FakeBuilder b(app);
  EXPECT_EQ(run_application(b), 0);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"hotkeys", "autostart --autostart", "single-instance", "commands",
                                               "start_up", "run"}));
  const auto names = command_names();
  ASSERT_EQ(names.size(), 23u);
  EXPECT_EQ(names.front(), "get_clipboard_history");
  EXPECT_EQ(names.back(), "get_desktop_support");
  EXPECT_EQ(b.commands("get_app_info", json::object()).value()["identifier"], "com.ferngate.app");

  fake::FakePlatform p;
  std::ostringstream o, e;
  App broken(p.platform, o, e);
  broken.data_dir = data_dir();
  p.shell.tray_error = "tray host refused the icon";
  FakeBuilder b2(broken);
  EXPECT_EQ(run_application(b2), 1);
  EXPECT_NE(e.str().find("tray host refused the icon"), std::string::npos);
}

}  // namespace
}  // namespace tidemark::testing
