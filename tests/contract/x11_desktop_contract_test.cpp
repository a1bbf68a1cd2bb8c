// The contract suites on the X11 desktop: the CLIPBOARD selection, key grabs
// and the launcher window, on the X server x11_main.cpp starts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "../unit/fixture.h"
#include "clipboard_contract.h"
#include "hotkeys_contract.h"
#include "platform/linux/main_thread.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/hotkeys.h"
#include "platform/linux/launcher_window.h"
#include "window_contract.h"

// After GoogleTest: Xlib's None and Bool are macros.
#include <X11/Xlib.h>

extern char** environ;

namespace tidemark::contract {
namespace {

using namespace linux_shell;
using namespace x11_shell;

// Another X client's copy: xclip takes the selection, serves it in the
// background and ends when a later copy takes it over.
void xclip_copy(std::string_view bytes, const char* target) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"xclip", "-selection", "clipboard", "-t", target, "-i", nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ASSERT_EQ(spawned, 0) << "xclip could not be started";
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(in[1], bytes.data() + off, bytes.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  // xclip's first process ends once its background copy owns the selection.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xclip failed";
}

struct X11ClipboardFixture {
  static constexpr const char* NAME = "X11Clipboard";
  // One for the process: its watcher thread lives as long as the process.
  Clipboard& clipboard() {
    static X11Clipboard shared;
    return shared;
  }
  void write_elsewhere(std::string_view bytes) { xclip_copy(bytes, "UTF8_STRING"); }
  void write_elsewhere_without_text() { xclip_copy("\x89PNG\r\n\x1a\n", "image/png"); }
};

struct X11HotKeysFixture {
  static constexpr const char* NAME = "X11HotKeys";
  ~X11HotKeysFixture() {
    // Closing the other client's connection ends its grabs.
    if (other) XCloseDisplay(other);
  }
  HotKeys& hotkeys() { return h; }
  void hold_elsewhere(const KeyChord& chord) {
    if (!other) other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    unsigned mods = 0;
    if (chord.modifiers & MOD_ALT) mods |= Mod1Mask;
    if (chord.modifiers & MOD_CONTROL) mods |= ControlMask;
    if (chord.modifiers & MOD_SHIFT) mods |= ShiftMask;
    if (chord.modifiers & MOD_SUPER) mods |= Mod4Mask;
    const int keycode = XKeysymToKeycode(other, keysym_for(chord.key));
    ASSERT_NE(keycode, 0);
    XGrabKey(other, keycode, mods, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
  }
  std::string held_elsewhere_error(const std::string& chord_name) {
    return "BadAccess: the key chord " + chord_name + " is held by another program";
  }
  X11HotKeys h;
  Display* other = nullptr;
};

struct X11WindowFixture {
  static constexpr const char* NAME = "X11LauncherWindow";
  X11WindowFixture() {
    run_on_main([&] { w = std::make_unique<LauncherWindow>([](bool) {}); });
  }
  ~X11WindowFixture() {
    run_on_main([&] {
      w->destroy();
      w.reset();
    });
  }
  Window& window() { return *w; }
  std::unique_ptr<LauncherWindow> w;
};

INSTANTIATE_TYPED_TEST_SUITE_P(X11, ClipboardContract, X11ClipboardFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(X11, HotKeysContract, X11HotKeysFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(X11, WindowContract, X11WindowFixture, FixtureName);

}  // namespace
}  // namespace tidemark::contract
