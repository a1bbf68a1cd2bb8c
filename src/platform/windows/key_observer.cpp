#include "platform/windows/key_observer.h"

#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

namespace tidemark::windows {

// Set up and torn down on the event-loop thread, where deliveries run too.
struct WinKeyObserver::Shared {
  EventLoop* loop = nullptr;
  DWORD hook_thread = 0;  // 0 while no hook is installed
  KeyObserver::Callback callback;
  // Bumped by every install and uninstall, so events posted before are dropped.
  std::uint64_t generation = 0;
};

namespace {

// The one hook of the process. The hook procedure runs on the hook's own
// thread; this lock is held only to copy or swap the pointer.
std::mutex active_mutex;
std::shared_ptr<WinKeyObserver::Shared> active;
std::uint64_t active_generation = 0;

LRESULT CALLBACK hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0) {
    std::shared_ptr<WinKeyObserver::Shared> s;
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(active_mutex);
      s = active;
      generation = active_generation;
    }
    if (s) {
      const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      const ObservedKeyEvent event = observed_key_event(wparam, k->vkCode, k->flags);
      s->loop->post_to_loop([s, event, generation] {
        if (s->generation != generation) return;
        // A copy: the callback may uninstall the observer.
        const KeyObserver::Callback callback = s->callback;
        if (callback) callback(event);
      });
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Windows silently removes a hook whose thread keeps it waiting past the
// system's time-out, and the event loop runs commands that save files and
// take the state's lock. So a thread of its own installs the hook and does
// nothing but pump messages until told to quit; answers its thread id, or 0
// when the system refused the hook.
DWORD start_hook_thread() {
  std::promise<DWORD> started;
  auto answer = started.get_future();
  try {
    std::thread([started = std::move(started)]() mutable {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // a message queue before anyone posts
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, nullptr, 0);
      // Where a global hook wants a module, the program's own serves.
      if (!hook && GetLastError() == ERROR_HOOK_NEEDS_HMOD)
        hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_proc, GetModuleHandleW(nullptr), 0);
      started.set_value(hook ? GetCurrentThreadId() : 0);
      if (!hook) return;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnhookWindowsHookEx(hook);
    }).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  return answer.get();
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
    if (!s.hook_thread) s.hook_thread = start_hook_thread();
    if (!s.hook_thread) return;
    s.callback = std::move(callback);
    ++s.generation;
    std::lock_guard<std::mutex> lock(active_mutex);
    active = shared_;
    active_generation = s.generation;
    installed = true;
  });
  return installed;
}

void WinKeyObserver::uninstall() {
  loop_.run_on_loop([&] {
    Shared& s = *shared_;
    // The hook thread unhooks as it ends.
    if (s.hook_thread) (void)PostThreadMessageW(s.hook_thread, WM_QUIT, 0, 0);
    s.hook_thread = 0;
    s.callback = nullptr;
    ++s.generation;
    std::lock_guard<std::mutex> lock(active_mutex);
    if (active == shared_) active.reset();
  });
}

}  // namespace tidemark::windows
