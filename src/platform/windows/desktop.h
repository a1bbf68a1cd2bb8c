#pragma once
// The window in front, the focus handed back to it and the synthesised
// Ctrl+V of a paste. Called from the foreground tracker and paste threads.
#include <windows.h>

#include "platform/platform.h"

namespace tidemark::windows {

class WinDesktop : public Desktop {
 public:
  std::optional<WindowHandle> foreground_window() override;
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  // Joins the calling thread's input state with the window's thread, so the
  // focus request and the keys count as that thread's; undone with false.
  void attach_input(WindowHandle w, bool attach) override;
  void bring_to_front(WindowHandle w) override;
  // keybd_event with the key's scan code; the system marks it injected.
  void send_key(SynthKey key, bool down) override;
};

}  // namespace tidemark::windows
