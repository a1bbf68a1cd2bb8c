#pragma once
// Mutter's remote desktop (org.gnome.Mutter.RemoteDesktop) for tests, on a
// bus the test gives it: CreateSession, and sessions that Start, Stop (which
// closes them, with Closed, as mutter does) and take keys by evdev code or
// keysym, refusing keys before Start. The test can make it refuse new
// sessions, and end the open session in the ways mutter's may end.
#include <memory>
#include <string>
#include <vector>

namespace tidemark::testing {

class MutterDouble {
 public:
  explicit MutterDouble(const std::string& bus_address);
  ~MutterDouble();

  // CreateSession fails while set.
  void refuse_sessions(bool refuse);
  // How the open session ends: as mutter ends it (Closed, and gone), as if
  // its Closed were still on the way (gone, nothing said yet), or only said
  // (Closed, yet it still takes keys: a client that heeds only errors keeps
  // using it).
  enum class End { Closed, Vanished, SaidOnly };
  // False when no session is open.
  bool end_session(End how);
  // Every key taken: "<session>:<code|sym>:<number>:<down|up>", the session
  // counted from 1, the number in hex.
  std::vector<std::string> keys();
  int sessions_created();
  int sessions_stopped();
  bool session_open();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidemark::testing
