#pragma once
// A GlobalShortcuts portal of our own for tests, on a bus the test gives it:
// it answers CreateSession (taking the shortcuts from its options, as KWin
// 5.27 does, or only through BindShortcuts when told so), ListShortcuts,
// BindShortcuts and Session.Close through Request Responses, and sends
// Activated and Deactivated when the test asks. What it grants is set per
// preferred trigger. As KDE it also serves kglobalaccel's view of the
// shortcuts, where a key the portal named may still be missing.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tidemark::testing {

class PortalDouble {
 public:
  // Unassigned: listed without a trigger. Conflict: listed with the trigger
  // asked for, which kglobalaccel did not give (KDE 5.27 with a key held by
  // another program). Refuse: the session is refused.
  enum class Rule { Grant, Unassigned, Conflict, Refuse };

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

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tidemark::testing
