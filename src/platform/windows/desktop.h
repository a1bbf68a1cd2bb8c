#pragma once
// The window in front, the focus handed back to it and the synthesised
// Ctrl+V of a paste. Called from the foreground tracker and paste threads.
#include <windows.h>

#include <functional>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

class WinDesktop : public Desktop {
 public:
  // Activations are announced through the loop's thread; with no loop they are polled.
  explicit WinDesktop(EventLoop* loop = nullptr) : loop_(loop) {}
  ~WinDesktop() override;
  WinDesktop(const WinDesktop&) = delete;
  WinDesktop& operator=(const WinDesktop&) = delete;

  // An out-of-context EVENT_SYSTEM_FOREGROUND hook set on the loop's thread,
  // which calls `changed` there. Refused under Wine, which takes the hook but
  // never calls it.
  bool watch_foreground(std::function<void()> changed) override;
  std::optional<WindowHandle> foreground_window() override;
  bool is_minimized(WindowHandle w) override;
  void restore(WindowHandle w) override;
  // Joins the calling thread's input state with the window's thread, so the
  // focus request and the keys count as that thread's; undone with false.
  void attach_input(WindowHandle w, bool attach) override;
  void bring_to_front(WindowHandle w) override;
  // keybd_event with the key's scan code; the system marks it injected.
  void send_key(SynthKey key, bool down) override;

 private:
  EventLoop* loop_ = nullptr;
  HWINEVENTHOOK hook_ = nullptr;
};

// True in a process Wine runs: its ntdll says its version.
bool running_under_wine();

}  // namespace tidemark::windows
