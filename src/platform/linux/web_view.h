#pragma once
// The launcher window: a borderless GTK window holding the page's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tidemark::linux_shell {

// Answers one bridge call (the wire form's JSON text) with the answer's JSON text.
using BridgeHandler = std::function<std::string(const std::string& message)>;

class LauncherWindow : public Window {
 public:
  LauncherWindow(const std::filesystem::path& ui_dir, const std::filesystem::path& web_data_dir, BridgeHandler bridge);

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

  // Main thread only.
  void set_always_on_top(bool on);
  void start_move_drag();
  void start_resize_drag(GdkWindowEdge edge);
  void toggle_maximize();
  void emit_to_page(const std::string& script);
  // An event's script: held until the page has shown it runs (its first
  // bridge call), since a script run before that reaches no page at all.
  void emit_event(const std::string& script);
  void page_called();
  void load_page();
  WebKitWebView* view() const { return view_; }
  const BridgeHandler& bridge_handler() const { return bridge_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  void destroy();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  void deliver(WindowEventKind kind, bool* prevent = nullptr);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(WindowEvent&)> handler_;
  BridgeHandler bridge_;
  bool above_ = false;
  bool maximized_ = false;
  int last_width_ = 0, last_height_ = 0;
  bool have_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;
  bool page_running_ = false;
  std::vector<std::string> held_events_;
};

std::string mime_type_for(const std::filesystem::path& p);

}  // namespace tidemark::linux_shell
