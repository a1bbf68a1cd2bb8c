#include "platform/windows/hotkeys.h"

#include "lib/key_chord.h"
#include "platform/windows/clipboard.h"

namespace tidemark::windows {

namespace {

// The ids RegisterHotKey accepts from a program are 0 to 0xBFFF.
int hotkey_id(const KeyChord& c) { return 1 + c.modifiers * 256 + static_cast<int>(c.key); }

UINT virtual_key(Key key) {
  const int k = static_cast<int>(key);
  if (key >= Key::Digit0 && key <= Key::Digit9) return '0' + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::KeyA && key <= Key::KeyZ) return 'A' + (k - static_cast<int>(Key::KeyA));
  if (key >= Key::F1 && key <= Key::F12) return VK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Space: return VK_SPACE;
    case Key::Enter: return VK_RETURN;
    case Key::Tab: return VK_TAB;
    case Key::Escape: return VK_ESCAPE;
    case Key::Backspace: return VK_BACK;
    case Key::Delete: return VK_DELETE;
    case Key::Home: return VK_HOME;
    case Key::End: return VK_END;
    case Key::PageUp: return VK_PRIOR;
    case Key::PageDown: return VK_NEXT;
    case Key::ArrowUp: return VK_UP;
    case Key::ArrowDown: return VK_DOWN;
    case Key::ArrowLeft: return VK_LEFT;
    case Key::ArrowRight: return VK_RIGHT;
    case Key::Backquote: return VK_OEM_3;
    case Key::Minus: return VK_OEM_MINUS;
    case Key::Equal: return VK_OEM_PLUS;
    case Key::BracketLeft: return VK_OEM_4;
    case Key::BracketRight: return VK_OEM_6;
    case Key::Backslash: return VK_OEM_5;
    case Key::Semicolon: return VK_OEM_1;
    case Key::Quote: return VK_OEM_7;
    case Key::Comma: return VK_OEM_COMMA;
    case Key::Period: return VK_OEM_PERIOD;
    case Key::Slash: return VK_OEM_2;
    default: return 0;
  }
}

}  // namespace

VirtualChord virtual_chord(const KeyChord& chord) {
  return {MOD_NOREPEAT | modifier_flags(chord.modifiers, {MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN}),
          virtual_key(chord.key)};
}

WinHotKeys::WinHotKeys(EventLoop& loop) : loop_(loop) {}

bool WinHotKeys::on_message(UINT msg, WPARAM wparam) {
  if (msg != WM_HOTKEY) return false;
  auto it = entries_.find(static_cast<int>(wparam));
  if (it == entries_.end()) return false;
  // Copied: the handler may register or release chords itself.
  const KeyChord chord = it->second.chord;
  const Handler handler = it->second.handler;
  // Windows reports no release of a hot key; a press is what the chord does.
  if (handler) handler(chord, KeyState::Pressed);
  return true;
}

Result<void> WinHotKeys::register_chord(const KeyChord& chord, Handler handler) {
  // Stays an error when the loop has ended and ran nothing.
  Result<void> result = Error{"the event loop has ended: " + chord_text(chord) + " was not registered"};
  loop_.run_on_loop([&] {
    result = success();
    const int id = hotkey_id(chord);
    if (entries_.count(id)) {
      result = Error{"HotKey already registered: " + chord_text(chord)};
      return;
    }
    const VirtualChord v = virtual_chord(chord);
    if (v.key == 0) {
      result = Error{"no virtual key for " + chord_text(chord)};
      return;
    }
    if (!handler_added_) {
      loop_.add_message_handler([this](UINT msg, WPARAM wparam, LPARAM, LRESULT* r) {
        if (!on_message(msg, wparam)) return false;
        *r = 0;
        return true;
      });
      handler_added_ = true;
    }
    if (!RegisterHotKey(loop_.message_window(), id, v.modifiers, v.key)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
        result = Error{"OSError(1409): the key chord " + chord_text(chord) + " is held by another program"};
      else
        result = Error{os_error_text(error) + " (key chord " + chord_text(chord) + ")"};
      return;
    }
    entries_[id] = Entry{chord, std::move(handler)};
  });
  return result;
}

Result<void> WinHotKeys::unregister_chord(const KeyChord& chord) {
  Result<void> result = Error{"the event loop has ended: " + chord_text(chord) + " was not released"};
  loop_.run_on_loop([&] {
    result = success();
    auto it = entries_.find(hotkey_id(chord));
    if (it == entries_.end()) {
      result = Error{"HotKey not registered: " + chord_text(chord)};
      return;
    }
    if (!UnregisterHotKey(loop_.message_window(), it->first)) {
      const DWORD error = GetLastError();
      result = Error{os_error_text(error) + " (key chord " + chord_text(chord) + ")"};
    }
    entries_.erase(it);
  });
  return result;
}

void WinHotKeys::release_all() {
  loop_.run_on_loop([&] {
    for (const auto& [id, entry] : entries_) (void)UnregisterHotKey(loop_.message_window(), id);
    entries_.clear();
  });
}

}  // namespace tidemark::windows
