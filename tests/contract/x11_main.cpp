// Runs the X11 contract suites on a desktop of their own, so that they need
// no display and never touch the user's: Xvfb on a free display number with
// openbox managing it. The tests run in a child process with GTK's loop on
// its main thread; the parent stops the desktop once the child has ended.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's None and Bool are macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/main_thread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto START_TIMEOUT = std::chrono::seconds(30);

// Starts a program whose stdout goes to out_fd (or nowhere); it is sent
// SIGTERM should this process die first.
pid_t start(const std::vector<std::string>& args, int out_fd = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(out_fd >= 0 ? out_fd : null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool display_taken(int n) {
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock");
}

// Reads Xvfb's -displayfd line: true once it accepts connections.
bool wait_for_line(int fd) {
  std::string line;
  const auto end = Clock::now() + START_TIMEOUT;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return false;  // it ended: the number was taken
    if (c == '\n') return !line.empty();
    line += c;
  }
  return false;
}

struct Desktop {
  pid_t xvfb = -1, openbox = -1;

  bool start_xvfb() {
    // Numbers of our own, apart from the desktop tests' low ones.
    const int first = 400 + static_cast<int>(::getpid() % 400);
    for (int n = first, tries = 0; n < 1000 && tries < 8; ++n) {
      if (display_taken(n)) continue;
      ++tries;
      int out[2];
      if (::pipe(out) != 0) return false;
      xvfb = start({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                    "-displayfd", "1"},
                   out[1]);
      ::close(out[1]);
      const bool up = wait_for_line(out[0]);
      ::close(out[0]);
      if (up) {
        ::setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
        return true;
      }
      stop(xvfb);
    }
    std::cerr << "x11 contract: no Xvfb could be started on a free display (is xvfb installed?)" << std::endl;
    return false;
  }

  // Started, and managing the screen.
  bool start_openbox() {
    openbox = start({"openbox", "--sm-disable", "--config-file", TIDEMARK_SOURCE_DIR "/tests/desktop/openbox-rc.xml"});
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool managed = false;
    for (const auto end = Clock::now() + START_TIMEOUT; !managed && Clock::now() < end;) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &left,
                             &data) == Success &&
          items == 1)
        managed = true;
      if (data) XFree(data);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    if (!managed) std::cerr << "x11 contract: openbox did not manage the screen" << std::endl;
    return managed;
  }

  ~Desktop() {
    stop(openbox);
    stop(xvfb);
  }
};

int run_tests() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "x11 contract: GTK cannot open " << std::getenv("DISPLAY") << std::endl;
    return 1;
  }
  tidemark::linux_shell::set_main_thread();
  int code = 1;
  std::thread tests([&] {
    code = RUN_ALL_TESTS();
    tidemark::linux_shell::post_to_main([] { gtk_main_quit(); });
  });
  gtk_main();
  tests.join();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // The session this runs in (if any) is left alone.
  for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "GTK_MODULES"}) ::unsetenv(name);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);

  Desktop desktop;
  if (!desktop.start_xvfb() || !desktop.start_openbox()) return 1;
  std::cout << "x11 contract: a desktop of its own on DISPLAY=" << std::getenv("DISPLAY") << std::endl;

  const pid_t child = ::fork();
  if (child == 0) {
    // Lives no longer than the desktop's keeper.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int code = run_tests();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    std::cerr << "x11 contract: the tests ended by signal " << WTERMSIG(status) << std::endl;
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
