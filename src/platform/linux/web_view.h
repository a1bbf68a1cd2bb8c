#pragma once
// The launcher window: a borderless GTK window holding the page's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/page_bridge.h"
#include "platform/platform.h"

namespace tidemark::linux_shell {


class LauncherWindow : public Window {
 public:
  LauncherWindow(const std::filesystem::path& ui_dir, const std::filesystem::path& web_data_dir, PageBridge& bridge);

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
  // Hands one of the bridge's messages to the page's receive().
  void deliver_to_page(const std::string& message);
  void load_page();
  WebKitWebView* view() const { return view_; }
  PageBridge& bridge() const { return bridge_; }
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
  PageBridge& bridge_;
  bool above_ = false;
  bool maximized_ = false;
  int last_width_ = 0, last_height_ = 0;
  bool have_position_ = false;
  int saved_x_ = 0, saved_y_ = 0;
};

std::string mime_type_for(const std::filesystem::path& p);

}  // namespace tidemark::linux_shell
