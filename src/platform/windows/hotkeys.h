#pragma once
// System-wide key chords: RegisterHotKey against the event loop's message-only
// window, so every WM_HOTKEY arrives on the event-loop thread. Windows reports
// a chord's presses only: handlers are called with Pressed, never Released.
#include <windows.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

// What RegisterHotKey is given for a chord.
struct VirtualChord {
  UINT modifiers = 0;  // MOD_* flags
  UINT key = 0;        // the virtual-key code
  bool operator==(const VirtualChord&) const = default;
};

// The virtual key of each physical key by its US-layout name, and the chord's
// modifiers as MOD_* flags. A held chord fires once, not at the key repeat.
VirtualChord virtual_chord(const KeyChord& chord);

class WinHotKeys : public HotKeys {
 public:
  explicit WinHotKeys(EventLoop& loop);
  WinHotKeys(const WinHotKeys&) = delete;
  WinHotKeys& operator=(const WinHotKeys&) = delete;

  Result<void> register_chord(const KeyChord& chord, Handler handler) override;
  Result<void> unregister_chord(const KeyChord& chord) override;
  // Releases every chord (before a restart, so the new process can take them).
  void release_all();

 private:
  struct Entry {
    KeyChord chord;
    Handler handler;
  };
  bool on_message(UINT msg, WPARAM wparam);

  EventLoop& loop_;
  std::map<int, Entry> entries_;  // by hot-key id; event-loop thread only
  bool handler_added_ = false;
};

}  // namespace tidemark::windows
