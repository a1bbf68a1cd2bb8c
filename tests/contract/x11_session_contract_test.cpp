// The contract suites on the X11 desktop's session pieces: the XDG log-on
// entry and the single-instance key. Neither needs a display, so they run
// with the unit tests (and under the sanitizers).
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../unit/fixture.h"
#include "autostart_contract.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/autostart.h"
#include "single_instance_contract.h"

namespace tidemark::contract {
namespace {

using linux_shell::SingleInstance;
using testing::TempDir;

struct XdgAutostartFixture {
  static constexpr const char* NAME = "XdgAutostart";
  Autostart& autostart() { return a; }
  TempDir tmp;
  linux_shell::XdgAutostart a{tmp.path() / "config" / "autostart" / "com.ferngate.app.desktop", "/usr/bin/tidemark",
                              {"--autostart"}};
};

struct SocketSingleInstanceFixture {
  static constexpr const char* NAME = "SocketSingleInstance";
  static constexpr const char* KEY = "com.ferngate.app";

  ~SocketSingleInstanceFixture() { stop_listening(); }

  bool start_first() {
    auto mine = SingleInstance::acquire(dir.path(), KEY);
    if (!mine || !mine->primary()) return false;
    first.emplace(std::move(*mine));
    // The running program's loop watches the socket; this thread stands in for it.
    listener = std::thread([this] {
      while (!stop) {
        pollfd p{first->listen_fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        if (auto m = first->accept_one()) {
          inbox.put({m->args, m->cwd});
        }
      }
    });
    return true;
  }
  bool start_later(const HandOver& start) {
    auto later = SingleInstance::acquire(dir.path(), KEY);
    return later && !later->primary() && later->hand_over({start.args, start.cwd}).ok();
  }
  // The acknowledgement reaches the later start before the message is queued here.
  std::optional<HandOver> next_handed_over() { return inbox.next(); }
  void release_first() {
    stop_listening();
    first->release();
  }
  bool start_after_release() {
    auto next = SingleInstance::acquire(dir.path(), KEY);
    return next && next->primary();
  }

  void stop_listening() {
    stop = true;
    if (listener.joinable()) listener.join();
  }

  TempDir dir;
  std::optional<SingleInstance> first;
  std::thread listener;
  std::atomic<bool> stop{false};
  HandOverInbox inbox;
};

INSTANTIATE_TYPED_TEST_SUITE_P(X11, AutostartContract, XdgAutostartFixture, FixtureName);
INSTANTIATE_TYPED_TEST_SUITE_P(X11, SingleInstanceContract, SocketSingleInstanceFixture, FixtureName);

}  // namespace
}  // namespace tidemark::contract
