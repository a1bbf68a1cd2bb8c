#include "platform/linux/web_view.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/linux/main_thread.h"
#include "platform/linux/shape.h"

namespace tidemark::linux_shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* PAGE_ORIGIN = "tidemark://app/";
constexpr const char* PAGE_URL = "tidemark://app/index.html";

struct SchemeData {
  fs::path root;
};

std::string read_whole(const fs::path& p, bool* ok) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return ss.str();
}

// Serves the page's own files; nothing outside the page folder is reachable.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&](const std::string& why) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri || std::string(uri).rfind(PAGE_ORIGIN, 0) != 0) return fail("unknown host");
  if (path.empty() || path == "/") path = "/index.html";
  fs::path rel = fs::path(path).relative_path().lexically_normal();
  if (rel.empty() || *rel.begin() == "..") return fail("outside the page");
  const fs::path file = scheme->root / rel;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail("not found: " + path);
  bool ok = false;
  std::string bytes = read_whole(file, &ok);
  if (!ok) return fail("cannot read: " + path);
  GBytes* gbytes = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mime_type_for(file).c_str());
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page never leaves its own files.
    if (!uri || std::string(uri).rfind(PAGE_ORIGIN, 0) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu (reload, inspect) in the launcher
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<LauncherWindow*>(self);
  const char* uri = webkit_web_view_get_uri(w->view());
  std::string answer;
  if (!uri || std::string(uri).rfind(PAGE_ORIGIN, 0) != 0 || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bridge messages are accepted only from the launcher page");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  answer = w->bridge().handle(text);
  g_free(text);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// The engine's memory monitors poll: the UI process reads the system's
// memory every few seconds, the web process its own footprint from
// /proc/self/smaps, a few milliseconds each time. A launcher that is hidden
// nearly all day must not wake for them; the engine has one switch for all of
// its processes, read once, before the first web context exists. A value the
// user set is left as it is.
void quiet_memory_monitors() { g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE); }

}  // namespace

std::string mime_type_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".json") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// Linux posts through WebKit's script message handler, which answers each
// post itself; events and focus changes arrive through receive().
constexpr const char* TRANSPORT_SCRIPT =
    "const post = (text) => window.webkit.messageHandlers.tidemark.postMessage(text);";

LauncherWindow::LauncherWindow(const fs::path& ui_dir, const fs::path& web_data_dir, PageBridge& bridge)
    : bridge_(bridge) {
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

  quiet_memory_monitors();
  ::mkdir(web_data_dir.c_str(), 0700);
  const std::string data = (web_data_dir / "data").string(), cache = (web_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // One local page and no browsing: no page cache, small memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "tidemark", serve_asset, new SchemeData{ui_dir},
                                         [](gpointer d) { delete static_cast<SchemeData*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tidemark");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tidemark");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge_source = bridge_script(TRANSPORT_SCRIPT);
  WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidemark", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tidemark", G_CALLBACK(on_bridge_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);  // a native handle exists from creation, hidden
}

void LauncherWindow::load_page() {
  bridge_.page_reset();
  webkit_web_view_load_uri(view_, PAGE_URL);
}

void LauncherWindow::destroy() {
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
  static_cast<LauncherWindow*>(self)->bridge_.focus_changed(e->in);
  return FALSE;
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

void LauncherWindow::deliver_to_page(const std::string& message) {
  if (!view_) return;
  const std::string script = "window.__tidemarkShell && window.__tidemarkShell.receive(" + message + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<bool> LauncherWindow::is_visible() {
  return on_main<bool>([&] { return window_ && gtk_widget_get_visible(window_); });
}

Result<bool> LauncherWindow::is_focused() {
  return on_main<bool>([&] {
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
    // Come back where the user left it: a hidden window may be placed anew.
    if (have_position_ && !gtk_widget_get_visible(window_)) gtk_window_move(GTK_WINDOW(window_), saved_x_, saved_y_);
    gtk_widget_show(window_);
  });
  return success();
}

Result<void> LauncherWindow::hide() {
  run_on_main([&] {
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    gtk_window_get_position(GTK_WINDOW(window_), &saved_x_, &saved_y_);
    have_position_ = true;
    gtk_widget_hide(window_);
  });
  return success();
}

Result<void> LauncherWindow::set_focus() {
  run_on_main([&] {
    if (!window_) return;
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
    if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  });
  return success();
}

Result<WindowHandle> LauncherWindow::native_handle() {
  WindowHandle h = on_main<WindowHandle>([&]() -> WindowHandle {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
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
    if (window_)
      gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  });
  return success();
}

Result<void> LauncherWindow::set_rounded_region(int right, int bottom, int ellipse) {
  bool ok = on_main<bool>([&] {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return false;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = gdk_x11_window_get_xid(gdk);
    std::vector<XRectangle> rects;
    for (const Rect& r : rounded_rect(right, bottom, ellipse))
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
    int x = 0, y = 0;
    pointer_position(window_, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
  return success();
}

Result<void> LauncherWindow::start_resize_drag(ResizeEdge edge) {
  run_on_main([&] {
    if (!window_) return;
    int x = 0, y = 0;
    pointer_position(window_, &x, &y);
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, x, y, GDK_CURRENT_TIME);
  });
  return success();
}

Result<void> LauncherWindow::toggle_maximize() {
  run_on_main([&] {
    if (!window_) return;
    if (maximized_) gtk_window_unmaximize(GTK_WINDOW(window_));
    else gtk_window_maximize(GTK_WINDOW(window_));
  });
  return success();
}

}  // namespace tidemark::linux_shell
