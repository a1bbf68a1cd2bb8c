// The wiring every platform's shell shares, in a shell whose facilities are
// the fake ones: the page's calls reach the command table and the window,
// start-up's events wait for the page, a later start shows the launcher.
#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/desktop_shell.h"
#include "lib/lifecycle.h"

namespace tidemark::testing {
namespace {

// Serves as both application builder and platform shell, and records what it is handed. The using
// lines make two inherited members public so that tests can call them directly.
class TestShell : public DesktopShell {
 public:
  using DesktopShell::bridge;
  using DesktopShell::second_start;

  // ApplicationBuilder
  void add_autostart_registrar(std::vector<std::string> args) override { launch_args = std::move(args); }
  // The bridge gets its window before start-up runs. An error from start_up is returned instead of
  // a result, which run_application turns into exit code 1.
  Result<int> run() override {
    bridge().set_window(&fp.shell.window);
    if (auto r = start_up(); !r) return Error{r.error()};
    return 0;
  }
  App& app() override { return app_; }

  // Shell: what a platform does on its event loop happens at once here.
  Window* find_window(std::string_view label) override {
    return label == app_.config.window_label ? &fp.shell.window : nullptr;
  }
  Result<void> emit(std::string_view event) override {
    // Goes through the bridge rather than straight to delivered, because the bridge holds events
    // back until the page listens for them.
    bridge().emit(event);
    return success();
  }
  Result<void> create_tray(TrayConfig) override {
    if (tray_error) return Error{*tray_error};
    return success();
  }
  bool request_exit(int) override { return true; }
  void cleanup() override {}
  void exit_now(int) override {}
  Result<void> restart() override { return success(); }
  std::vector<std::string> arguments() override { return {}; }

  fake::FakePlatform fp;
  std::ostringstream out, err;
  std::vector<std::string> launch_args;
  std::vector<std::string> delivered;
  std::optional<std::string> tray_error;

 private:
  void deliver_to_page(const std::string& message) override { delivered.push_back(message); }

  // Members are initialised in declaration order: the fakes and streams must stand above
  // platform_, and platform_ above app_, since each is built from references to the earlier ones.
  Platform platform_{fp.clock, fp.threads, fp.clipboard, fp.desktop, fp.hotkeys, fp.key_observer, fp.autostart, *this};
  App app_{platform_, out, err};
};

struct DesktopShellTest : ::testing::Test {
  // Declared before the shell, so the directory is destroyed after the application that uses it.
  TempDir tmp;
  TestShell shell;

  // Must happen before run_application, so that start-up uses the temporary directory.
  void SetUp() override { shell.app().data_dir = tmp.path() / "com.ferngate.app"; }
  // Takes the page's full route, from JSON text in to JSON text out, and returns the whole answer
  // with its ok, value or error members.
  json call(const std::string& cmd, json args = json::object()) {
    return json::parse(shell.bridge().handle(json{{"id", 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
  }
  static std::string event(const char* name) { return json{{"event", name}, {"payload", nullptr}}.dump(); }
};

TEST_F(DesktopShellTest, ThePagesCallsReachTheCommandTableAndTheLauncher) {
  ASSERT_EQ(run_application(shell), 0) << shell.err.str();
  EXPECT_EQ(shell.launch_args, std::vector<std::string>{"--autostart"});

  const json info = call("get_app_info");
  ASSERT_TRUE(info["ok"].get<bool>()) << info.dump();
  EXPECT_EQ(info["value"]["identifier"], "com.ferngate.app");
  EXPECT_EQ(call("no_such_command")["error"], "unknown command: no_such_command");

  ASSERT_TRUE(shell.fp.shell.window.visible);
  EXPECT_TRUE(call("__window.hide")["ok"].get<bool>());
  EXPECT_FALSE(shell.fp.shell.window.visible);

  // Start-up showed the launcher before the page listened: the event waited.
  EXPECT_TRUE(shell.delivered.empty());
  call("__page.listen", {{"event", "launcher-shown"}});
  // Exactly one event is expected: listening releases the one that waited, without repeating it.
  EXPECT_EQ(shell.delivered, std::vector<std::string>{event("launcher-shown")});
}

TEST_F(DesktopShellTest, ALaterStartShowsTheLauncher) {
  ASSERT_EQ(run_application(shell), 0) << shell.err.str();
  call("__page.listen", {{"event", "launcher-shown"}});
  call("__window.hide");
  // Drops the start-up event released by listening, so the last check sees only what the second
  // start caused.
  shell.delivered.clear();

  // The launcher appears although the later start carries the autostart argument.
  shell.second_start({{"--autostart"}, "/home/user"});
  EXPECT_TRUE(shell.fp.shell.window.visible);
  EXPECT_EQ(shell.delivered, std::vector<std::string>{event("launcher-shown")});
}

TEST_F(DesktopShellTest, AFailedStartUpEndsTheRunWithItsError) {
  // The tray failure travels from create_tray through start_up and run, and must end up in the
  // error stream with its text intact.
  shell.tray_error = "tray host refused the icon";
  EXPECT_EQ(run_application(shell), 1);
  EXPECT_NE(shell.err.str().find("tray host refused the icon"), std::string::npos) << shell.err.str();
}

}  // namespace
}  // namespace tidemark::testing
