#pragma once
// The launcher: a borderless GTK window, never in the taskbar, that the page's
// web view fills.
#include <gtk/gtk.h>

#include <functional>

#include "platform/platform.h"

namespace tidemark::linux_shell {

class LauncherWindow : public Window {
 public:
  // Creates the window hidden, with its native window already made.
  // focus_changed hears every focus change, on the main thread.
  explicit LauncherWindow(std::function<void(bool)> focus_changed);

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

  // Main thread only.
  GtkWidget* widget() const { return window_; }
  void destroy();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  void deliver(WindowEventKind kind, bool* prevent = nullptr);

  GtkWidget* window_ = nullptr;
  std::function<void(bool)> focus_changed_;
  std::function<void(WindowEvent&)> handler_;
  bool above_ = false;
  bool maximized_ = false;
  int last_width_ = 0, last_height_ = 0;
  bool have_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;
};

}  // namespace tidemark::linux_shell
