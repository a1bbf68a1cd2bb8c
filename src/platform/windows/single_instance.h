#pragma once
// One running program per logged-on user: a named mutex in the session's
// Local\ namespace marks it, and its message-only instance window takes a
// later start's arguments (WM_COPYDATA) and the installer's quit request.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "lib/instance_message.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

enum class InstanceRole { Primary, HandedOver };

class WinSingleInstance {
 public:
  // key: the application identifier; it names the mutex, the window class
  // and the quit message.
  explicit WinSingleInstance(std::string key);
  ~WinSingleInstance();
  WinSingleInstance(const WinSingleInstance&) = delete;
  WinSingleInstance& operator=(const WinSingleInstance&) = delete;

  // Takes the mutex (Primary), or hands the message to the running program
  // (HandedOver), retrying while that program is still starting or ending.
  Result<InstanceRole> acquire(const InstanceMessage& message);
  // The primary's instance window, on the loop thread: hand-overs and the
  // quit message are passed on as posted work.
  Result<void> listen(EventLoop& loop, std::function<void(InstanceMessage)> on_second_start,
                      std::function<void()> on_quit);
  // Closes the mutex and destroys the window, so that a new start becomes
  // the running program instead of handing over to this one.
  void release();
  // Takes both back after a restart that could not start the program.
  Result<void> reclaim();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  Result<void> create_window();

  std::string key_;
  std::wstring mutex_name_;
  std::wstring class_name_;
  UINT quit_message_ = 0;
  HANDLE mutex_ = nullptr;
  EventLoop* loop_ = nullptr;
  HWND hwnd_ = nullptr;  // event-loop thread only
  std::function<void(InstanceMessage)> on_second_start_;
  std::function<void()> on_quit_;
};

}  // namespace tidemark::windows
