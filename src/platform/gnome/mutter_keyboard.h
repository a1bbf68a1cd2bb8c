#pragma once
// Keys typed into the window in front on GNOME, through mutter's own remote
// desktop interface (org.gnome.Mutter.RemoteDesktop on the session bus):
// GNOME offers Wayland clients no virtual keyboard, but any client of the
// session bus may open a remote-desktop session and send keys with it, and
// mutter asks the user nothing.
//
// The session is opened when first needed and stopped once it has been idle
// for a moment (MutterLimits::idle) or this object goes, so that GNOME's
// top bar shows no screen-sharing indicator between pastes; one that mutter
// ends (its Closed signal, or a call that finds it gone) is opened anew at
// the next use. Every D-Bus wait is bounded.
// When mutter's interface is missing or refuses, a line on stderr says so
// and the call fails. Callable from any thread; calls wait for each other.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace tidemark::gnome_shell {

// How long MutterKeyboard waits for the bus and for mutter.
struct MutterLimits {
  std::chrono::milliseconds call{5000};  // connecting, and each method call
  // A session unused this long is stopped: GNOME shows a screen-sharing
  // indicator for as long as one lives.
  std::chrono::milliseconds idle{1000};
};

class MutterKeyboard {
 public:
  // bus_address: the session bus when empty. Nothing is opened before the
  // first key.
  explicit MutterKeyboard(std::string bus_address = {}, MutterLimits limits = {});
  ~MutterKeyboard();
  MutterKeyboard(const MutterKeyboard&) = delete;
  MutterKeyboard& operator=(const MutterKeyboard&) = delete;

  // Mutter's remote desktop is on the bus (its name has an owner; asked with
  // a bounded wait).
  static bool available(const std::string& bus_address = {}, MutterLimits limits = {});

  // One key pressed or released, by its evdev code (linux/input-event-codes.h).
  Result<void> key(std::uint32_t evdev_code, bool down);
  // One key pressed or released, by its X keysym: mutter finds it in the
  // current keyboard layout.
  Result<void> keysym(std::uint32_t keysym, bool down);
  // Ctrl+V: Control pressed, V pressed and released, Control released, by
  // keysym (the V of the user's layout, as the X11 paste does). Only the
  // keys: that no key of the user's is still held is the caller's business.
  Result<void> paste();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidemark::gnome_shell
