// Runs the Wayland contract suites in a session of their own, so that they
// need no desktop and never touch the user's: a headless compositor (sway or
// KWin, one binary each) started through its script in tests/wayland, which
// as root runs it as the user nobody. The tests run in a child process as
// the session's user (its runtime folder is private to that user); the
// parent stops the compositor once they end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "platform/wayland/compositor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto START_TIMEOUT = std::chrono::seconds(60);
const char* const SESSION_SCRIPT = TIDEMARK_SESSION_SCRIPT;
const char* const COMPOSITOR = TIDEMARK_COMPOSITOR;
const char* const END_SESSION = TIDEMARK_END_SESSION;

struct Session {
  std::string dir;
  std::string log;
  pid_t compositor = -1;

  bool start() {
    char tmpl[] = "/tmp/tidemark-wayland.XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir = tmpl;
    log = dir + ".log";
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    compositor = ::fork();
    if (compositor == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(log_fd >= 0 ? log_fd : null, 1);
      ::dup2(log_fd >= 0 ? log_fd : null, 2);
      ::execlp("bash", "bash", SESSION_SCRIPT, "start", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    const std::string ready = dir + "/display";
    for (const auto end = Clock::now() + START_TIMEOUT; Clock::now() < end;) {
      if (::waitpid(compositor, nullptr, WNOHANG) == compositor) {
        compositor = -1;
        break;
      }
      std::ifstream in(ready);
      std::string name;
      if (in >> name) {
        ::setenv("WAYLAND_DISPLAY", name.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(log);
    std::cerr << "wayland contract: headless " << COMPOSITOR << " did not start (is it installed?); its log:\n"
              << std::string(std::istreambuf_iterator<char>(in), {}) << std::endl;
    return false;
  }

  ~Session() {
    if (compositor > 0) {
      ::kill(compositor, SIGTERM);
      ::waitpid(compositor, nullptr, 0);
    }
    // What the session's bus started may outlive it, and the document
    // portal's mount too: the shared clean-up ends and removes all of it.
    if (dir.empty()) return;
    const pid_t cleaner = ::fork();
    if (cleaner == 0) {
      ::execlp("python3", "python3", END_SESSION, dir.c_str(), log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    if (cleaner < 0 || ::waitpid(cleaner, &status, 0) != cleaner || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
      fs::remove(log, ignored);
    }
  }
};

// As root, becomes the session's user; the tests' other clients (wl-copy)
// inherit it.
bool become_session_user() {
  if (::geteuid() != 0) return true;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return false;
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // The session this runs in (if any) is left alone.
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_SOCKET"})
    ::unsetenv(name);

  Session session;
  if (!session.start()) return 1;
  std::cout << "wayland contract: headless " << COMPOSITOR << " of its own on WAYLAND_DISPLAY=" << std::getenv("WAYLAND_DISPLAY")
            << " in " << session.dir << (::geteuid() == 0 ? ", tests as the user nobody" : "") << std::endl;

  const pid_t child = ::fork();
  if (child == 0) {
    if (!become_session_user()) {
      std::cerr << "wayland contract: cannot become the user nobody" << std::endl;
      ::_exit(1);
    }
    // Lives no longer than the session's keeper (set after the change of
    // user, which clears it).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The change of user also hid /proc/self/exe from the session's user;
    // KWin reads it to find this program's desktop entry.
    ::prctl(PR_SET_DUMPABLE, 1);
    ::setenv("HOME", session.dir.c_str(), 1);
    // The folders the session scripts give the session's programs (KWin
    // reads desktop entries from this applications folder).
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_CACHE_HOME", "/cache"},
                                    std::pair{"XDG_DATA_HOME", "/data"}})
      ::setenv(name, (session.dir + sub).c_str(), 1);
    if (::chdir(session.dir.c_str()) != 0) ::_exit(1);
    // For the log: what this compositor offers a client such as ours.
    if (const auto offers = tidemark::wayland_shell::probe_compositor())
      std::cout << "wayland contract: " << COMPOSITOR << " offers " << offers->describe() << std::endl;
    const int code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    std::cerr << "wayland contract: the tests ended by signal " << WTERMSIG(status) << std::endl;
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
