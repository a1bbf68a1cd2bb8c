#pragma once
// Every key event of the desktop through a WH_KEYBOARD_LL hook, installed
// from the event-loop thread on a thread of its own that only pumps messages.
// Windows silently removes a hook whose procedure misses its time-out, so the
// procedure only posts what it saw to the loop and passes the event on; the
// observer's callback runs later, on the loop.
#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

// What one hooked event reports: left and right Ctrl and Alt apart (their own
// virtual keys, or the extended flag on the shared one), presses (auto-repeat
// included) apart from releases, and injected input marked.
ObservedKeyEvent observed_key_event(WPARAM message, DWORD vk_code, DWORD flags);

class WinKeyObserver : public KeyObserver {
 public:
  explicit WinKeyObserver(EventLoop& loop);
  WinKeyObserver(const WinKeyObserver&) = delete;
  WinKeyObserver& operator=(const WinKeyObserver&) = delete;

  // False when the system refuses the hook.
  bool install(Callback callback) override;
  void uninstall() override;

  struct Shared;

 private:
  EventLoop& loop_;
  // Shared with events already posted to the loop.
  std::shared_ptr<Shared> shared_;
};

}  // namespace tidemark::windows
