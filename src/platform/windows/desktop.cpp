#include "platform/windows/desktop.h"

#include <cstdint>
#include <iostream>
#include <mutex>

#include "platform/portable.h"

namespace tidemark::windows {

namespace {

HWND hwnd_of(WindowHandle w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }

// The thread this paste thread joined, so the detach leaves the same one even
// when the window has gone in between.
thread_local struct {
  WindowHandle window = 0;
  DWORD thread = 0;
} joined;

// A hook's callback is a plain function: it reaches the one watcher of the
// process through here.
std::mutex foreground_mutex;
std::function<void()> foreground_changed;

void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  std::function<void()> changed;
  {
    std::lock_guard lock(foreground_mutex);
    changed = foreground_changed;
  }
  if (changed) changed();
}

}  // namespace

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

WinDesktop::~WinDesktop() {
  if (!hook_) return;
  if (loop_) loop_->run_on_loop([this] { UnhookWinEvent(hook_); });
  std::lock_guard lock(foreground_mutex);
  foreground_changed = nullptr;
}

bool WinDesktop::watch_foreground(std::function<void()> changed) {
  if (!loop_) return false;
  if (polling_forced("foreground")) {
    std::cerr << "desktop: activation events turned off by TIDEMARK_POLL; the window in front is polled" << std::endl;
    return false;
  }
  if (running_under_wine()) {
    std::cerr << "desktop: Wine does not call foreground event hooks; the window in front is polled" << std::endl;
    return false;
  }
  {
    std::lock_guard lock(foreground_mutex);
    foreground_changed = std::move(changed);
  }
  DWORD error = 0;
  // Out-of-context hooks are called on the setting thread, from its message loop.
  loop_->run_on_loop([&] {
    hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground, 0, 0,
                            WINEVENT_OUTOFCONTEXT);
    if (!hook_) error = GetLastError();
  });
  if (!hook_) {
    std::cerr << "desktop: the system refused a foreground event hook (error " << error
              << "); the window in front is polled" << std::endl;
    std::lock_guard lock(foreground_mutex);
    foreground_changed = nullptr;
    return false;
  }
  return true;
}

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
