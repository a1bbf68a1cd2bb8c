#include "platform/windows/desktop.h"

#include <cstdint>

namespace tidemark::windows {

namespace {

HWND hwnd_of(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }

// The thread this paste thread joined, so the detach leaves the same one even
// when the window has gone in between.
thread_local struct {
  WindowHandle window = 0;
  DWORD thread = 0;
} joined;

}  // namespace

std::optional<WindowHandle> WinDesktop::foreground_window() {
  HWND w = GetForegroundWindow();
  if (!w) return std::nullopt;
  return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(w));
}

bool WinDesktop::is_minimized(WindowHandle w) { return IsIconic(hwnd_of(w)) != 0; }

void WinDesktop::restore(WindowHandle w) { ShowWindow(hwnd_of(w), SW_RESTORE); }

void WinDesktop::attach_input(WindowHandle w, bool attach) {
  const DWORD own = GetCurrentThreadId();
  DWORD theirs;
  if (attach) {
    theirs = GetWindowThreadProcessId(hwnd_of(w), nullptr);
    joined.window = w;
    joined.thread = theirs;
  } else {
    theirs = joined.window == w ? joined.thread : GetWindowThreadProcessId(hwnd_of(w), nullptr);
    joined.window = 0;
    joined.thread = 0;
  }
  if (own != theirs) (void)AttachThreadInput(own, theirs, attach ? TRUE : FALSE);
}

void WinDesktop::bring_to_front(WindowHandle w) {
  (void)SetForegroundWindow(hwnd_of(w));
  (void)BringWindowToTop(hwnd_of(w));
}

void WinDesktop::send_key(SynthKey key, bool down) {
  const BYTE vk = key == SynthKey::Control ? VK_CONTROL : 'V';
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  keybd_event(vk, static_cast<BYTE>(scan & 0xFF), down ? 0 : KEYEVENTF_KEYUP, 0);
}

}  // namespace tidemark::windows
