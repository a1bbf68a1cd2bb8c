#pragma once
// The event-loop thread (the process's main thread) and its message-only
// window: hot keys, tray messages, the single-instance hand-over and work
// posted from other threads all arrive there.
#include <windows.h>

#include <functional>

namespace tidemark::windows {

class EventLoop {
 public:
  // Answers true when it handled the message (then *result is returned).
  using MessageHandler = std::function<bool(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)>;

  virtual ~EventLoop() = default;
  // The message-only window owned by the event-loop thread.
  virtual HWND message_window() const = 0;
  virtual bool on_loop_thread() const = 0;
  // Runs fn on the event-loop thread and waits for it; runs it at once when
  // called there. Never called from a thread the loop itself waits on.
  virtual void run_on_loop(std::function<void()> fn) = 0;
  // Runs fn on the event-loop thread later; returns at once.
  virtual void post_to_loop(std::function<void()> fn) = 0;
  // Sees every message of the message-only window before the default handling.
  virtual void add_message_handler(MessageHandler handler) = 0;
};

}  // namespace tidemark::windows
