#include "platform/windows/win_key_observer.h"

#include <cstdint>

namespace tidemark::windows {

// Touched on the event-loop thread only: install, uninstall, the hook
// procedure (the system calls it on the installing thread) and deliveries.
struct WinKeyObserver::Shared {
  EventLoop* loop = nullptr;
  HHOOK hook = nullptr;
  KeyObserver::Callback callback;
  // Bumped by every install and uninstall, so events posted before are dropped.
  std::uint64_t generation = 0;
};

namespace {

// The one hook of the process; set and read on the event-loop thread.
std::shared_ptr<WinKeyObserver::Shared> active;

LRESULT CALLBACK hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && active) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const ObservedKeyEvent event = observed_key_event(wparam, k->vkCode, k->flags);
    auto s = active;
    s->loop->post_to_loop([s, event, generation = s->generation] {
      if (s->generation != generation) return;
      // A copy: the callback may uninstall the observer.
      const KeyObserver::Callback callback = s->callback;
      if (callback) callback(event);
    });
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

ObservedKeyEvent observed_key_event(WPARAM message, DWORD vk_code, DWORD flags) {
  ObservedKeyEvent e;
  const bool extended = (flags & LLKHF_EXTENDED) != 0;
  switch (vk_code & 0xFFFF) {
    case VK_LCONTROL: e.key = ObservedKey::LeftControl; break;
    case VK_RCONTROL: e.key = ObservedKey::RightControl; break;
    case VK_CONTROL: e.key = extended ? ObservedKey::RightControl : ObservedKey::Control; break;
    case VK_LMENU: e.key = ObservedKey::LeftAlt; break;
    case VK_RMENU: e.key = ObservedKey::RightAlt; break;
    case VK_MENU: e.key = extended ? ObservedKey::RightAlt : ObservedKey::Alt; break;
    default: e.key = ObservedKey::Other; break;
  }
  e.down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  e.injected = (flags & (LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED)) != 0;
  return e;
}

WinKeyObserver::WinKeyObserver(EventLoop& loop) : loop_(loop), shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop;
}

bool WinKeyObserver::install(Callback callback) {
  bool installed = false;
  loop_.run_on_loop([&] {
    Shared& s = *shared_;
    if (!s.hook) {
      s.hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, nullptr, 0);
      // Where a global hook wants a module, the program's own serves.
      if (!s.hook && GetLastError() == ERROR_HOOK_NEEDS_HMOD)
        s.hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, GetModuleHandleW(nullptr), 0);
      if (!s.hook) return;
    }
    s.callback = std::move(callback);
    ++s.generation;
    active = shared_;
    installed = true;
  });
  return installed;
}

void WinKeyObserver::uninstall() {
  loop_.run_on_loop([&] {
    Shared& s = *shared_;
    if (s.hook) (void)UnhookWindowsHookEx(s.hook);
    s.hook = nullptr;
    s.callback = nullptr;
    ++s.generation;
    if (active == shared_) active.reset();
  });
}

}  // namespace tidemark::windows
