#pragma once
// The notification-area icon and its menu. A hidden top-level window of its
// own receives the icon's messages: Explorer broadcasts "TaskbarCreated" to
// top-level windows only, and the menu needs a window it can put in front.
#include <windows.h>

#include <memory>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

class WinTray {
 public:
  // Adds the icon (the program's icon resource 1) with the config's hover
  // text and menu; fails when the icon, the menu or the window cannot be made.
  static Result<std::unique_ptr<WinTray>> create(EventLoop& loop, TrayConfig config);
  ~WinTray();
  WinTray(const WinTray&) = delete;
  WinTray& operator=(const WinTray&) = delete;

  // Takes the icon out of the notification area; the object stays inert.
  void remove();

 private:
  WinTray(EventLoop& loop, TrayConfig config) : loop_(loop), config_(std::move(config)) {}
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  bool add_icon();
  void icon_message(UINT event, POINT anchor);
  void open_menu(POINT anchor);
  void destroy_resources();

  EventLoop& loop_;
  TrayConfig config_;
  // Event-loop thread only.
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  bool menu_open_ = false;
};

}  // namespace tidemark::windows
