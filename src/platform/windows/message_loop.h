#pragma once
// The event loop's message-only window. Constructed on the thread that will
// run the message loop; that thread is the event-loop thread from then on.
#include <windows.h>

#include <atomic>
#include <functional>
#include <deque>

#include "platform/windows/event_loop.h"

namespace tidemark::windows {

class WinEventLoop : public EventLoop {
 public:
  WinEventLoop();
  ~WinEventLoop() override;
  WinEventLoop(const WinEventLoop&) = delete;
  WinEventLoop& operator=(const WinEventLoop&) = delete;

  HWND message_window() const override { return hwnd_; }
  bool on_loop_thread() const override { return GetCurrentThreadId() == thread_id_; }
  void run_on_loop(std::function<void()> fn) override;
  void post_to_loop(std::function<void()> fn) override;
  void add_message_handler(MessageHandler handler) override;

  // Runs the message loop until WM_QUIT; answers its exit code.
  int run();
  // After the loop has ended nothing more runs on it: later calls from other
  // threads return without running their work.
  void stop();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);

  DWORD thread_id_ = 0;
  HWND hwnd_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::deque<MessageHandler> handlers_;  // event-loop thread only; grows while it is walked
};

}  // namespace tidemark::windows
