#pragma once
// Keys through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus): the last road
// for a paste's Ctrl+V where the compositor gives this program neither a
// virtual keyboard nor KDE's fake input. One session with a keyboard,
// opened once and kept while the program runs; where the portal can keep
// the user's permission (version 2), its restore token is kept, for the run
// and where asked in a file of the user's, so a session the portal closed,
// or the next run's, opens without a second dialog. A refused
// or cancelled session is said once on stderr and not asked for again.
//
// Every D-Bus wait is bounded; signals arrive on a thread of the bus's own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace tidemark::linux_shell {

struct PortalKeyboardLimits {
  std::chrono::milliseconds call{5000};     // one method call
  std::chrono::milliseconds answer{10000};  // a request's Response
  // Start, which may wait for the user in a dialog of the desktop.
  std::chrono::milliseconds start{60000};
};

class PortalKeyboard {
 public:
  using Limits = PortalKeyboardLimits;

  // bus_address: the session bus when empty. token_file: where the
  // portal's restore token is kept between runs (read now, written private
  // whenever the portal gives a new one), so that a later run asks the user
  // nothing; none when empty.
  explicit PortalKeyboard(std::string bus_address = {}, Limits limits = {}, std::string token_file = {});

  // The user's own place for it: $XDG_STATE_HOME (or ~/.local/state)
  // /tidemark/remote-desktop-token; empty when no home is known.
  static std::string default_token_file();
  ~PortalKeyboard();
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // The bus has a portal whose RemoteDesktop interface offers a keyboard
  // (asked with a bounded wait; the bus may start the portal for it).
  static bool available(const std::string& bus_address = {});

  // Opens the session on a thread of its own, so that a dialog the desktop
  // shows for it comes now rather than in the middle of a paste, and says
  // on stderr how that went.
  void open_soon();
  // Opens the session unless one is open (waiting for one being opened).
  Result<void> open();
  // One key pressed or released, by its evdev code; the session is opened
  // first when none is open (the portal may have closed the last one).
  Result<void> key(std::uint32_t evdev_code, bool down);
  // False once the desktop refused the keyboard or the user cancelled it.
  bool usable() const;
  // A session is started and the portal has not closed it.
  bool session_open() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidemark::linux_shell
