#pragma once
// The launcher: a borderless GTK window, never in the taskbar, that the page's
// web view fills. On Wayland it is a layer surface where the compositor
// offers layer-shell (placed by its margins, so it moves itself when
// dragged), else an ordinary window the compositor places.
#include <gtk/gtk.h>

#include <functional>
#include <set>

#include "platform/platform.h"

namespace tidemark::linux_shell {

class LauncherWindow : public Window {
 public:
  // Creates the window hidden, with its native window already made.
  // focus_changed hears every focus change, on the main thread.
  explicit LauncherWindow(std::function<void(bool)> focus_changed);

  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  bool reports_focus() override { return x11_; }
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
  // A layer surface (Wayland with layer-shell).
  bool layer_surface() const { return layer_; }

  // The longest a hide waits for the keys held in the launcher to be let go.
  static constexpr guint HIDE_KEY_WAIT_MS = 1000;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_hide_wait_over(gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_drag_release(GtkWidget*, GdkEventButton*, gpointer self);
  void deliver(WindowEventKind kind, bool* prevent = nullptr);
  void hide_now();
  void cancel_pending_hide();
  void place_layer_surface();
  void end_layer_drag();
  void set_layer_keyboard_mode();

  GtkWidget* window_ = nullptr;
  std::function<void(bool)> focus_changed_;
  std::function<void(WindowEvent&)> handler_;
  bool above_ = false;
  bool maximized_ = false;
  int last_width_ = 0, last_height_ = 0;
  bool have_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;

  // Wayland only.
  bool x11_ = true;
  bool layer_ = false;
  bool said_keyboard_stays_ = false;
  // Keys pressed in the launcher and not yet let go: a hide waits for them,
  // or their release (an Escape, a digit) reaches the window that gets the
  // focus back.
  std::set<guint16> held_keys_;
  bool hide_pending_ = false;
  guint hide_wait_ = 0;
  bool dragging_ = false;
  double drag_x_ = 0, drag_y_ = 0;  // where the pointer holds the surface
};

}  // namespace tidemark::linux_shell
