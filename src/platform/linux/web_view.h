#pragma once
// The launcher's page in WebKitGTK: the view filling the launcher window, the
// page served from its folder under its own scheme, the bridge between the
// page and PageBridge. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "lib/page_bridge.h"

namespace tidemark::linux_shell {

class WebView {
 public:
  // parent: the launcher window, which the view fills.
  WebView(GtkWidget* parent, PageBridge& bridge, const std::filesystem::path& page_folder,
          const std::filesystem::path& user_data_folder);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void load_page();
  // Hands one of the bridge's messages to the page's receive(); dropped once
  // the view is gone.
  void deliver(const std::string& message);
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_stand_in_wait_over(gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_stand_in_done(gpointer self);

  // How long a page loaded while hidden waits for a first show before the
  // stand-in page is made; well inside the engine's first 20 s.
  static constexpr guint STAND_IN_AFTER_SECONDS = 3;

  PageBridge& bridge_;
  WebKitWebView* view_ = nullptr;
  bool shown_ = false;
  GtkWidget* stand_in_ = nullptr;
  guint stand_in_wait_ = 0;  // the wait before the stand-in is made, or before it goes
};

}  // namespace tidemark::linux_shell
