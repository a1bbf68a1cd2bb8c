// The Wayland desktop on the compositor wayland_main.cpp starts (headless
// sway or KWin, by how this is built): the window in front, bringing a window
// back to the front and Ctrl+V into it, with a GTK 3 window of the test's own
// as the application a paste goes into. On KWin the test binary gets the
// privileged protocols as the program does: through the package's desktop
// entry in the session's applications folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "eventually.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/compositor.h"
#include "platform/wayland/desktop.h"

extern char** environ;

namespace tidemark::contract {
namespace {

namespace fs = std::filesystem;
using wayland_shell::CompositorOffers;
using wayland_shell::probe_compositor;
using wayland_shell::WaylandClipboard;
using wayland_shell::WaylandDesktop;

constexpr bool ON_KWIN = std::string_view(TIDEMARK_COMPOSITOR) == "KWin";

// The build's files beside this binary (or beside the copy of it that the
// session's user can reach: tests/support/run-copied.sh).
std::string beside_self(const char* name) {
  std::error_code error;
  return (fs::canonical("/proc/self/exe", error).parent_path() / name).string();
}

// KWin reads the entry live and matches its Exec to the client's executable:
// the package's own entry, with this test binary as its program.
bool ask_kwin_for_the_protocols() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!data_home) return false;
  std::ifstream packaged(beside_self("com.ferngate.app.desktop"));
  std::string entry, line;
  const std::string program = "Exec=" + fs::canonical("/proc/self/exe").string();
  while (std::getline(packaged, line)) entry += (line.rfind("Exec=", 0) == 0 ? program : line) + "\n";
  if (entry.empty()) return false;
  const fs::path folder = fs::path(data_home) / "applications";
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream out(folder / "com.ferngate.app.desktop");
  out << entry;
  out.close();
  return static_cast<bool>(out);
}

// What this compositor offers the test binary, once KWin has read its entry.
const CompositorOffers& session_offers() {
  static const CompositorOffers offers = [] {
    if (ON_KWIN && !ask_kwin_for_the_protocols()) return CompositorOffers{};
    std::optional<CompositorOffers> found;
    eventually(
        [&] {
          found = probe_compositor();
          return found && (!ON_KWIN || (found->kde_fake_input && found->plasma_window_management));
        },
        std::chrono::seconds(30));
    return found.value_or(CompositorOffers{});
  }();
  return offers;
}

WaylandDesktop& session_desktop() {
  static WaylandDesktop shared(session_offers());
  return shared;
}

WaylandClipboard& session_clipboard() {
  static WaylandClipboard shared;
  return shared;
}

// The GTK paste target, read line by line from its standard output.
class Target {
 public:
  explicit Target(const std::string& app_id) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    static const std::string program = beside_self("paste_target_gtk");
    const char* argv[] = {program.c_str(), "--app-id", app_id.c_str(), "--title", app_id.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Target() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  bool started() const { return pid_ > 0; }
  // Asks the window to minimise itself, as its own button would.
  bool iconify() { return ::write(in_, "iconify\n", 8) == 8; }
  bool focused() {
    pump();
    return focused_;
  }
  std::string field() {
    pump();
    return field_;
  }
  // How often it has lost the focus.
  int focus_losses() {
    pump();
    return losses_;
  }

 private:
  void pump() {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) pending_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
      const std::string line = pending_.substr(0, end);
      if (line == "focus-in") focused_ = true;
      if (line == "focus-out") {
        focused_ = false;
        ++losses_;
      }
      if (line.rfind("field ", 0) == 0) field_ = nlohmann::json::parse(line.substr(6)).get<std::string>();
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string pending_;
  bool focused_ = false;
  int losses_ = 0;
  std::string field_;
};

class WaylandDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CompositorOffers& offers = session_offers();
    if (ON_KWIN) {
      ASSERT_TRUE(offers.kde_fake_input && offers.plasma_window_management)
          << "KWin did not grant fake input and window management through the desktop entry; offers: "
          << offers.describe();
    }
  }

  // Starts a target and waits until it is focused and followed as the
  // window in front; its handle.
  std::optional<WindowHandle> open(WaylandDesktop& d, Target& t, std::optional<WindowHandle> before) {
    EXPECT_TRUE(t.started());
    std::optional<WindowHandle> now;
    const bool followed = eventually([&] {
      now = d.foreground_window();
      return t.focused() && now && now != before;
    });
    EXPECT_TRUE(followed) << "the new window " << (t.focused() ? "was focused but not followed" : "never got the focus");
    return followed ? now : std::nullopt;
  }
};

TEST(WaylandDesktopAbility, PasteSaysWhatItCanDo) {
  const struct {
    CompositorOffers offers;
    DesktopAbility expected;
  } cases[] = {
      {{}, {false, "no-key-injection"}},
      {{.foreign_toplevel = true}, {false, "no-key-injection"}},
      {{.virtual_keyboard = true}, {true, "focus-return-only"}},
      {{.kde_fake_input = true}, {true, "focus-return-only"}},
      {{.virtual_keyboard = true, .foreign_toplevel = true}, {true, ""}},
      {{.kde_fake_input = true, .plasma_window_management = true}, {true, ""}},
  };
  for (const auto& c : cases) {
    const DesktopAbility got = WaylandDesktop(c.offers).paste_ability();
    EXPECT_EQ(got.works, c.expected.works) << c.offers.describe();
    EXPECT_EQ(got.reason, c.expected.reason) << c.offers.describe();
  }
}

TEST_F(WaylandDesktopTest, TheFocusedWindowIsFollowedButNeverOneOfOurOwn) {
  WaylandDesktop& d = session_desktop();
  std::atomic<int> changes{0};
  ASSERT_TRUE(d.watch_foreground([&] { ++changes; }));
  Target target("paste-target");
  const auto handle = open(d, target, d.foreground_window());
  ASSERT_TRUE(handle);
  EXPECT_TRUE(eventually([&] { return changes > 0; })) << "no change was told";

  // A window with our app id takes the focus, as an ordinary launcher does.
  Target launcher("tidemark");
  ASSERT_TRUE(eventually([&] { return launcher.focused(); }));
  ASSERT_TRUE(eventually([&] { return target.focus_losses() > 0; }));
  EXPECT_EQ(d.foreground_window(), handle);
  EXPECT_FALSE(d.is_minimized(*handle));
  (void)d.watch_foreground([] {});
}

TEST_F(WaylandDesktopTest, BringToFrontGivesTheFocusBack) {
  WaylandDesktop& d = session_desktop();
  Target first("first-target");
  const auto first_handle = open(d, first, d.foreground_window());
  ASSERT_TRUE(first_handle);
  Target second("second-target");
  ASSERT_TRUE(open(d, second, first_handle));
  ASSERT_TRUE(eventually([&] { return !first.focused(); }));

  d.bring_to_front(*first_handle);
  EXPECT_TRUE(eventually([&] { return first.focused() && d.foreground_window() == first_handle; }))
      << "focused: " << first.focused();
}

TEST_F(WaylandDesktopTest, AMinimizedWindowIsToldAndRestored) {
  if (!ON_KWIN) GTEST_SKIP() << "sway 1.7 has no minimized windows: it ignores every request to minimize one";
  WaylandDesktop& d = session_desktop();
  Target target("paste-target");
  const auto handle = open(d, target, d.foreground_window());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(target.iconify());
  ASSERT_TRUE(eventually([&] { return d.is_minimized(*handle); })) << "the minimized window was not told";

  d.restore(*handle);
  EXPECT_TRUE(eventually([&] { return !d.is_minimized(*handle); })) << "the window stayed minimized";
  d.bring_to_front(*handle);
  EXPECT_TRUE(eventually([&] { return target.focused(); }));
}

TEST_F(WaylandDesktopTest, CtrlVPastesTheClipboardIntoTheWindowBroughtBack) {
  // A desktop of its own, whose keyboard's first keys are its new keymap's
  // first, as at the program's first paste.
  WaylandDesktop d(session_offers());
  Target target("paste-target");
  const auto handle = open(d, target, d.foreground_window());
  ASSERT_TRUE(handle);
  // The focus goes elsewhere, as to a launcher, and the paste brings it back.
  Target launcher("tidemark");
  ASSERT_TRUE(eventually([&] { return launcher.focused() && !target.focused(); }));

  const std::string text = "粘贴 テスト ✓ paste";
  ASSERT_TRUE(session_clipboard().write_text(text).ok());
  d.bring_to_front(*handle);
  d.send_key(SynthKey::Control, true);
  d.send_key(SynthKey::V, true);
  d.send_key(SynthKey::V, false);
  d.send_key(SynthKey::Control, false);
  EXPECT_TRUE(eventually([&] { return target.field() == text; })) << "the field holds: " << target.field();
  EXPECT_EQ(launcher.field(), "") << "keys reached the other window";
}

}  // namespace
}  // namespace tidemark::contract
