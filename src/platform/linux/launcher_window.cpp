#include "platform/linux/launcher_window.h"

// On X11 the window is placed, stamped and cut to its rounded outline with
// X calls of its own (GTK has none for these); on Wayland, layer-shell.
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "platform/linux/main_thread.h"
#include "platform/x11/shape.h"

namespace tidemark::linux_shell {

LauncherWindow::LauncherWindow(std::function<void(bool)> focus_changed) : focus_changed_(std::move(focus_changed)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, "剪贴板管理器");
  gtk_window_set_default_size(win, 360, 600);
  gtk_widget_set_size_request(window_, 36, 220);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, TRUE);
  gtk_window_set_role(win, "launcher");
  // Transparent where the page does not draw.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  x11_ = GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_));
  if (!x11_) {
    // Before the window is realized: the surface's role is given once.
    layer_ = gtk_layer_is_supported();
    if (layer_) {
      gtk_layer_init_for_window(win);
      gtk_layer_set_namespace(win, "tidemark");
      gtk_layer_set_layer(win, GTK_LAYER_SHELL_LAYER_OVERLAY);
      gtk_layer_set_keyboard_mode(win, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
      gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_anchor(win, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
      // A layer surface takes the window's size request, not its default size.
      gtk_widget_set_size_request(window_, 360, 600);
      gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_RELEASE_MASK);
      g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_drag_motion), this);
      g_signal_connect(window_, "button-release-event", G_CALLBACK(on_drag_release), this);
    }
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
  }
  gtk_widget_realize(window_);  // a native handle exists from creation, hidden
}

void LauncherWindow::destroy() {
  cancel_pending_hide();
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
}

gboolean LauncherWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevent = false;
  static_cast<LauncherWindow*>(self)->deliver(WindowEventKind::CloseRequested, &prevent);
  return prevent ? TRUE : FALSE;
}

gboolean LauncherWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  if (e->width != w->last_width_ || e->height != w->last_height_) {
    w->last_width_ = e->width;
    w->last_height_ = e->height;
    w->deliver(WindowEventKind::Resized);
  }
  return FALSE;
}

void LauncherWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  static_cast<LauncherWindow*>(self)->deliver(WindowEventKind::ScaleFactorChanged);
}

gboolean LauncherWindow::on_focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  if (!w->x11_ && !e->in) {
    // Their releases now go elsewhere.
    w->held_keys_.clear();
    if (w->hide_pending_) w->hide_now();
  }
  if (w->focus_changed_) w->focus_changed_(e->in);
  return FALSE;
}

gboolean LauncherWindow::on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  if (e->type == GDK_KEY_PRESS) w->held_keys_.insert(e->hardware_keycode);
  else w->held_keys_.erase(e->hardware_keycode);
  if (w->hide_pending_ && w->held_keys_.empty()) w->hide_now();
  return FALSE;
}

gboolean LauncherWindow::on_hide_wait_over(gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  w->hide_wait_ = 0;
  if (w->hide_pending_) w->hide_now();
  return G_SOURCE_REMOVE;
}

void LauncherWindow::cancel_pending_hide() {
  hide_pending_ = false;
  if (hide_wait_) g_source_remove(hide_wait_);
  hide_wait_ = 0;
}

void LauncherWindow::hide_now() {
  cancel_pending_hide();
  if (!window_ || !gtk_widget_get_visible(window_)) return;
  if (dragging_) end_layer_drag();
  if (x11_) {
    gtk_window_get_position(GTK_WINDOW(window_), &saved_x_, &saved_y_);
    have_position_ = true;
  }
  held_keys_.clear();
  gtk_widget_hide(window_);
}

// Where the user left it, else the middle of the first output; the margins
// from the output's top-left corner are the surface's place.
void LauncherWindow::place_layer_surface() {
  GtkWindow* win = GTK_WINDOW(window_);
  if (!have_position_) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    saved_x_ = std::max(0, (area.width - width) / 2);
    saved_y_ = std::max(0, (area.height - height) / 2);
    have_position_ = true;
  }
  gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_LEFT, saved_x_);
  gtk_layer_set_margin(win, GTK_LAYER_SHELL_EDGE_TOP, saved_y_);
}

// The compositor cannot move a layer surface: while the primary button is
// down the surface follows the pointer by its margins.
gboolean LauncherWindow::on_drag_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  if (!w->dragging_) return FALSE;
  if (!(e->state & GDK_BUTTON1_MASK)) {
    w->end_layer_drag();
    return TRUE;
  }
  // Pointer positions are the surface's own: each step moves by how far the
  // pointer went from the point it holds.
  w->saved_x_ = std::max(0, w->saved_x_ + static_cast<int>(std::lround(e->x - w->drag_x_)));
  w->saved_y_ = std::max(0, w->saved_y_ + static_cast<int>(std::lround(e->y - w->drag_y_)));
  gtk_layer_set_margin(GTK_WINDOW(w->window_), GTK_LAYER_SHELL_EDGE_LEFT, w->saved_x_);
  gtk_layer_set_margin(GTK_WINDOW(w->window_), GTK_LAYER_SHELL_EDGE_TOP, w->saved_y_);
  return TRUE;
}

gboolean LauncherWindow::on_drag_release(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  if (!w->dragging_ || e->button != 1) return FALSE;
  w->end_layer_drag();
  return TRUE;
}

void LauncherWindow::end_layer_drag() {
  dragging_ = false;
  gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
}

gboolean LauncherWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  w->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (e->changed_mask & GDK_WINDOW_STATE_ABOVE) w->above_ = (e->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  return FALSE;
}

void LauncherWindow::deliver(WindowEventKind kind, bool* prevent) {
  WindowEvent e{kind, false};
  if (handler_) handler_(e);
  if (prevent) *prevent = e.prevent_close;
}

// A hide that waits for keys to be let go counts as done.
Result<bool> LauncherWindow::is_visible() {
  return on_main<bool>([&] { return window_ && gtk_widget_get_visible(window_) && !hide_pending_; });
}

Result<bool> LauncherWindow::is_focused() {
  return on_main<bool>([&] {
    if (!x11_) return window_ && gtk_widget_get_visible(window_) && !hide_pending_ && gtk_window_is_active(GTK_WINDOW(window_));
    GdkWindow* gdk = window_ && gtk_widget_get_visible(window_) ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return false;
    // Asks the X server, not GTK: while a hot key's grab is active GTK
    // believes it lost the focus, yet the input focus has not moved.
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window self = gdk_x11_window_get_xid(gdk);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    for (int depth = 0; focus > PointerRoot && depth < 32; ++depth) {
      if (focus == self) return true;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root) break;
      focus = parent;
    }
    return false;
  });
}

Result<void> LauncherWindow::show() {
  run_on_main([&] {
    if (!window_) return;
    cancel_pending_hide();
    if (layer_ && !gtk_widget_get_visible(window_)) place_layer_surface();
    // Come back where the user left it: a hidden window may be placed anew.
    if (x11_ && have_position_ && !gtk_widget_get_visible(window_)) gtk_window_move(GTK_WINDOW(window_), saved_x_, saved_y_);
    gtk_widget_show(window_);
  });
  return success();
}

Result<void> LauncherWindow::hide() {
  run_on_main([&] {
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    if (!x11_ && !held_keys_.empty()) {
      hide_pending_ = true;
      if (!hide_wait_) hide_wait_ = g_timeout_add(HIDE_KEY_WAIT_MS, on_hide_wait_over, this);
      return;
    }
    hide_now();
  });
  return success();
}

Result<void> LauncherWindow::set_focus() {
  run_on_main([&] {
    if (!window_) return;
    if (!x11_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A real server timestamp: window managers with focus-stealing
    // prevention refuse activation requests that carry none.
    const guint32 stamp = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), stamp);
    if (gdk) gdk_window_focus(gdk, stamp);
  });
  return success();
}

Result<bool> LauncherWindow::is_always_on_top() {
  return on_main<bool>([&] { return above_; });
}

Result<void> LauncherWindow::set_always_on_top(bool on) {
  run_on_main([&] {
    above_ = on;
    if (!window_) return;
    if (layer_) set_layer_keyboard_mode();
    else gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  });
  return success();
}

// A layer surface is always above windows; what pinning changes there is the
// keyboard: a pinned launcher stays up while the user types elsewhere, so it
// takes the keys only when clicked. Layer-shell before version 4 has no such
// mode, and the launcher keeps every key while it shows.
void LauncherWindow::set_layer_keyboard_mode() {
  const guint version = gtk_layer_get_protocol_version();
  const bool on_demand = above_ && version >= 4;
  if (above_ && !on_demand && !said_keyboard_stays_) {
    said_keyboard_stays_ = true;
    std::cerr << "tidemark: the compositor's layer-shell is version " << version
              << " (letting go of the keyboard needs 4): a pinned launcher keeps the keyboard while it shows"
              << std::endl;
  }
  gtk_layer_set_keyboard_mode(GTK_WINDOW(window_),
                              on_demand ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND : GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
}

Result<WindowHandle> LauncherWindow::native_handle() {
  WindowHandle h = on_main<WindowHandle>([&]() -> WindowHandle {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // Wayland names no window to clients: the launcher's own stands for it.
    if (gdk && !x11_) return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(gdk));
    return gdk ? static_cast<WindowHandle>(gdk_x11_window_get_xid(gdk)) : 0;
  });
  if (!h) return Error{"the launcher window has no native window"};
  return h;
}

Result<PhysicalSize> LauncherWindow::outer_size() {
  PhysicalSize s = on_main<PhysicalSize>([&] {
    PhysicalSize out;
    if (!window_) return out;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const int scale = gtk_widget_get_scale_factor(window_);
    out.width = static_cast<std::uint32_t>(w * scale);
    out.height = static_cast<std::uint32_t>(h * scale);
    return out;
  });
  if (s.width == 0 || s.height == 0) return Error{"the launcher window has no size"};
  return s;
}

Result<double> LauncherWindow::scale_factor() {
  return on_main<double>([&] { return window_ ? static_cast<double>(gtk_widget_get_scale_factor(window_)) : 1.0; });
}

Result<void> LauncherWindow::set_size_logical(double width, double height) {
  run_on_main([&] {
    if (!window_) return;
    const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    if (layer_) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  });
  return success();
}

Result<void> LauncherWindow::set_rounded_region(int right, int bottom, int ellipse) {
  bool ok = on_main<bool>([&] {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return false;
    // Wayland: the page draws its own rounded corners on a transparent window.
    if (!x11_) return true;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = gdk_x11_window_get_xid(gdk);
    std::vector<XRectangle> rects;
    for (const x11_shell::Rect& r : x11_shell::rounded_rect(right, bottom, ellipse))
      rects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                       static_cast<unsigned short>(r.height)});
    // The same outline for drawing and for the pointer.
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            YXBanded);
    XShapeCombineRectangles(dpy, xid, ShapeInput, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            YXBanded);
    XFlush(dpy);
    return true;
  });
  if (!ok) return Error{"the launcher window has no native window"};
  return success();
}

void LauncherWindow::on_event(std::function<void(WindowEvent&)> handler) {
  run_on_main([&] { handler_ = std::move(handler); });
}

namespace {
void pointer_position(GtkWidget* w, int* x, int* y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, x, y);
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}
}  // namespace

Result<void> LauncherWindow::start_move_drag() {
  run_on_main([&] {
    if (!window_) return;
    if (layer_) {
      GdkWindow* gdk = gtk_widget_get_window(window_);
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      GdkModifierType mask{};
      if (!gdk || !gtk_widget_get_visible(window_)) return;
      gdk_window_get_device_position_double(gdk, gdk_seat_get_pointer(seat), &drag_x_, &drag_y_, &mask);
      if (!(mask & GDK_BUTTON1_MASK)) return;  // let go before the page asked
      // Every pointer event to the launcher itself, wherever the pointer is.
      if (gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr) ==
          GDK_GRAB_SUCCESS)
        dragging_ = true;
      return;
    }
    int x = 0, y = 0;
    pointer_position(window_, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
  return success();
}

Result<void> LauncherWindow::start_resize_drag(ResizeEdge edge) {
  run_on_main([&] {
    if (!window_ || layer_) return;  // a layer surface has no interactive resize
    int x = 0, y = 0;
    pointer_position(window_, &x, &y);
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, x, y, GDK_CURRENT_TIME);
  });
  return success();
}

Result<void> LauncherWindow::toggle_maximize() {
  run_on_main([&] {
    if (!window_ || layer_) return;
    if (maximized_) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
  });
  return success();
}

}  // namespace tidemark::linux_shell
