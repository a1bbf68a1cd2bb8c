#pragma once
// The launcher: a borderless popup tool window (never in the taskbar), sized
// in logical pixels for its monitor's DPI, resizable from its edges.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/windows/event_loop.h"

namespace tidemark::windows {

class WinLauncherWindow : public Window {
 public:
  // Creates the window hidden and centred on the primary monitor's work area.
  // focus_changed hears every activation change, on the event-loop thread.
  // parent HWND_MESSAGE makes a message-only window (tests: no display).
  static Result<std::unique_ptr<WinLauncherWindow>> create(EventLoop& loop, std::function<void(bool)> focus_changed,
                                                          HWND parent = nullptr);
  ~WinLauncherWindow() override;

  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_always_on_top() override;
  Result<WindowHandle> native_handle() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_size_logical(double width, double height) override;
  Result<void> set_rounded_region(int right, int bottom, int ellipse) override;
  void on_event(std::function<void(WindowEvent&)> handler) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> start_move_drag() override;
  Result<void> start_resize_drag(ResizeEdge edge) override;
  Result<void> toggle_maximize() override;

  // False once the window has been destroyed.
  bool alive() const { return hwnd_.load() != nullptr; }
  HWND hwnd() const { return hwnd_.load(); }
  // Destroys the window (event-loop thread or not).
  void destroy();
  // The scale the page is drawn at (the web view's rasterization scale: the
  // monitor's times the user's text size); 0 goes back to DPI/96. Logical
  // sizes follow it: the window keeps its logical size, and its corners are
  // fitted again.
  void set_content_scale(double scale);

 private:
  WinLauncherWindow(EventLoop& loop, std::function<void(bool)> focus_changed);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void deliver(WindowEventKind kind, bool* prevent = nullptr);
  // Runs fn on the loop thread with the live window; the error when it is gone.
  Result<void> with_window(const std::function<Result<void>(HWND)>& fn);
  Result<void> start_system_drag(WPARAM hit);

  EventLoop& loop_;
  std::function<void(bool)> focus_changed_;
  std::atomic<HWND> hwnd_{nullptr};
  HWND owner_ = nullptr;  // event-loop thread only
  // Event-loop thread only.
  std::function<void(WindowEvent&)> handler_;
  int last_width_ = 0;
  int last_height_ = 0;
  std::atomic<double> content_scale_{0};
};

}  // namespace tidemark::windows
