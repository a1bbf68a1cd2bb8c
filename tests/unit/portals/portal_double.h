#pragma once
// A GlobalShortcuts portal of our own for tests, on a bus the test gives it:
// it answers CreateSession (taking the shortcuts from its options, as KWin
// 5.27 does, or only through BindShortcuts when told so), ListShortcuts,
// BindShortcuts and Session.Close through Request Responses, and sends
// Activated and Deactivated when the test asks. What it grants is set per
// preferred trigger. As KDE it also serves kglobalaccel's view of the
// shortcuts, where a key the portal named may still be missing.
//
// It also serves the RemoteDesktop interface: sessions through CreateSession,
// SelectDevices and Start (whose answer the test sets), the keys a started
// session sends, and a session closed by the portal when the test asks.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tidemark::testing {

class PortalDouble {
 public:
  // Unassigned: listed without a trigger. Conflict: listed with the trigger
  // asked for, which kglobalaccel did not give (KDE 5.27 with a key held by
  // another program). Refuse: the session is refused.
  // Undecided: BindShortcuts is never answered, as a dialog the person has
  // not answered yet.
  enum class Rule { Grant, Unassigned, Conflict, Refuse, Undecided };

  explicit PortalDouble(const std::string& bus_address, bool bind_only = false, bool kde = false);
  ~PortalDouble();

  void set_rule(const std::string& trigger, Rule rule);
  // The open session's shortcuts: id -> trigger granted ("" when none).
  std::map<std::string, std::string> shortcuts();
  int sessions_open();
  int bind_calls();
  // "component/shortcut" for each shortcut taken out of kglobalaccel.
  std::vector<std::string> forgotten();
  // Sends Activated or Deactivated for a shortcut of the open session;
  // false when there is no open session.
  bool send(const std::string& member, const std::string& id);

  // RemoteDesktop: the interface's version and Start's response code, or
  // NO_ANSWER for a Start that is never answered.
  static constexpr unsigned NO_ANSWER = 1000;
  void set_remote_desktop(unsigned version, unsigned start_response);
  struct Selection {
    unsigned types = 0;
    bool persist = false;  // persist_mode was given
    unsigned persist_mode = 0;
    std::string restore_token;  // "" when none was given
  };
  // Every SelectDevices, in order.
  std::vector<Selection> selections();
  int remote_starts();
  // What NotifyKeyboardKeycode brought: {keycode, state}, in order.
  std::vector<std::pair<int, unsigned>> keys();
  // Closes the started session as the portal does (its Closed signal);
  // false when none is started.
  bool close_remote_session();

  // The host registry: Absent as before xdg-desktop-portal 1.19.3 (the
  // method is unknown); Present registers an app id; Required as 1.21 and
  // later, where CreateSession from a connection without one is refused;
  // NoMenuEntry refuses the registration ("App info not found") and then
  // answers as Required does.
  enum class Registry { Absent, Present, Required, NoMenuEntry };
  void set_registry(Registry registry);
  // The app ids registered, one per connection.
  std::vector<std::string> registered_app_ids();
  // Each connection's first call of a portal method (Register included,
  // answered or not).
  std::vector<std::string> first_calls();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidemark::testing
