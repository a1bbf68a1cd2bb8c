#pragma once
// System-wide key chords through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for Wayland
// desktops that offer it (KDE Plasma). The portal, not the program, decides
// which key triggers a shortcut: a chord counts as registered only when the
// portal grants it a trigger, so a refused or unassigned chord fails like one
// held elsewhere and the fall-back chain runs; so does a chord this program
// already holds. Every change opens the portal session anew with all held
// chords, since KWin 5.27 takes shortcuts only when a session is created.
// A portal that asks the person in a dialog is asked once: a chord their
// answer leaves without a key is not followed by a dialog for another, and
// a dialog left open is theirs to answer, whenever they do.
//
// Every D-Bus wait is bounded. Signals arrive on a thread and main context of
// our own; key events are handed to the event-loop thread through `post`.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace tidemark::linux_shell {

// The chord as a trigger of the XDG shortcuts convention ("CTRL+ALT+v",
// "SHIFT+LOGO+Return"), or nothing when it cannot be written so (no
// modifier, or a key or modifier outside what the program knows).
std::optional<std::string> portal_trigger(const KeyChord& chord);

// How long PortalHotKeys waits for the portal.
struct PortalLimits {
  std::chrono::milliseconds call{5000};     // one method call
  std::chrono::milliseconds answer{10000};  // a request's Response
  // BindShortcuts, which waits for the person in a dialog of the desktop.
  // Start-up waits this long; a dialog still open then is left to the
  // person: the chord counts as held and works once they answer.
  std::chrono::milliseconds bind{30000};
};

class PortalHotKeys : public HotKeys {
 public:
  // Runs a key event's handler on the event-loop thread.
  using Post = std::function<void(std::function<void()>)>;

  using Limits = PortalLimits;

  // bus_address: the session bus when empty. post: the default GLib main
  // context (the GTK main thread) when empty.
  explicit PortalHotKeys(std::string bus_address = {}, Post post = {}, Limits limits = {});
  ~PortalHotKeys() override;
  PortalHotKeys(const PortalHotKeys&) = delete;
  PortalHotKeys& operator=(const PortalHotKeys&) = delete;

  // The bus has a portal with the GlobalShortcuts interface (asked with a
  // bounded wait; the bus may start the portal for it).
  static bool available(const std::string& bus_address = {});

  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;

  // The portal failed as a service, not on a chord: it made no session at
  // all (an error, a refusal, no answer) or there is no bus. A chord it
  // left without a key, or a dialog the user cancelled, is no such failure.
  bool service_failed() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The portal, and once it fails as a service, another registrar for that
// chord and every later one; `fallback_name` says so on stderr, once.
class PortalOrElseHotKeys : public HotKeys {
 public:
  PortalOrElseHotKeys(std::unique_ptr<PortalHotKeys> portal, std::unique_ptr<HotKeys> fallback,
                      std::string fallback_name);
  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;
  bool fell_back() const { return fell_back_; }

 private:
  std::unique_ptr<PortalHotKeys> portal_;
  std::unique_ptr<HotKeys> fallback_;
  const std::string fallback_name_;
  std::atomic<bool> fell_back_{false};
};

}  // namespace tidemark::linux_shell
