#pragma once
// The launcher's shortcut on a GNOME Wayland session without the
// GlobalShortcuts portal: a custom keybinding of GNOME's own (the one
// gsd-media-keys runs, listed in Settings → Keyboard) whose command is
// `tidemark --toggle`. GNOME, not this program, sees the key; the command
// reaches the running program through its single-instance hand-over, so the
// handler given to register_chord is never called.
//
// The binding outlives the program: it is written when a chord is
// registered, rewritten when the chord changes, and removed only when the
// last chord is let go (the user chose no shortcut) or by forget(). Only
// tidemark's own entry is ever written; a chord that GNOME or another
// custom keybinding already uses is refused like a chord held elsewhere.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tidemark::gnome_shell {

// The chord as a GNOME accelerator ("<Control><Alt>v"), or nothing when it
// cannot be written so.
std::optional<std::string> gnome_accelerator(const KeyChord& chord);

// Whether two GNOME accelerators name the same keys ("<Primary>V" and
// "<Ctrl>v" do); false when either is empty, "disabled" or malformed.
bool same_accelerator(const std::string& a, const std::string& b);

class GnomeKeybindingHotKeys : public HotKeys {
 public:
  // The keybinding's folder in GNOME's settings.
  static constexpr const char* PATH = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tidemark/";

  // command: what the binding runs (the program's path and --toggle).
  explicit GnomeKeybindingHotKeys(std::string command);

  // GNOME's media-keys settings are installed (gsd-media-keys runs the
  // custom keybindings they list).
  static bool available();
  // Removes tidemark's keybinding and nothing else; true when there was one.
  static Result<bool> forget();

  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;
  // Reads GNOME's bindings; writes nothing.
  Result<void> probe_chord(const KeyChord& chord) override;

 private:
  // The chord's accelerator when no one, this program included, holds it.
  Result<std::string> free_accelerator(const KeyChord& chord);
  Result<void> write(const std::string& accelerator);

  std::string command_;
  std::mutex mutex_;
  // Held chords, the binding's last; the binding follows the last one.
  std::vector<KeyChord> held_;
};

}  // namespace tidemark::gnome_shell
